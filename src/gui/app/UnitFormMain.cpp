// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/app/UnitFormMain.h"

#include <QApplication>
#include <QCloseEvent>
#include <QProcess>
#include <QRandomGenerator>
#include <QStatusBar>

#include <utility>

#include "core/base/AppVersion.h"
#include "core/base/AtomicFile.h"
#include "core/base/Conversions.h"
#include "core/base/StringUtils.h"
#include "core/base/TDateTime.h"
#include "core/base/TickCount.h"
#include "core/cabinet/EventLog.h"
#include "core/cabinet/LinkState.h"
#include "core/config/UnitFunctions.h"
#include "core/platform/ProgramFolder.h"
#include "core/platform/TAutorun.h"
#include "core/selfupdate/UpdaterCommandLine.h"
#include "gui/app/TEchoServer.h"
#include "gui/app/TLowBalanceWarning.h"
#include "gui/app/TTrayWatch.h"
#include "gui/app/TWakeWatch.h"
#include "gui/app/TZentikApplication.h"
#include "gui/pages/TCreditPage.h"
#include "gui/pages/THistoryPage.h"
#include "gui/pages/TInfoPage.h"
#include "gui/pages/TInfoSheet.h"
#include "gui/pages/TMessagesPage.h"
#include "gui/pages/TNewsPage.h"
#include "gui/pages/TPaymentPage.h"
#include "gui/pages/TReportsPage.h"
#include "gui/pages/TSettingsPage.h"
#include "gui/widgets/QtText.h"
#include "gui/widgets/TSvgIconEngine.h"
#include "gui/widgets/TabSheet.h"

// The images live in the library; a static library's resources must be registered by name.
static void InitResources() {
    Q_INIT_RESOURCE(resources);
}

