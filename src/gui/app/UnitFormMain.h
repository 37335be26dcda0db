// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAction>
#include <QIcon>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/Currency.h"
#include "core/base/TFormatSettings.h"
#include "core/cabinet/UnitZentik.h"
#include "core/config/TLocalSettings.h"
#include "core/config/TLocalSettingsFile.h"
#include "core/config/TRemoteConfig.h"
#include "core/selfupdate/AppUpdater.h"
#include "core/store/BalanceHistory.h"
#include "core/store/TrafficObservation.h"
#include "core/store/UnitDM.h"
#include "gui/pages/TInfoSheet.h"
#include "gui/pages/TPage.h"
#include "gui/requests/TRequestRunner.h"
#include "gui/requests/TUserInterface.h"
#include "gui/state/TAccountState.h"

namespace zentik {

class TCreditPage;
class TEchoServer;
class TLowBalanceWarning;
class THistoryPage;
class TInfoPage;
class TMessagesPage;
class TNewsPage;
class TPaymentPage;
class TReportsPage;
class TSettingsPage;
class TTrayWatch;
class TWakeWatch;

// Where the window keeps what it reads and writes; tests point these at a sandbox.
struct TFormMainOptions {
    std::string RegistryFile;                                 // TRegistry::DefaultFileName() when empty
    std::string KeyFile, MachineIdFile;                       // the data protection's defaults when empty
    std::string AutostartFile;                                // the autostart entry's default when empty
    std::function<std::vector<std::string>()> LocalAddresses; // GetLocalIPList when empty
    std::unique_ptr<TUserInterface> UserInterface;            // the desktop's own when empty
    std::string ProgramFolder;                                // the running program's folder when empty
    // How a program is started, detached (the updater); QProcess's when empty.
    std::function<bool(const std::string& program, const std::vector<std::string>& arguments)> StartProgram;
    // Whether the desktop has a notification area now; the desktop's own answer (TTrayWatch) when empty.
    std::function<bool()> TrayAvailable;
    // Whether a window may place itself: not on Wayland, where the compositor places windows and a position read back
    // means nothing. The platform's answer when empty.
    std::function<bool()> PlacesWindows;
};

// The main window of the tray program: it owns the cabinet client, the report store and the request runner, runs the
// start-up sequence, keeps the tray display fresh, checks for updates and ends the run. The pages are its tabs; each
// gets what it uses when it is made.
class TFormMain : public QMainWindow {
    Q_OBJECT
public:
    explicit TFormMain(TFormMainOptions options = {}, QWidget* parent = nullptr);
    ~TFormMain() override;

    void FormCreate();
    void FormDestroy();
    // The desktop session is ending: the store's journal is folded into its files.
    void SessionEnds();
    // Reads the account summary, logging in again first when the cabinet's session was lost; the tray shows what
    // came of it.
    void UpdateVisuals();
    void CheckLowBalance(); // the warning of a low balance, on the summary last read
    // The refresh tick, from the timer or a retry: while another request waits it runs after it; asked again
    // meanwhile, it runs once.
    void TimerTimer();
    void ActionEnableInternetExecute();
    void ActionDisableInternetExecute();
    void ActionNorvWEBExecute();
    void ActionExitExecute();
    void ActionSettingExecute();
    void ActionShowHideExecute();
    // A click on the tray icon: a single click, or the first of a double one, shows or hides the window.
    void FWTrayIconActivated(QSystemTrayIcon::ActivationReason reason);
    void ShowSettingsPage();
    void ApplicationException(const std::string& message);
    // A click on a notice: the low-balance warning opens the card payment page, anything else the messages while a
    // new one waits. `title` names the notice clicked; none, the tray's last balloon.
    void FWTrayIconBalloonUserClick(const QString& title = {});
    // The update check at start.
    void AppUpdaterUpdatesCheck(std::vector<std::string>& sourceFiles, std::vector<std::string>& destFiles);
    void AppUpdaterUpdatesAvailable(bool& performUpdates);
    // Once per announced version: a balloon that the package manager has it (an installed package).
    void AnnounceUpdateForThePackageManager();
    static std::string GetAppVersion();

    // What the tray shows, also where the desktop has no tray.
    int TrayImageIndex() const { return FTrayImage; }
    QIcon TrayIcon() const; // the image of TrayImageIndex, or the program's icon before the first
    QString TrayToolTip() const { return FTrayToolTip; }
    const std::string& Stage() const { return FStage; }
    bool HasTray() const { return FTrayAvailable; }
    bool Ended() const { return FDestroyed; }

    TFormatSettings FFormatSettings; // the user's locale, read once
    std::unique_ptr<TZentik> Zentik;
    std::unique_ptr<TDM> DM;
    std::unique_ptr<TApplicationUpdater> FAppUpdater;
    TLocalSettings FSettings;
    TRemoteConfig FConfig;
    std::string FLogFileName;
    std::string FStage;
    TAccountState* FAccount = nullptr; // what the run knows of the account, shared with the pages
    std::unique_ptr<TLowBalanceWarning> FLowBalance;
    std::string FAppName;

