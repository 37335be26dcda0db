#pragma once

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QUdpSocket>
#include <QVBoxLayout>

#include <array>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/base/Currency.h"
#include "core/base/TFormatSettings.h"
#include "core/cabinet/UnitZentik.h"
#include "core/cabinet/UnitZentikMoney.h"
#include "gui/widgets/TWebBrowser.h"
#include "gui/widgets/TCurrencyEdit.h"
#include "gui/widgets/TDBGrid.h"
#include "core/selfupdate/AppUpdater.h"
#include "gui/widgets/TDBNavigator.h"
#include "gui/widgets/TDBRichEdit.h"
#include "gui/widgets/TDBText.h"
#include "core/store/TrafficObservation.h"
#include "core/store/UnitDM.h"
#include "core/platform/TAutorun.h"
#include "core/platform/TDataProtection.h"
#include "core/platform/TRegistry.h"
#include "core/config/TLocalSettings.h"
#include "core/config/TRemoteConfig.h"
#include "gui/app/TUserInterface.h"

namespace zentik {

// Where the window keeps what it reads and writes; tests point these at a sandbox.
struct TFormMainOptions {
    std::string RegistryFile;                                 // TRegistry::DefaultFileName() when empty
    std::string KeyFile, MachineIdFile;                       // the data protection's defaults when empty
    std::string AutostartFile;                                // the autostart entry's default when empty
    std::function<std::vector<std::string>()> LocalAddresses; // GetLocalIPList when empty
    std::unique_ptr<TUserInterface> UserInterface;            // the desktop's own when empty
    std::string ProgramFolder;                                // the running program's folder when empty
    // How a program is started, detached (the updater); QProcess's when empty.
    std::function<void(const std::string& program, const std::vector<std::string>& arguments)> StartProgram;
};

// The main window of the tray program: it owns the cabinet client and the report store, runs the start-up
// sequence, keeps the tray display fresh and ends the run.
class TFormMain : public QMainWindow {
    Q_OBJECT
public:
    explicit TFormMain(TFormMainOptions options = {}, QWidget* parent = nullptr);
    ~TFormMain() override;

    void FormCreate();
    void FormDestroy();
    void UpdateVisuals();
    void TimerTimer();
    void ActionEnableInternetExecute();
    void ActionDisableInternetExecute();
    void ActionNorvWEBExecute();
    void ActionExitExecute();
    void ActionSettingExecute();
    void ActionShowHideExecute();
    void TSAboutShow();
    void ShowSettingsPage();
    void SettingsToControls();
    void ApplicationException(const std::string& message);
    void LELoginChange();
    void ButtonSettingApplyClick();
    void ButtonSettingCancelClick();
    void LEditChangePasswordOldChange();
    // The information page.
    void ActionInfoShowExecute();
    void ActionUserReportShowExecute();
    void ActionServiceListShowExecute();
    // The messages page, the periodic check and the click on its balloon.
    void TSMessagesShow();
    void ActionLoadMessagesExecute();
    // The background of a messages grid cell; an invalid colour draws the cell the default way.
    QColor DBGridEhMessagesDrawColumnCell(int row, bool currentRow, bool focusedCell) const;
    // The title click of a report grid: the next order of the column's cycle, and its marker.
    void DBGridEhMessagesTitleBtnClick(TDBGrid* grid, int column);
    void DBGridEhMessagesCellClick();
    void ActionSendMessageExecute();
    void ActionCheckMessageExecute();
    void FWTrayIconBalloonUserClick();
    void DBRichEditMessagesURLClick(const QString& url, Qt::MouseButton button);
    // The update check at start.
    void AppUpdaterUpdatesCheck(std::vector<std::string>& sourceFiles, std::vector<std::string>& destFiles);
    void AppUpdaterUpdatesAvailable(bool& performUpdates);
    // The news page.
    void TSNewsShow();
    void TCNewsChange();
    void ActionRSSShowExecute();
    void ActionProviderInfoExecute();
    // The reports page.
    void TSReportPaymentShow();
    void ActionLoadPaymentsExecute();
    static QColor DBGridEh1DrawColumnCell(bool currentRow, bool focusedCell);
    void TSReportTrafficShow();
    void ActionLoadTrafficReportExecute();
    // The account actions: card payment, credit, password change.
    void TSPaymentShow();
    void ActionPaymentExecute();
    void TSCreditShow();
    void CBAccountCreditChange();
    void SpeedButtonMaxCreditClick();
    void CurrencyEditCreditChange();
    void ButtonSetCreditClick();
    void ActionChangePasswordExecute();
    bool IsVisibleTrafficClass(const std::string& name) const;
    bool IsMonitorTrafficClass(const std::string& name) const;
    static std::string GetAppVersion();