namespace zentik {

namespace {

constexpr int kTooltipLimit = 63;
// A panel that starts after the program (an autostart at log-in) is looked for this often, this long.
constexpr int kTrayRetryMs = 3000;
constexpr std::uint32_t kTrayWaitMs = 120000;

// The cabinet client's steps left out of the log for a while, however the while ends (an exception included).
class TQuietSteps {
public:
    TQuietSteps(TZentik& zentik, bool quiet) : FZentik(zentik), FBefore(zentik.QuietSteps) {
        FZentik.QuietSteps = quiet;
    }
    ~TQuietSteps() { FZentik.QuietSteps = FBefore; }
    TQuietSteps(const TQuietSteps&) = delete;
    TQuietSteps& operator=(const TQuietSteps&) = delete;

private:
    TZentik& FZentik;
    bool FBefore;
};

QIcon IconFromSvg(const QString& resource) {
    return QIcon(new TSvgIconEngine(resource));
}

} // namespace

TFormMain::TFormMain(TFormMainOptions options, QWidget* parent)
    : QMainWindow(parent), FFormatSettings(FormatSettingsFromLocale(QLocale::system())), FOptions(std::move(options)),
      FSettingsFile({FOptions.RegistryFile, FOptions.KeyFile, FOptions.MachineIdFile, FOptions.AutostartFile}) {
    setObjectName("FormMain");
    if (!FOptions.TrayAvailable) {
        // Found without asking Qt, which would decide once and for the whole run (TTrayWatch).
        FTrayWatch = new TTrayWatch(this);
        FOptions.TrayAvailable = [this] { return FTrayWatch->Available(); };
        connect(FTrayWatch, &TTrayWatch::HostAppeared, this, [this] { TrayFound(); });
    }
    if (!FOptions.PlacesWindows)
        FOptions.PlacesWindows = [] { return !QGuiApplication::platformName().startsWith(QLatin1String("wayland")); };
    if (!FOptions.StartProgram)
        FOptions.StartProgram = [](const std::string& program, const std::vector<std::string>& arguments) {
            QStringList list;
            for (const std::string& a : arguments)
                list << QString::fromStdString(a);
            return QProcess::startDetached(QString::fromStdString(program), list);
        };
    // The cabinet client and the store exist from the start, so that the pages can be given them; start-up sets
    // them up and loads the store.
    Zentik = std::make_unique<TZentik>(FFormatSettings);
    // What the store reports before the log is open waits for it: a box would hold an autostarted program before
    // its login.
    DM = std::make_unique<TDM>(ProgramDataFolder(), [this](const std::string& line) {
        if (FLogOpen)
            Zentik->WriteLog(line);
        else
            FStoreLines.push_back(line);
    });
    FAccount = new TAccountState(*DM, this);
    FAccount->SetLog([this](const std::string& line) { Log(line); });
    FRunner = new TRequestRunner(this);
    BuildWindow();
}

TFormMain::~TFormMain() {
    if (FStarted && !FDestroyed)
        FormDestroy();
    // The pages show the store's tables: they go before the store does.
    delete PageControlMain;
    PageControlMain = nullptr;
}

void TFormMain::BuildWindow() {
    InitResources();
    setWindowTitle("Zentik");
    resize(580, 480);
    setMinimumSize(580, 480);
    move(328, 177);
    setWindowIcon(IconFromSvg(":/zentik.svg"));
    for (int i = 0; i < 5; ++i)
        FImages[static_cast<std::size_t>(i)] = IconFromSvg(QString(":/tray%1.svg").arg(i));

    StatusPanel0 = new QLabel(QStringLiteral("Последнее обновление:"), this);
    StatusPanel0->setObjectName("StatusPanel0");
    StatusPanel0->setMinimumWidth(250);
    StatusPanel1 = new QLabel(this);
    StatusPanel1->setObjectName("StatusPanel1");
    StatusPanel1->setMinimumWidth(150);
    statusBar()->addWidget(StatusPanel0);
    statusBar()->addWidget(StatusPanel1, 1);

    FDesktopUi = FOptions.UserInterface
                     ? std::move(FOptions.UserInterface)
                     : std::make_unique<TDesktopUserInterface>(
                           this, [this] { return FTrayBalloons ? FWTrayIcon : nullptr; }, statusBar(),
                           [this](const QString& title) { FWTrayIconBalloonUserClick(title); });
    FUserInterface = std::make_unique<TRunnerUserInterface>(*FDesktopUi, *FRunner);
    // A save that fails (a full disk, a folder made read-only) is told once; the readings wait for the next save.
    DM->OnSaveFailed = [this](const std::string& file, const std::string& reason) {
        FUserInterface->Balloon(QStringLiteral("Не удалось сохранить данные (") + QString::fromStdString(file) +
                                    QStringLiteral("): ") + QString::fromStdString(reason) +
                                    QStringLiteral(". Они сохранятся, как только запись станет возможна."),
                                QStringLiteral("Zentik Ошибка!"), 30, TBalloonIcon::Warning);
    };
    FLowBalance = std::make_unique<TLowBalanceWarning>(*FUserInterface, FFormatSettings,
                                                       [this](const std::string& line) { Log(line); });

    BuildPages();
    BuildTray();
}

void TFormMain::BuildPages() {
    const TPageContext context{*Zentik,
                               *FRunner,
                               *FUserInterface,
                               *DM,
                               FConfig,
                               FFormatSettings,
                               *FAccount,
                               FSettings,
                               FSettingsFile,
                               [this] { return FStarted; },
                               [this](const std::string& line) { Log(line); }};
    PageControlMain = new TPageTabs(this);
    PageControlMain->setObjectName("PageControlMain");
    TSNews = new TNewsPage(context);
    TSInfo = new TInfoSheet(context);
    TSReports = new TReportsPage(context);
    TSMessages = new TMessagesPage(context);
    TSSetting = new TSettingsPage(context);
    const std::pair<QWidget*, QString> pages[] = {{TSNews, QStringLiteral("Новости")},
                                                  {TSInfo, QStringLiteral("Информация")},
                                                  {TSReports, QStringLiteral("Отчеты")},
                                                  {TSMessages, QStringLiteral("Сообщения")},
                                                  {TSSetting, QStringLiteral("Настройки")}};
    for (const auto& [page, hint] : pages) {
        const int index = PageControlMain->addTab(page, hint);
        PageControlMain->setTabToolTip(index, hint);
    }
    setCentralWidget(PageControlMain);
    PageControlInfo = TSInfo->PageControlInfo;
    TSInformation = TSInfo->TSInformation;
    TSPayment = TSInfo->TSPayment;
    TSCredit = TSInfo->TSCredit;
    TSHistory = TSInfo->TSHistory;

    // What the tray and the window show of the account follows it, whoever changed it.
    connect(FAccount, &TAccountState::Changed, this, [this] { ShowAccount(); });
    // What a page changes that the window shows. Each arrives inside the job of the page's request.
    connect(TSInformation, &TInfoPage::Refreshed, this, [this] { CheckLowBalance(); }); // after its read of the summary
    connect(TSMessages, &TMessagesPage::NewMessageBalloon, this, [this] { FLowBalance->BalloonGone(); });
    connect(TSCredit, &TCreditPage::CreditSet, this, [this] {
        TSInformation->ActionUserReportShowExecute();
        UpdateVisuals();
    });
    connect(TSSetting, &TSettingsPage::LoggedIn, this, [this] {
        if (!Timer->isActive())
            Timer->start(); // ends sleep mode
        UpdateVisuals();
        TSInformation->ActionServiceListShowExecute();
        TSInformation->ActionUserReportShowExecute();
    });
}

void TFormMain::BuildTray() {
    auto action = [this](const char* name, const QString& caption) {
        auto* a = new QAction(caption, this);
        a->setObjectName(name);
        return a;
    };
    ActionExit = action("ActionExit", QStringLiteral("Выход"));
    ActionShowHide = action("ActionShowHide", QStringLiteral("Показать/Спрятать"));
    ActionSetting = action("ActionSetting", QStringLiteral("Настройки"));
    ActionEnableInternet = action("ActionEnableInternet", QStringLiteral("Включить интернет"));
    ActionEnableInternet->setIcon(FImages[1]);
    ActionDisableInternet = action("ActionDisableInternet", QStringLiteral("Выключить интернет"));
    ActionDisableInternet->setIcon(FImages[2]);
    ActionNorvWEB = action("ActionNorvWEB", QStringLiteral("Личный кабинет"));
    ActionShowHideMonitor = action("ActionShowHideMonitor", QStringLiteral("Монитор"));
    ActionShowHideMonitor->setCheckable(true);
    ActionShowHideMonitor->setEnabled(false);
    ActionShowHideMonitor->setVisible(false);
    connect(ActionExit, &QAction::triggered, this, [this] { ActionExitExecute(); });
    connect(ActionShowHide, &QAction::triggered, this, [this] { ActionShowHideExecute(); });
    connect(ActionSetting, &QAction::triggered, this, [this] { ActionSettingExecute(); });
    connect(ActionEnableInternet, &QAction::triggered, this, [this] { ActionEnableInternetExecute(); });
    connect(ActionDisableInternet, &QAction::triggered, this, [this] { ActionDisableInternetExecute(); });
    connect(ActionNorvWEB, &QAction::triggered, this, [this] { ActionNorvWEBExecute(); });

    PopupMenuTray = new QMenu(this);
    PopupMenuTray->setObjectName("PopupMenuTray");
    PopupMenuTray->addAction(ActionShowHideMonitor);
    PopupMenuTray->addSeparator();
    PopupMenuTray->addAction(ActionEnableInternet);
    PopupMenuTray->addAction(ActionDisableInternet);
    PopupMenuTray->addSeparator();
    PopupMenuTray->addAction(ActionShowHide);
    PopupMenuTray->setDefaultAction(ActionShowHide); // drawn bold
    PopupMenuTray->addSeparator();
    PopupMenuTray->addAction(ActionNorvWEB);
    PopupMenuTray->addSeparator();
    PopupMenuTray->addAction(ActionSetting);
    PopupMenuTray->addSeparator();
    PopupMenuTray->addAction(ActionExit);

    Timer = new QTimer(this);
    Timer->setObjectName("Timer");
    Timer->setInterval(60000);
    connect(Timer, &QTimer::timeout, this, [this] { TimerTimer(); });
    TimerCheckMessage = new QTimer(this);
    TimerCheckMessage->setObjectName("TimerCheckMessage");
    TimerCheckMessage->setInterval(300000);
    connect(TimerCheckMessage, &QTimer::timeout, TSMessages, [this] { TSMessages->ActionCheckMessageExecute(); });
    TimerRetry = new QTimer(this);
    TimerRetry->setObjectName("TimerRetry");
    TimerRetry->setSingleShot(true);
    connect(TimerRetry, &QTimer::timeout, this, [this] { TimerTimer(); });
    FWakeWatch = new TWakeWatch(this);
    connect(FWakeWatch, &TWakeWatch::Woke, this, [this] { ReadAtOnce("The system woke"); });
    connect(FWakeWatch, &TWakeWatch::NetworkBack, this, [this] { ReadAtOnce("The network is back"); });
    TimerTrayRetry = new QTimer(this);
    TimerTrayRetry->setObjectName("TimerTrayRetry");
    TimerTrayRetry->setInterval(kTrayRetryMs);
    connect(TimerTrayRetry, &QTimer::timeout, this, [this] { TrayRetry(); });
}

void TFormMain::Log(const std::string& line) const {
    if (FLogOpen)
        Zentik->WriteLog(line);
}

void TFormMain::LogSteps(const std::string& line) const {
    if (FLogOpen && LogsSteps(Zentik->DebugLevel))
        Zentik->WriteLog(line);
}

bool TFormMain::CabinetReady() const {
    return FLogOpen && !FDestroyed;
}

bool TFormMain::RequestWaits() const {
    return Zentik->IsBusy();
}

std::string TFormMain::Money(Currency value) const {
    return FormatCurrency(value, FFormatSettings, 2);
}

std::string TFormMain::GetAppVersion() {
    return zentik::GetAppVersion();
}

void TFormMain::SetTabVisible(QWidget* page, bool visible) {
    SetTabShown(page, visible);
}

// The tray follows every change of the account state, several in one refresh: only a real change reaches the
// panel (on a status-notifier tray each one is a message on the bus).
void TFormMain::SetTrayImage(int index) {
    if (index == FTrayImage)
        return;
    FTrayImage = index;
    if (FWTrayIcon)
        FWTrayIcon->setIcon(TrayIcon());
}

QIcon TFormMain::TrayIcon() const {
    return FTrayImage < 0 ? windowIcon() : FImages[static_cast<std::size_t>(FTrayImage)];
}

void TFormMain::SetTrayToolTip(const QString& text) {
    if (text.left(kTooltipLimit) == FTrayToolTip)
        return;
    FTrayToolTip = text.left(kTooltipLimit);
    if (FWTrayIcon)
        FWTrayIcon->setToolTip(FTrayToolTip);
}

void TFormMain::ShowTrayIcon() {
    if (!FWTrayIcon) {
        // Made now, Qt speaks the status-notifier protocol if a host is there (as the watch found), and sends its
        // balloons to the notification server, which has been asked already: they are no way round it then.
        FTrayBalloons = !FTrayWatch || !FTrayWatch->StatusNotifierHost();
        FWTrayIcon = new QSystemTrayIcon(TrayIcon(), this);
        FWTrayIcon->setObjectName("FWTrayIcon");
        FWTrayIcon->setToolTip(FTrayToolTip);
        FWTrayIcon->setContextMenu(PopupMenuTray);
        connect(FWTrayIcon, &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) { FWTrayIconActivated(reason); });
        connect(FWTrayIcon, &QSystemTrayIcon::messageClicked, this, [this] { FWTrayIconBalloonUserClick(); });
    }
    FWTrayIcon->show();
}