    TPageTabs* PageControlMain = nullptr;
    TNewsPage* TSNews = nullptr;
    TInfoSheet* TSInfo = nullptr; // the information, card payment, credit and history pages
    TPageTabs* PageControlInfo = nullptr;
    TInfoPage* TSInformation = nullptr;
    TPaymentPage* TSPayment = nullptr;
    TCreditPage* TSCredit = nullptr;
    THistoryPage* TSHistory = nullptr;
    TReportsPage* TSReports = nullptr;
    TMessagesPage* TSMessages = nullptr;
    TSettingsPage* TSSetting = nullptr;
    QLabel *StatusPanel0 = nullptr, *StatusPanel1 = nullptr;
    QSystemTrayIcon* FWTrayIcon = nullptr; // made once a notification area is there
    QMenu* PopupMenuTray = nullptr;
    QAction *ActionExit = nullptr, *ActionShowHide = nullptr, *ActionSetting = nullptr, *ActionEnableInternet = nullptr,
            *ActionDisableInternet = nullptr, *ActionNorvWEB = nullptr, *ActionShowHideMonitor = nullptr;
    QTimer* Timer = nullptr;
    QTimer* TimerCheckMessage = nullptr;
    QTimer* TimerTrayRetry = nullptr;   // looks for a notification area that was missing at start
    QTimer* TimerRetry = nullptr;       // the next try after a fault that passes by itself (backing off)
    TWakeWatch* FWakeWatch = nullptr;   // a resume, the network back: a reading at once
    TEchoServer* FEchoServer = nullptr; // the echo responder, when the provider enables it and its port opens

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void BuildWindow();
    void BuildPages();
    void BuildTray();
    void Start();
    std::string UpdaterFolder() const; // where the program and its updater live
    void ApplyRemoteConfig();
    // Downloads the provider's configuration and puts it in force, with the cabinet page of the tray menu. False when
    // it could not be read.
    bool ReadConfiguration();
    void StartEchoServer(); // when the configuration enables it and it does not run yet
    // One reading of the account: the configuration first while it has not been read.
    void Refresh();
    void ReadConfigurationAgain();
    // After a reading: a fault that passes by itself is tried again soon (5 s, doubling to the interval); anything
    // else waits for the next tick.
    void ScheduleRetry();
    // The system woke or the network came back: read at once, and back off afresh from there.
    void ReadAtOnce(const char* why);
    // The tray, its tooltip and the status bar from the account state.
    void ShowAccount();
    void SetInternetActions(bool on);
    void SetTrayImage(int index);
    void SetTrayToolTip(const QString& text);
    void SetTabVisible(QWidget* page, bool visible);
    void ShowAndRaise();
    // A panel that was missing at start: polled (an X11 tray, for two minutes), or heard of (a status-notifier host,
    // whenever it comes).
    void TrayRetry();
    void TrayFound();
    // The icon is made only once there is a notification area to show it (TTrayWatch).
    void ShowTrayIcon();

    // The stored position, when this desktop lets the window place itself and the position is on a screen.
    void RestorePosition();
    bool RequestWaits() const; // a cabinet request is under way: the end of the program waits for it
    // Start-up has set the cabinet client up and the program is not ending: the tray's cabinet actions may run.
    // Before that (a start-up that failed earlier) and once the program ends they do nothing.
    bool CabinetReady() const;
    void TakeStoredCredentials();
    std::string Money(Currency value) const;
    void Log(const std::string& line) const;
    void LogSteps(const std::string& line) const;

    TFormMainOptions FOptions;
    TLocalSettingsFile FSettingsFile;
    std::unique_ptr<TUserInterface> FDesktopUi; // the boxes themselves
    std::unique_ptr<TRunnerUserInterface> FUserInterface;
    TRequestRunner* FRunner = nullptr;
    TTrayWatch* FTrayWatch = nullptr; // the desktop's own answer to TrayAvailable, unless the options give one
    bool FTrayBalloons = false;       // the tray icon shows balloons of its own (an X11 tray's)
    std::array<QIcon, 5> FImages;
    int FTrayImage = -1;
    QString FTrayToolTip;
    bool FTrayAvailable = false;
    bool FShownForLackOfTray = false;          // start-up left the window hidden; it shows only as there is no tray
    std::uint32_t FTrayWaitStart = 0;          // tick count when the wait for a notification area began
    std::optional<std::uint32_t> FTrayToggled; // tick count of the last click that showed or hid the window
    bool FLogOpen = false;                     // the event log is set up: errors go there instead of a box
    std::vector<std::string> FStoreLines;      // the store's lines from before the log was open
    bool FStoreLoaded = false;                 // the store's tables were loaded: they may be saved
    bool FClosing = false;
    bool FDestroyed = false;
    bool FExitPending = false;
    bool FStarted = false;
    bool FConfigRead = false; // the provider's configuration is in force
    int FRetryAttempt = 0;    // retries since the last reading that worked
};

} // namespace zentik