    // What the tray shows, also where the desktop has no tray.
    int TrayImageIndex() const { return FTrayImage; }
    QString TrayToolTip() const { return FTrayToolTip; }
    const std::string& Stage() const { return FStage; }
    bool HasTray() const { return FTrayAvailable; }
    bool Ended() const { return FDestroyed; }

    std::unique_ptr<TZentik> Zentik;
    std::unique_ptr<TDM> DM;
    std::unique_ptr<TApplicationUpdater> FAppUpdater;
    TLocalSettings FSettings;
    TRemoteConfig FConfig;
    std::string FLogFileName;
    std::string FStage;
    TFormatSettings FFormatSettings;
    Currency FBalance, FCredit;
    bool FNewMessage = false;
    Currency FMaxCreditSum;    // the largest credit of the account chosen on the credit page, as last read
    TSessionCounters FSession; // the session's traffic and balance figures

    std::string FAppName;

    QTabWidget* PageControlMain = nullptr;
    QWidget *TSNews = nullptr, *TSInfo = nullptr, *TSReports = nullptr, *TSMessages = nullptr, *TSSetting = nullptr;
    QTabWidget* PageControlSetting = nullptr;
    QWidget *TSProfile = nullptr, *TSInterface = nullptr, *TSReactions = nullptr, *TSMonitorSetting = nullptr,
            *TSAbout = nullptr;
    QTabWidget* PageControlInfo = nullptr;
    QWidget* TSInformation = nullptr;
    QLabel *LabelFullName = nullptr, *LabelLogin = nullptr, *LabelAccountNumber = nullptr, *LabelBalance = nullptr,
           *LabelCredit = nullptr, *LabelBlockType = nullptr, *LabelInternetStatus = nullptr;
    QTreeWidget* TreeView = nullptr;
    QLineEdit* LEWEBRoot = nullptr;
    QLineEdit *LELogin = nullptr, *LEPassword = nullptr;
    QLineEdit *LEditChangePasswordOld = nullptr, *LEditChangePasswordNew = nullptr, *LEditChangePasswordNew2 = nullptr;
    QCheckBox *CBSavePassword = nullptr, *CBAutoRun = nullptr, *CBMinimize = nullptr, *CBOnInternetOnOpen = nullptr,
              *CBOffInternetOnClose = nullptr, *CBShowMonitorOnRun = nullptr;
    QLabel* LabelWebRootChange = nullptr;
    QSlider* TBMonitorBlend = nullptr;
    QPushButton* ButtonChangePassword = nullptr;
    QAction* ActionChangePassword = nullptr;
    QLabel* LabelVersion = nullptr;
    QPushButton *ButtonSettingApply = nullptr, *ButtonSettingCancel = nullptr;
    QLabel *StatusPanel0 = nullptr, *StatusPanel1 = nullptr;
    QSystemTrayIcon* FWTrayIcon = nullptr;
    QMenu* PopupMenuTray = nullptr;
    QAction *ActionExit, *ActionShowHide, *ActionSetting, *ActionEnableInternet, *ActionDisableInternet, *ActionNorvWEB,
        *ActionShowHideMonitor;
    QDateEdit *DTPStartMessages = nullptr, *DTPStopMessages = nullptr;
    QPushButton *ButtonGetMessages = nullptr, *Button1 = nullptr;
    QAction *ActionLoadMessages = nullptr, *ActionSendMessage = nullptr, *ActionCheckMessage = nullptr;
    TDBGrid* DBGridEhMessages = nullptr; // with the navigator and the viewer, bound once the store is open
    TDBNavigator* DBNavigator1 = nullptr;
    TDBRichEdit* DBRichEditMessages = nullptr;
    QLineEdit* LEditSubjMessage = nullptr;
    QPlainTextEdit* MemoBodyMessage = nullptr;
    QTabBar* TCNews = nullptr;
    TWebBrowser* WebBrowser = nullptr;
    QAction *ActionRSSShow = nullptr, *ActionProviderInfo = nullptr;
    QTabWidget* PCReports = nullptr;
    QWidget *TSReportPayment = nullptr, *TSReportTraffic = nullptr;
    QDateEdit *DTPStartPayments = nullptr, *DTPStopPayments = nullptr, *DTPStartTraffic = nullptr,
              *DTPStopTraffic = nullptr;
    QPushButton *Button4 = nullptr, *ButtonTrafficReport = nullptr;
    QAction *ActionLoadPayments = nullptr, *ActionLoadTrafficReport = nullptr;
    TDBGrid *DBGridEh1 = nullptr, *DBGridEh2 = nullptr;
    TDBNavigator *DBNavigator2 = nullptr, *DBNavigator3 = nullptr;
    TDBText* DBText1 = nullptr;
    QWidget *TSPayment = nullptr, *TSCredit = nullptr;
    QComboBox *CBAccount = nullptr, *CBAccountCredit = nullptr;
    QLineEdit *LECardNumber = nullptr, *LECardPIN = nullptr;
    QPushButton *Button2 = nullptr, *ButtonSetCredit = nullptr;
    QAction* ActionPayment = nullptr;
    QLabel *LabelCreditMessage = nullptr, *LabelMaxCreditSum = nullptr;
    TCurrencyEdit* CurrencyEditCredit = nullptr;
    QToolButton* SpeedButtonMaxCredit = nullptr;
    QTimer* Timer = nullptr;
    QTimer* TimerCheckMessage = nullptr;
    QUdpSocket* FUDPServer = nullptr; // the echo responder, when the provider enables it
    void UDPServerUDPRead();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void BuildWindow();
    void BuildInfoPage();
    void BuildMessagesPage();
    void BindMessagesPage();
    void BuildNewsPage();
    std::string UpdaterFolder() const; // where the program and its updater live
    void BuildReportsPage();
    void BindReportsPage();
    void BuildAccountPages();
    void FillAccounts(QComboBox* list);
    std::unique_ptr<TZentikMoney> NewCreditClient(std::int32_t readTimeout) const;
    bool ConfirmDelete();
    void ReleaseBoundViews();
    // While a cabinet request waits, a user's action runs once it has returned (once, however often it was asked).
    bool Deferred(QObject* action, std::function<void()> retry);
    void ApplyRemoteConfig();
    void SetTrayImage(int index);
    void SetTrayToolTip(const QString& text);
    void SetTabVisible(QWidget* page, bool visible);
    void ShowAndRaise();
    bool Busy() const; // a cabinet request is waiting: ticks are skipped, actions wait their turn
    std::string Money(Currency value) const;
    void Log(const std::string& line) const;
    void LogSteps(const std::string& line) const;

    TFormMainOptions FOptions;
    std::unique_ptr<TRegistry> FRegistry;
    std::unique_ptr<TDataProtection> FProtection;
    std::unique_ptr<TAutorun> FAutorun;
    std::unique_ptr<TLocalSettingsStore> FStore;
    std::unique_ptr<TUserInterface> FUserInterface;
    std::array<QIcon, 5> FImages;
    QWidget *FMessagesGridHolder = nullptr, *FMessagesViewerHolder = nullptr;
    QVBoxLayout *FPaymentsHolder = nullptr, *FTrafficHolder = nullptr;
    QHBoxLayout* FTrafficRow = nullptr;
    std::vector<QPointer<QObject>> FBoundViews; // views of the store's tables, gone before the store
    std::set<QObject*> FDeferred;
    int FTrayImage = -1;
    QString FTrayToolTip;
    bool FTrayAvailable = false;
    bool FClosing = false;
    bool FDestroyed = false;
    bool FExitPending = false;
    bool FStarted = false;
    bool FNewsLoading = false; // the feed is on its way
};

} // namespace zentik