void TFormMain::SetInternetActions(bool on) {
    FRunner->SetEnabled(ActionEnableInternet, !on);
    FRunner->SetEnabled(ActionDisableInternet, on);
}

void TFormMain::ShowAndRaise() {
    FShownForLackOfTray = false;
    showNormal();
    raise();
    activateWindow();
}

void TFormMain::ApplicationException(const std::string& message) {
    if (FLogOpen)
        Zentik->WriteLog("ERROR Application Exception: " + message + " On stage: " + FStage);
    else
        FUserInterface->ShowMessage(Q(message), QStringLiteral("Ошибка"), true);
}

void TFormMain::FormCreate() {
    FStarted = true;
    // The whole start-up is one job: what the subscriber asks for meanwhile waits for it.
    FRunner->RunIfIdle([this] { Start(); });
    if (!FTrayAvailable && !isVisible() && !FDestroyed) {
        ShowAndRaise();
        FShownForLackOfTray = true;
    }
}

void TFormMain::RestorePosition() {
    if (!FSettings.MainFormPositionX || !FOptions.PlacesWindows())
        return;
    const QPoint stored(*FSettings.MainFormPositionX, FSettings.MainFormPositionY.value_or(y()));
    // The title bar must be on a screen, or the window could not be taken and moved: a position saved on a screen
    // that is gone, or a nonsense one, leaves the window where it would open anyway.
    if (!QGuiApplication::screenAt(stored + QPoint(width() / 2, 8))) {
        Log("WARNING The stored window position " + std::to_string(stored.x()) + "," + std::to_string(stored.y()) +
            " is on no screen: the window opens where it would without it");
        return;
    }
    move(stored);
}

void TFormMain::TrayFound() {
    if (FTrayAvailable || !FStarted || FDestroyed)
        return; // start-up looks for itself; and an icon once shown stays
    TimerTrayRetry->stop();
    FTrayAvailable = true;
    ShowTrayIcon();
    Log("Notification area found: the program goes on in the tray");
    // Shown only for want of a tray, the window now goes where start-up meant it to be.
    if (FShownForLackOfTray) {
        FShownForLackOfTray = false;
        hide();
    }
}

void TFormMain::TrayRetry() {
    if (FOptions.TrayAvailable()) {
        TrayFound();
    } else if (GetTickCount() - FTrayWaitStart >= kTrayWaitMs) {
        TimerTrayRetry->stop();
        Log("WARNING No notification area after two minutes: the window is the program, closing it ends it");
    }
}

void TFormMain::Start() {
    try {
        FStage = "Start form create";
        SetTabVisible(TSNews, false);
        SetTabVisible(TSInfo, false);
        SetTabVisible(TSReports, false);
        SetTabVisible(TSMessages, false);
        SetTabVisible(TSSetting, true);
        FLogFileName = ProgramDataFolder() + "/zentik" +
                       FormatDateTime("yyyymmdd_hhnn", Now(), TFormatSettings::English()) + ".log";
        // Where the desktop has no notification area the window is the program: it shows and closing it ends.
        FTrayAvailable = FOptions.TrayAvailable();
        if (FTrayAvailable) {
            ShowTrayIcon();
        } else {
            FTrayWaitStart = GetTickCount();
            TimerTrayRetry->start();
        }

        FStage = "Start TApplicationUpdater.Create";
        FAppUpdater = std::make_unique<TApplicationUpdater>(UpdaterFolder());
        FAppUpdater->OnUpdatesCheck = [this](std::vector<std::string>& sources, std::vector<std::string>& dests) {
            AppUpdaterUpdatesCheck(sources, dests);
        };
        FAppUpdater->OnUpdatesAvailable = [this](bool& perform) { AppUpdaterUpdatesAvailable(perform); };
        FAppUpdater->StartProgram = [this](const std::string& program, const std::string& commandLine) {
            if (FOptions.StartProgram(program, SplitCommandLine(commandLine)))
                return true;
            Log("ERROR The updater " + program + " could not be started; the program goes on as it is");
            return false;
        };
        FAppUpdater->Terminate = [this] { ActionExitExecute(); };
        FAccount->SetNewMessage(false);
        SetTrayToolTip(QStringLiteral("Инициализация..."));
        FAccount->SetSession(TSessionCounters{});
        DM->DataModuleCreate();
        FStoreLoaded = true;
        TSMessages->BindStore();
        TSReports->BindStore();

        FStage = "Start TZentik.Create";
        Zentik->LogFileName = FLogFileName;
        Zentik->DebugLevel = 2;
        Zentik->SetIdleHook([] { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); });
        FLogOpen = true;
        // Logs of runs a month ago are of no more use; the folder would grow by one a start.
        for (const std::string& old : RemoveOldLogs(ProgramDataFolder()))
            LogSteps("Removed the event log " + old + ", older than " + std::to_string(kLogKeepDays) + " days");
        if (!FStoreLines.empty()) {
            for (const std::string& line : std::exchange(FStoreLines, {}))
                Zentik->WriteLog(line);
            FUserInterface->Balloon(
                QStringLiteral("Сохраненные данные не удалось прочитать, работа продолжается. Подробности в журнале."),
                QStringLiteral("Zentik Ошибка!"), 30, TBalloonIcon::Warning);
        }

        FStage = "Start LoadFromIniLocal";
        FSettingsFile.Open([this](const std::string& line) { Log(line); });
        const bool haveWebRoot = FSettingsFile.Load(FSettings);
        Zentik->Login = FSettings.Login;
        Zentik->Password = FSettings.Password;
        RestorePosition();
        if (!haveWebRoot || FSettings.WEBRoot.empty()) {
            Log("ERROR WEBRoot is NULL. Application Terminate");
            TSSetting->SettingsToControls();
            PageControlMain->setCurrentWidget(TSSetting);
            TSSetting->PageControlSetting->setCurrentWidget(TSSetting->TSInterface);
            ShowAndRaise();
            FUserInterface->ShowMessage(QStringLiteral("Не удалось получить WEBRoot.\rДальнейшая работа не возможна."),
                                        QStringLiteral("Zentik Ошибка!"), true);
            TSSetting->LEWEBRoot->setFocus();
            return;
        }

        Zentik->DebugLevel = 2;
        LogSteps("Zentik Version " + GetAppVersion() + " Debug Level " + std::to_string(Zentik->DebugLevel));

        FStage = "Start LoadFromIniRemote";
        FConfigRead = ReadConfiguration();
        if (FDestroyed)
            return; // ended while the configuration was on its way
        if (!FConfigRead) {
            FUserInterface->Balloon(QString::fromStdString(ConfigFailureText(FConfig)),
                                    QStringLiteral("Zentik Ошибка!"), 30, TBalloonIcon::Error);
            FAccount->Connection().Failed(TLinkFault::NoConfiguration);
        }

        FStage = "Start TIdUDPServer.Create";
        StartEchoServer();

        TSSetting->SetEditsPending(false);
        if (PageControlMain->isTabVisible(PageControlMain->indexOf(TSInfo)))
            PageControlMain->setCurrentWidget(TSInfo);
        if (PageControlMain->isTabVisible(PageControlMain->indexOf(TSNews)))
            PageControlMain->setCurrentWidget(TSNews);

        FStage = "Start check on first execute (Login and Password check)";
        if (Zentik->Login.empty() || Zentik->Password.empty()) {
            Log("WARNING Login Or Password is NULL. Go to ActionSettingExecute");
            ShowSettingsPage();
        }
        ActionShowHideMonitor->setChecked(FSettings.ShowMonitorOnRun);

        FStage = "Start Zentik.Connect";
        if (!Zentik->Connect()) {
            LogSteps("ERROR Zentik not connected");
        } else if (FSettings.OnInternetOnOpen && FAccount->ReadSummary(*Zentik) && !FAccount->Summary()->InternetOn) {
            // Only a status that was read is switched: a summary that did not read says nothing of it.
            (void)Zentik->InvertInternetStatus();
        }
        if (FDestroyed)
            return; // ended during the login

        FStage = "Start UpdateVisuals";
        UpdateVisuals();
        if (FDestroyed)
            return;

        FStage = "Start Timer.Enabled";
        if (!Zentik->HTTPNativeURL.empty() && !Zentik->Login.empty()) {
            Timer->start();
            if (!FSettings.StartupWindowsMinimize)
                ShowAndRaise();
        } else {
            Log("ERROR HTTPNativeURL not exist. Run on sleep mode");
            if (!FConfigRead)
                Log("The provider's configuration is read again until it comes");
        }
        ScheduleRetry();

        FStage = "Start FAppUpdater.CheckForUpdates";
        FAppUpdater->CheckForUpdates();
        if (FDestroyed)
            return; // handed over to the updater

        FStage = "Complete TFormMain.Create";
    } catch (const std::exception& e) {
        ApplicationException(e.what());
    }
}

std::string TFormMain::UpdaterFolder() const {
    if (!FOptions.ProgramFolder.empty())
        return FOptions.ProgramFolder;
    const std::string self = RunningExecutablePath();
    return self.substr(0, self.rfind('/'));
}

void TFormMain::AppUpdaterUpdatesCheck(std::vector<std::string>& sourceFiles, std::vector<std::string>& destFiles) {
    if (!VersionIsLower(GetAppVersion(), FConfig.LastVersion))
        return;
    // An installed package (a folder this user cannot write) is upgraded by the package manager: say so, once per
    // version, and neither download nor install anything aside.
    if (!FolderIsWritable(UpdaterFolder())) {
        AnnounceUpdateForThePackageManager();
        return;
    }
    FAppUpdater->AnnouncedVersion = FConfig.LastVersion;
    for (const std::string& name : UpdateFiles) {
        sourceFiles.push_back(FSettings.WEBRoot + name); // https stays https
        destFiles.push_back(ProgramDataFolder() + "/" + name);
    }
    auto text = [](const std::vector<std::string>& list) {
        std::string all;
        for (const std::string& entry : list)
            all += entry + "\r\n";
        return all;
    };
    if (Zentik->DebugLevel == 1) {
        Zentik->WriteLog("CheckUpdates...");
    } else if (Zentik->DebugLevel == 2) {
        Zentik->WriteLog("CheckUpdates : ");
        Zentik->WriteLog("SourceFileList : \r\n" + text(sourceFiles));
        Zentik->WriteLog("DestFileList : \r\n" + text(destFiles));
    }
}

void TFormMain::AnnounceUpdateForThePackageManager() {
    // The versions already announced are kept in one line of a file of the user's data folder.
    const std::string marker = ProgramDataFolder() + "/update-announced";
    std::string announced;
    if (ReadWholeFile(marker, announced) && announced == FConfig.LastVersion)
        return;
    FLowBalance->BalloonGone();
    FUserInterface->Balloon(QStringLiteral("Доступна новая версия Zentik ") + Q(FConfig.LastVersion) +
                                QStringLiteral(". Установите её через менеджер пакетов."),
                            QStringLiteral("Обновление Zentik"), 30, TBalloonIcon::Information);
    std::string error;
    if (!WriteFileAtomically(marker, FConfig.LastVersion, &error))
        Log("WARNING " + marker + " cannot be written: " + error);
}

void TFormMain::AppUpdaterUpdatesAvailable(bool& performUpdates) {
    performUpdates = FUserInterface->Confirm(QStringLiteral("Доступно новое обновление Zentik ") +
                                                 Q(FConfig.LastVersion) + QStringLiteral("\r\nУстановить сейчас?"),
                                             QStringLiteral("Обновление"));
}

bool TFormMain::ReadConfiguration() {
    bool loaded = false;
    try {
        TRemoteConfigOptions remote;
        remote.LocalAddresses = FOptions.LocalAddresses;
        remote.OnIdle = [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); };
        loaded = LoadFromIniRemote(FSettings.WEBRoot, *Zentik, FConfig, remote);
        if (FDestroyed)
            return false;
        if (loaded)
            ApplyRemoteConfig();
        if (IsUnprotectedAddress(Zentik->HTTPNativeURL))
            Log("WARNING the cabinet's address " + Zentik->HTTPNativeURL +
                " is plain http: the password travels to it unprotected");
    } catch (const std::exception& e) {
        Log(std::string("ERROR Exception on LoadFromIniRemote, Not loaded parameters from remote config : ") +
            e.what());
    }

    ActionNorvWEB->setEnabled(!FConfig.BillingPortal.empty());
    ActionNorvWEB->setText(Q(FConfig.BillingPortalDescription));
    return loaded;
}

void TFormMain::StartEchoServer() {
    if (FConfig.EchoEnable && !FEchoServer) {
        FEchoServer = new TEchoServer(
            FConfig, *Zentik, [this](const std::string& line) { Log(line); }, this);
        if (!FEchoServer->Start()) {
            delete FEchoServer;
            FEchoServer = nullptr;
        }
    }
}

void TFormMain::ApplyRemoteConfig() {
    FAppName = FConfig.AppName;
    if (FConfig.RefreshTime > 0)
        Timer->setInterval(FConfig.RefreshTime);
    FAccount->RestartSessionTraffic();
    SetTabVisible(TSNews, FConfig.VisibleTabs.News);
    SetTabVisible(TSInfo, FConfig.VisibleTabs.Info);
    SetTabVisible(TSReports, FConfig.VisibleTabs.Reports);
    SetTabVisible(TSMessages, FConfig.VisibleTabs.Messages);
    SetTabVisible(TSSetting, FConfig.VisibleTabs.Setting);
    SetTabVisible(TSCredit, FConfig.VisibleTabs.Credit);
    TSCredit->ApplyConfig();
    if (FConfig.CheckInterval < 1) {
        TimerCheckMessage->stop();
    } else {
        TimerCheckMessage->setInterval(FConfig.CheckInterval);
        TimerCheckMessage->start();
    }
}

void TFormMain::UpdateVisuals() {
    if (!CabinetReady())
        return;
    // One summary gives the switch, the balance and the credit; the display follows it and the connection state
    // (ShowAccount). One that cannot be read leaves the last good figures, shown with their time.
    if (!Zentik->Connected && !Zentik->Connect()) {
        FAccount->Connection().Failed(Zentik->Fault, Zentik->LastError);
        ShowAccount();
        return;
    }
    if (!FAccount->ReadSummary(*Zentik)) {
        ShowAccount();
        return;
    }
    CheckLowBalance();
}

void TFormMain::CheckLowBalance() {
    // Only on figures the last reading confirmed.
    if (FAccount->Summary() && FAccount->Connection().Fault() == TLinkFault::None)
        FLowBalance->Check(FSettings, FAccount->Balance(), FAccount->Forecast());
}

void TFormMain::ShowAccount() {
    if (!CabinetReady())
        return;
    const TConnectionState& link = FAccount->Connection();
    if (link.State() == TConnectionState::TState::Starting)
        return; // "Инициализация..." until something was tried
    const QString appName = Q(FAppName);
    const TLinkFault fault = link.Fault();
    const std::optional<TDateTime> read = link.LastGoodReading();
    const TDateTime now = Now();

    // While a fault lasts the panel names it in a few words, with the time of the figures shown; whole in its tooltip.
    if (fault == TLinkFault::None) {
        StatusPanel0->setText(QStringLiteral("Последнее обновление: ") +
                              (read ? Q(FormatDateTime("ddddd tt", *read, FFormatSettings)) : QString()));
        StatusPanel0->setToolTip({});
    } else {
        StatusPanel0->setText(
            link.ShortText() +
            (read ? QStringLiteral(", данные на ") + Q(FiguresTimeText(*read, now, FFormatSettings)) : QString()));
        StatusPanel0->setToolTip(link.Text());
    }

    if (fault == TLinkFault::Refused) {
        SetTrayImage(4);
        SetTrayToolTip(QStringLiteral("Доступ запрещен\nНеверный логин или пароль"));
        setWindowTitle(appName + QStringLiteral(" Доступ запрещен: неверный логин или пароль"));
        return;
    }
    if (fault != TLinkFault::None) {
        SetTrayImage(2);
        setWindowTitle(appName + QStringLiteral(" Отсутствует связь с сервером")); // the status bar says which
        if (!FAccount->Summary()) {
            SetTrayToolTip(link.Text());
            return;
        }
    } else {
        setWindowTitle(appName);
    }
    if (!FAccount->Summary())
        return;

    // Figures that are not fresh, or not confirmed by the last reading, carry the time they were read.
    const bool current = fault == TLinkFault::None && link.FiguresCurrent(Timer->interval());
    QString tip = current || !read ? QStringLiteral("Баланс: ")
                                   : QStringLiteral("Баланс на ") +
                                         Q(FiguresTimeText(*read, now, FFormatSettings, false)) + QStringLiteral(": ");
    tip += Q(Money(FAccount->Balance()));
    if (FAccount->Credit() != Currency{})
        tip += QStringLiteral("\nКредит: ") + Q(Money(FAccount->Credit()));
    const TSessionCounters& session = FAccount->Session();
    StatusPanel1->setText(QStringLiteral("Скачано в текущей сессии: ") +
                          Q(FormatFloatFixed(session.TrafficLast - session.TrafficStart, 3, FFormatSettings)) + "Mb");
    if (fault != TLinkFault::None) {
        SetTrayToolTip(link.ShortText() + "\n" + tip);
        return;
    }
    const bool on = FAccount->Summary()->InternetOn;
    SetInternetActions(on);
    SetTrayImage(on ? 1 : 0);
    if (FAccount->NewMessage()) {
        SetTrayImage(3);
        tip = QStringLiteral("Новое сообщение!\n") + tip;
    }
    const TForecast& forecast = FAccount->Forecast();
    if (current && (forecast.Kind == TForecast::TKind::Daily || forecast.Kind == TForecast::TKind::Monthly))
        tip += "\n" + Q(ForecastText(forecast, FFormatSettings));
    SetTrayToolTip(tip);
}

// While the cabinet refuses the login and password in force, a new password stored meanwhile (zentik-cli settings
// set) is taken from the settings file: the login is held back only until they change.
void TFormMain::TakeStoredCredentials() {
    std::string login, password;
    if (!FSettingsFile.ReadStoredCredentials(login, password) || password.empty() ||
        (login == Zentik->Login && password == Zentik->Password))
        return;
    LogSteps("The login or password stored in the settings file changed: logging in with them");
    Zentik->Login = FSettings.Login = login;
    Zentik->Password = FSettings.Password = password;
}

void TFormMain::TimerTimer() {
    FRunner->RunOnce(Timer, [this] { Refresh(); });
}

void TFormMain::Refresh() {
    if (!CabinetReady())
        return;
    if (!FConfigRead) {
        ReadConfigurationAgain();
        return;
    }
    if (DM->HasUnsaved())
        (void)DM->SavePending(); // what a failed save left waiting, once the disk takes it again
    if (Zentik->LoginRefused())
        TakeStoredCredentials();
    // While the connection is down, each retry takes one line of the log (ScheduleRetry's), not a login's dozen.
    const TQuietSteps quiet(*Zentik, LinkFaultPasses(FAccount->Connection().Fault()));
    Zentik->GetUserInfo(true);
    if (Zentik->SessionLost())
        (void)Zentik->Connect(); // a forgotten session: a new one at once
    if (Zentik->Connected) {
        // On the information page only the summary is refreshed; elsewhere the whole page, tree and history. Either
        // reads the summary once, and that reading is the tick's: what the window shows follows it (Changed), and the
        // warning of a low balance (here, or when the whole page tells it is done).
        if (PageControlMain->currentWidget() == TSInfo) {
            TSInformation->ActionUserReportShowExecute();
            CheckLowBalance();
        } else {
            TSInformation->ActionInfoShowExecute();
        }
    } else {
        FAccount->Connection().Failed(Zentik->Fault, Zentik->LastError);
    }
    ShowAccount(); // the figures' age moves on even when nothing else does
    ScheduleRetry();
}

void TFormMain::ReadConfigurationAgain() {
    {
        const TQuietSteps quiet(*Zentik, true);
        FConfigRead = ReadConfiguration();
    }
    if (FDestroyed)
        return;
    if (!FConfigRead) {
        FAccount->Connection().Failed(TLinkFault::NoConfiguration);
        ScheduleRetry();
        return;
    }
    Log("The provider's configuration was read: the program starts its readings");
    StartEchoServer();
    if (!Zentik->HTTPNativeURL.empty() && !Zentik->Login.empty() && !Timer->isActive())
        Timer->start();
    // What start-up would have done with a configuration: Internet switched on when the subscriber asked for it.
    if (FSettings.OnInternetOnOpen && Zentik->Connect() && FAccount->ReadSummary(*Zentik) &&
        !FAccount->Summary()->InternetOn)
        (void)Zentik->InvertInternetStatus();
    if (FDestroyed)
        return;
    UpdateVisuals();
    if (FDestroyed)
        return;
    ScheduleRetry();
    FAppUpdater->CheckForUpdates(); // the version the provider offers came with the configuration
}

void TFormMain::ScheduleRetry() {
    if (FDestroyed)
        return;
    const TLinkFault fault = FAccount->Connection().Fault();
    if (!LinkFaultPasses(fault) || (FConfigRead && !Timer->isActive())) {
        FRetryAttempt = 0;
        TimerRetry->stop();
        return;
    }
    const std::int64_t delay =
        RetryDelayMs(FRetryAttempt++, Timer->interval(), QRandomGenerator::global()->generateDouble() * 2 - 1);
    TimerRetry->start(static_cast<int>(delay));
    LogSteps("Trying again in " + std::to_string((delay + 500) / 1000) + " s: " + LinkFaultLogText(fault));
}

void TFormMain::ReadAtOnce(const char* why) {
    if (!CabinetReady() || !FStarted)
        return;
    Log(std::string(why) + ": reading the account at once");
    FRetryAttempt = 0;
    ShowAccount(); // figures from before the sleep are shown with their time until the reading comes
    TimerTimer();
}

void TFormMain::ActionEnableInternetExecute() {
    FRunner->Run(ActionEnableInternet, [this] {
        if (!CabinetReady())
            return;
        // A status that cannot be read is never switched: the switch would turn off what may well be on. The
        // status read after the switch is what the tray shows.
        if (FAccount->ReadSummary(*Zentik)) {
            if (!FAccount->Summary()->InternetOn)
                (void)Zentik->InvertInternetStatus();
            FAccount->ReadSummary(*Zentik);
        }
        FAccount->RestartSessionTraffic();
        TSInformation->ActionInfoShowExecute();
    });
}

void TFormMain::ActionDisableInternetExecute() {
    FRunner->Run(ActionDisableInternet, [this] {
        if (!CabinetReady())
            return;
        if (FAccount->ReadSummary(*Zentik)) {
            if (FAccount->Summary()->InternetOn)
                (void)Zentik->InvertInternetStatus();
            FAccount->ReadSummary(*Zentik);
        }
        TSInformation->ActionInfoShowExecute();
    });
}

void TFormMain::ActionNorvWEBExecute() {
    if (FConfig.BillingPortal.empty())
        return; // no cabinet page named by the configuration (none read, say)
    FUserInterface->OpenUrl(Q(FConfig.BillingPortal));
}

void TFormMain::ActionSettingExecute() {
    ShowSettingsPage();
}

void TFormMain::FWTrayIconActivated(QSystemTrayIcon::ActivationReason reason) {
    if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::DoubleClick)
        return;
    // Status-notifier trays send single clicks only; others send a click and then a double click, some two clicks.
    // Whatever comes within the double-click interval of a toggle belongs to the same click.
    const std::uint32_t now = GetTickCount();
    if (FTrayToggled && now - *FTrayToggled < static_cast<std::uint32_t>(QApplication::doubleClickInterval()))
        return;
    FTrayToggled = now;
    ActionShowHideExecute();
}

void TFormMain::ActionShowHideExecute() {
    if (isVisible() && !isMinimized())
        hide();
    else
        ShowAndRaise();
}

void TFormMain::ShowSettingsPage() {
    TSSetting->SettingsToControls();
    PageControlMain->setCurrentWidget(TSSetting);
    TSSetting->PageControlSetting->setCurrentWidget(TSSetting->TSProfile);
    ShowAndRaise();
}

void TFormMain::FWTrayIconBalloonUserClick(const QString& title) {
    if (title.isEmpty() ? FLowBalance->BalloonShown() : title == TLowBalanceWarning::Title()) {
        FLowBalance->BalloonGone();
        PageControlMain->setCurrentWidget(TSInfo);
        PageControlInfo->setCurrentWidget(TSPayment);
        ShowAndRaise();
        return;
    }
    if (!FAccount->NewMessage() || !FStoreLoaded)
        return;
    PageControlMain->setCurrentWidget(TSMessages);
    DM->ADODSMessages.First();
    ShowAndRaise();
}

void TFormMain::ActionExitExecute() {
    FRunner->Stop(); // what waits its turn is dropped
    // A request in progress finishes first; the program ends as soon as it has returned.
    if (RequestWaits()) {
        if (!FExitPending) {
            FExitPending = true;
            hide();
            auto* wait = new QTimer(this);
            connect(wait, &QTimer::timeout, this, [this, wait] {
                if (!RequestWaits()) {
                    wait->stop();
                    ActionExitExecute();
                }
            });
            wait->start(20);
        }
        return;
    }
    FClosing = true;
    FormDestroy();
    TZentikApplication::CloseModalBoxes();
    close();
    QCoreApplication::quit();
}

void TFormMain::FormDestroy() {
    if (FDestroyed || !FStarted)
        return;
    FDestroyed = true;
    Timer->stop();
    TimerCheckMessage->stop();
    TimerTrayRetry->stop();
    TimerRetry->stop();
    try {
        if (FSettingsFile.IsOpen()) {
            // Where windows are placed by the compositor, the position stored (by an X11 session, say) stays.
            if (FOptions.PlacesWindows()) {
                FSettings.MainFormPositionX = x();
                FSettings.MainFormPositionY = y();
            }
            FSettingsFile.Save(FSettings, RunningExecutablePath());
        }
        if (Zentik && FSettings.OffInternetOnClose && Zentik->InternetOn)
            (void)Zentik->InvertInternetStatus();
        Log("End - Destroy");
        // Only tables that were loaded are saved: empty ones of a start-up that failed first would replace the files.
        if (DM && FStoreLoaded)
            DM->DataModuleDestroy();
    } catch (const std::exception& e) {
        ApplicationException(e.what());
    }
}

void TFormMain::SessionEnds() {
    if (DM && FStoreLoaded && !FDestroyed)
        (void)DM->Compact(); // a failure is logged and told as any save's
}

void TFormMain::closeEvent(QCloseEvent* event) {
    if (FClosing) {
        event->accept();
        return;
    }
    if (FTrayAvailable) {
        event->ignore(); // the close button hides the window to the tray
        hide();
        return;
    }
    event->ignore();
    ActionExitExecute();
    if (FClosing)
        event->accept(); // ending: the close under way is this one, a nested one would be refused
}

void TFormMain::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isMinimized() && FTrayAvailable)
        QTimer::singleShot(0, this, [this] { hide(); });
}

void TFormMain::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    // A position the user gave the window is saved even when none was read this run.
    if (isVisible() && FOptions.PlacesWindows()) {
        FSettingsFile.MarkEdited("MainFormPositionX");
        FSettingsFile.MarkEdited("MainFormPositionY");
    }
}

} // namespace zentik
