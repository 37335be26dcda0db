#include "gui/app/UnitFormMain.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPainter>
#include <QProcess>
#include <QStatusBar>
#include <QSvgRenderer>
#include <QVBoxLayout>

#include "core/base/AppVersion.h"
#include "core/base/Conversions.h"
#include "core/base/StringUtils.h"
#include "core/base/TDateTime.h"
#include "core/cabinet/EventLog.h"
#include "core/platform/ProgramFolder.h"
#include "core/echo/EchoResponder.h"
#include "gui/widgets/QtText.h"
#include "core/config/UnitFunctions.h"
#include "core/selfupdate/UpdaterCommandLine.h"

// The images live in the library; a static library's resources must be registered by name.
static void InitResources() {
    Q_INIT_RESOURCE(resources);
}

namespace zentik {

namespace {

constexpr int kTooltipLimit = 63;

QIcon IconFromSvg(const QString& resource) {
    QSvgRenderer renderer(resource);
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        renderer.render(&painter);
        icon.addPixmap(pixmap);
    }
    return icon;
}

QWidget* Page(const char* name) {
    auto* page = new QWidget;
    page->setObjectName(name);
    return page;
}

} // namespace

TFormMain::TFormMain(TFormMainOptions options, QWidget* parent) : QMainWindow(parent), FOptions(std::move(options)) {
    setObjectName("FormMain");
    if (!FOptions.StartProgram)
        FOptions.StartProgram = [](const std::string& program, const std::vector<std::string>& arguments) {
            QStringList list;
            for (const std::string& a : arguments)
                list << QString::fromStdString(a);
            (void)QProcess::startDetached(QString::fromStdString(program), list); // not examined
        };
    BuildWindow();
}

TFormMain::~TFormMain() {
    if (FStarted && !FDestroyed)
        FormDestroy();
    ReleaseBoundViews();
}

void TFormMain::ReleaseBoundViews() {
    if (DM)
        DM->OnMessagesBeforeScroll = nullptr;
    for (const QPointer<QObject>& view : FBoundViews)
        delete view.data();
    FBoundViews.clear();
}

bool TFormMain::Deferred(QObject* action, std::function<void()> retry) {
    if (!Busy())
        return false;
    if (!FDeferred.insert(action).second)
        return true; // already waiting its turn
    auto* wait = new QTimer(this);
    connect(wait, &QTimer::timeout, this, [this, wait, action, retry = std::move(retry)] {
        if (Busy())
            return;
        wait->stop();
        wait->deleteLater();
        FDeferred.erase(action);
        if (!FDestroyed)
            retry();
    });
    wait->start(20);
    return true;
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

    PageControlMain = new QTabWidget(this);
    PageControlMain->setObjectName("PageControlMain");
    TSNews = Page("TSNews");
    TSInfo = Page("TSInfo");
    TSReports = Page("TSReports");
    TSMessages = Page("TSMessages");
    TSSetting = Page("TSSetting");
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
    BuildNewsPage();
    BuildInfoPage();
    BuildMessagesPage();
    BuildReportsPage();

    // The settings page: its sub-pages; their controls are filled by the settings handlers.
    auto* settingLayout = new QVBoxLayout(TSSetting);
    PageControlSetting = new QTabWidget(TSSetting);
    PageControlSetting->setObjectName("PageControlSetting");
    TSProfile = Page("TSProfile");
    TSInterface = Page("TSInterface");
    TSReactions = Page("TSReactions");
    TSMonitorSetting = Page("TSMonitorSetting");
    TSAbout = Page("TSAbout");
    PageControlSetting->addTab(TSProfile, QStringLiteral("Профиль"));
    PageControlSetting->addTab(TSInterface, QStringLiteral("Программа"));
    PageControlSetting->addTab(TSReactions, QStringLiteral("Поведение"));
    PageControlSetting->addTab(TSMonitorSetting, QStringLiteral("Настройки монитора"));
    PageControlSetting->addTab(TSAbout, QStringLiteral("О программе"));
    PageControlSetting->setTabVisible(2, false);
    TSMonitorSetting->setEnabled(false);
    auto edit = [](QWidget* parent, const char* name, bool secret) {
        auto* e = new QLineEdit(parent);
        e->setObjectName(name);
        if (secret) {
            e->setEchoMode(QLineEdit::Password);
            e->setStyleSheet("lineedit-password-character: 42"); // "*" for each character
        }
        return e;
    };
    auto check = [](QWidget* parent, const char* name, const QString& caption) {
        auto* c = new QCheckBox(caption, parent);
        c->setObjectName(name);
        return c;
    };
    auto* profile = new QFormLayout(TSProfile);
    LELogin = edit(TSProfile, "LELogin", false);
    LEPassword = edit(TSProfile, "LEPassword", true);
    CBSavePassword = check(TSProfile, "CBSavePassword", QStringLiteral("Запомнить пароль"));
    profile->addRow(QStringLiteral("Логин"), LELogin);
    profile->addRow(QStringLiteral("Пароль"), LEPassword);
    profile->addRow(QString(), CBSavePassword);
    auto* change = new QGroupBox(QStringLiteral("Смена пароля"), TSProfile);
    auto* changeLayout = new QFormLayout(change);
    LEditChangePasswordOld = edit(change, "LEditChangePasswordOld", true);
    LEditChangePasswordNew = edit(change, "LEditChangePasswordNew", true);
    LEditChangePasswordNew2 = edit(change, "LEditChangePasswordNew2", true);
    changeLayout->addRow(QStringLiteral("Старый пароль"), LEditChangePasswordOld);
    changeLayout->addRow(QStringLiteral("Новый пароль"), LEditChangePasswordNew);
    changeLayout->addRow(QStringLiteral("Повторить новый пароль"), LEditChangePasswordNew2);
    ActionChangePassword = new QAction(QStringLiteral("Сменить пароль"), this);
    ActionChangePassword->setObjectName("ActionChangePassword");
    ActionChangePassword->setEnabled(false);
    ButtonChangePassword = new QPushButton(change);
    ButtonChangePassword->setObjectName("ButtonChangePassword");
    ButtonChangePassword->setText(ActionChangePassword->text());
    ButtonChangePassword->setEnabled(false);
    connect(ActionChangePassword, &QAction::changed, ButtonChangePassword,
            [this] { ButtonChangePassword->setEnabled(ActionChangePassword->isEnabled()); });
    connect(ButtonChangePassword, &QPushButton::clicked, ActionChangePassword, &QAction::trigger);
    changeLayout->addRow(QString(), ButtonChangePassword);
    profile->addRow(change);

    auto* interfaceLayout = new QVBoxLayout(TSInterface);
    CBAutoRun = check(TSInterface, "CBAutoRun", QStringLiteral("Запускаться при старте системы"));
    CBMinimize = check(TSInterface, "CBMinimize", QStringLiteral("Запускаться в свернутом виде"));
    CBOnInternetOnOpen = check(TSInterface, "CBOnInternetOnOpen", QStringLiteral("Включать интернет при старте"));
    CBOffInternetOnClose = check(TSInterface, "CBOffInternetOnClose", QStringLiteral("Выключать интернет при выходе"));
    for (QCheckBox* c : {CBAutoRun, CBMinimize, CBOnInternetOnOpen, CBOffInternetOnClose})
        interfaceLayout->addWidget(c);
    interfaceLayout->addWidget(new QLabel(QStringLiteral("WEBRoot"), TSInterface));
    LEWEBRoot = edit(TSInterface, "LEWEBRoot", false);
    interfaceLayout->addWidget(LEWEBRoot);
    LabelWebRootChange = new QLabel(TSInterface);
    LabelWebRootChange->setObjectName("LabelWebRootChange");
    LabelWebRootChange->setStyleSheet("color: red; font-weight: bold;");
    LabelWebRootChange->setWordWrap(true);
    interfaceLayout->addWidget(LabelWebRootChange);
    interfaceLayout->addStretch();

    auto* monitor = new QVBoxLayout(TSMonitorSetting);
    CBShowMonitorOnRun = check(TSMonitorSetting, "CBShowMonitorOnRun", QStringLiteral("Показывать при запуске"));
    monitor->addWidget(CBShowMonitorOnRun);
    monitor->addWidget(new QLabel(QStringLiteral("Прозрачность"), TSMonitorSetting));
    TBMonitorBlend = new QSlider(Qt::Horizontal, TSMonitorSetting);
    TBMonitorBlend->setObjectName("TBMonitorBlend");
    TBMonitorBlend->setRange(55, 255);
    TBMonitorBlend->setTickInterval(10);
    TBMonitorBlend->setTickPosition(QSlider::TicksBelow);
    monitor->addWidget(TBMonitorBlend);
    monitor->addStretch();

    // Any edit enables Apply and Cancel.
    for (QLineEdit* e : {LELogin, LEPassword, LEWEBRoot})
        connect(e, &QLineEdit::textChanged, this, [this] { LELoginChange(); });
    for (QCheckBox* c :
         {CBSavePassword, CBMinimize, CBAutoRun, CBOffInternetOnClose, CBOnInternetOnOpen, CBShowMonitorOnRun})
        connect(c, &QCheckBox::clicked, this, [this] { LELoginChange(); });
    connect(TBMonitorBlend, &QSlider::valueChanged, this, [this] { LELoginChange(); });
    for (QLineEdit* e : {LEditChangePasswordOld, LEditChangePasswordNew, LEditChangePasswordNew2})
        connect(e, &QLineEdit::textChanged, this, [this] { LEditChangePasswordOldChange(); });
    connect(PageControlMain, &QTabWidget::currentChanged, this, [this](int index) {
        if (PageControlMain->widget(index) == TSSetting)
            SettingsToControls(); // the page shows the values in force, unsaved edits dropped
    });
    auto* aboutLayout = new QVBoxLayout(TSAbout);
    LabelVersion = new QLabel(TSAbout);
    LabelVersion->setObjectName("LabelVersion");
    aboutLayout->addWidget(LabelVersion);
    aboutLayout->addWidget(new QLabel(QStringLiteral("Zentik — программа для абонентов провайдера"), TSAbout));
    aboutLayout->addStretch();
    connect(PageControlSetting, &QTabWidget::currentChanged, this, [this](int index) {
        if (PageControlSetting->widget(index) == TSAbout)
            TSAboutShow();
    });
    settingLayout->addWidget(PageControlSetting);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    ButtonSettingApply = new QPushButton(QStringLiteral("Применить"), TSSetting);
    ButtonSettingApply->setObjectName("ButtonSettingApply");
    ButtonSettingApply->setDefault(true);
    ButtonSettingApply->setEnabled(false);
    ButtonSettingCancel = new QPushButton(QStringLiteral("Отмена"), TSSetting);
    ButtonSettingCancel->setObjectName("ButtonSettingCancel");
    ButtonSettingCancel->setEnabled(false);
    buttons->addWidget(ButtonSettingApply);
    buttons->addWidget(ButtonSettingCancel);
    connect(ButtonSettingApply, &QPushButton::clicked, this, [this] { ButtonSettingApplyClick(); });
    connect(ButtonSettingCancel, &QPushButton::clicked, this, [this] { ButtonSettingCancelClick(); });
    settingLayout->addLayout(buttons);

    BuildAccountPages();

    StatusPanel0 = new QLabel(QStringLiteral("Последнее обновление:"), this);
    StatusPanel0->setObjectName("StatusPanel0");
    StatusPanel0->setMinimumWidth(250);
    StatusPanel1 = new QLabel(this);
    StatusPanel1->setObjectName("StatusPanel1");
    StatusPanel1->setMinimumWidth(150);
    statusBar()->addWidget(StatusPanel0);
    statusBar()->addWidget(StatusPanel1, 1);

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

    FWTrayIcon = new QSystemTrayIcon(this);
    FWTrayIcon->setObjectName("FWTrayIcon");
    FWTrayIcon->setIcon(windowIcon());
    FWTrayIcon->setContextMenu(PopupMenuTray);
    connect(FWTrayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick)
            ActionShowHideExecute();
    });

    Timer = new QTimer(this);
    Timer->setObjectName("Timer");
    Timer->setInterval(60000);
    connect(Timer, &QTimer::timeout, this, [this] { TimerTimer(); });
    TimerCheckMessage = new QTimer(this);
    TimerCheckMessage->setObjectName("TimerCheckMessage");
    TimerCheckMessage->setInterval(300000);
    connect(TimerCheckMessage, &QTimer::timeout, ActionCheckMessage, &QAction::trigger);
    connect(FWTrayIcon, &QSystemTrayIcon::messageClicked, this, [this] { FWTrayIconBalloonUserClick(); });

    FUserInterface = FOptions.UserInterface ? std::move(FOptions.UserInterface)
                                            : std::make_unique<TDesktopUserInterface>(this, FWTrayIcon, statusBar());
}

void TFormMain::Log(const std::string& line) const {
    if (Zentik)
        Zentik->WriteLog(line);
}

void TFormMain::LogSteps(const std::string& line) const {
    if (Zentik && LogsSteps(Zentik->DebugLevel))
        Zentik->WriteLog(line);
}

bool TFormMain::Busy() const {
    return Zentik && Zentik->IsBusy();
}

std::string TFormMain::Money(Currency value) const {
    return FormatCurrency(value, FFormatSettings, 2);
}

std::string TFormMain::GetAppVersion() {
    std::string version = AppFileVersion();
    return version.empty() ? "0.0.0.0" : version;
}

void TFormMain::SetTabVisible(QWidget* page, bool visible) {
    PageControlMain->setTabVisible(PageControlMain->indexOf(page), visible);
}

void TFormMain::SetTrayImage(int index) {
    FTrayImage = index;
    FWTrayIcon->setIcon(FImages[static_cast<std::size_t>(index)]);
}

void TFormMain::SetTrayToolTip(const QString& text) {
    FTrayToolTip = text.left(kTooltipLimit);
    FWTrayIcon->setToolTip(FTrayToolTip);
}

void TFormMain::ShowAndRaise() {
    showNormal();
    raise();
    activateWindow();
}

void TFormMain::ApplicationException(const std::string& message) {
    if (Zentik)
        Zentik->WriteLog("ERROR Application Exception: " + message + " On stage: " + FStage);
    else
        FUserInterface->ShowMessage(Q(message), QStringLiteral("Ошибка"), true);
}

void TFormMain::FormCreate() {
    FStarted = true;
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
        FTrayAvailable = QSystemTrayIcon::isSystemTrayAvailable();
        if (FTrayAvailable)
            FWTrayIcon->show();

        FStage = "Start TApplicationUpdater.Create";
        FAppUpdater = std::make_unique<TApplicationUpdater>(UpdaterFolder());
        FAppUpdater->OnUpdatesCheck = [this](std::vector<std::string>& sources, std::vector<std::string>& dests) {
            AppUpdaterUpdatesCheck(sources, dests);
        };
        FAppUpdater->OnUpdatesAvailable = [this](bool& perform) { AppUpdaterUpdatesAvailable(perform); };
        FAppUpdater->StartProgram = [this](const std::string& program, const std::string& commandLine) {
            FOptions.StartProgram(program, SplitCommandLine(commandLine));
        };
        FAppUpdater->Terminate = [this] { ActionExitExecute(); };
        FNewMessage = false;
        SetTrayToolTip(QStringLiteral("Инициализация..."));
        FSession = TSessionCounters{};
        FFormatSettings = FormatSettingsFromLocale(QLocale::system());
        DM = std::make_unique<TDM>(ProgramDataFolder(), [this](const std::string& line) {
            if (Zentik)
                Zentik->WriteLog(line);
            else
                FUserInterface->ShowMessage(Q(line), QStringLiteral("Ошибка"), true);
        });
        DM->DataModuleCreate();
        BindMessagesPage();
        BindReportsPage();

        FStage = "Start TZentik.Create";
        Zentik = std::make_unique<TZentik>(FFormatSettings);
        Zentik->LogFileName = FLogFileName;
        Zentik->DebugLevel = 2;
        Zentik->DecimalSeparator = FFormatSettings.DecimalSeparator;
        Zentik->SetIdleHook([] { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); });

        FStage = "Start LoadFromIniLocal";
        FRegistry = std::make_unique<TRegistry>(FOptions.RegistryFile.empty() ? TRegistry::DefaultFileName()
                                                                              : FOptions.RegistryFile,
                                                [this](const std::string& line) { Log("WARNING " + line); });
        FProtection = FOptions.KeyFile.empty()
                          ? std::make_unique<TDataProtection>()
                          : std::make_unique<TDataProtection>(FOptions.KeyFile, FOptions.MachineIdFile);
        FAutorun = FOptions.AutostartFile.empty() ? std::make_unique<TAutorun>()
                                                  : std::make_unique<TAutorun>(FOptions.AutostartFile);
        FStore = std::make_unique<TLocalSettingsStore>(*FRegistry, *FProtection, *FAutorun,
                                                       [this](const std::string& line) { Log(line); });
        const bool haveWebRoot = FStore->LoadFromIniLocal(FSettings);
        Zentik->Login = FSettings.Login;
        Zentik->Password = FSettings.Password;
        if (FSettings.MainFormPositionX)
            move(*FSettings.MainFormPositionX, FSettings.MainFormPositionY.value_or(y()));
        if (!haveWebRoot || FSettings.WEBRoot.empty()) {
            Log("ERROR WEBRoot is NULL. Application Terminate");
            SettingsToControls();
            PageControlMain->setCurrentWidget(TSSetting);
            PageControlSetting->setCurrentWidget(TSInterface);
            ShowAndRaise();
            FUserInterface->ShowMessage(QStringLiteral("Не удалось получить WEBRoot.\rДальнейшая работа не возможна."),
                                        QStringLiteral("Zentik Ошибка!"), true);
            LEWEBRoot->setFocus();
            return;
        }

        Zentik->DebugLevel = 2;
        LogSteps("Zentik Version " + GetAppVersion() + " Debug Level " + std::to_string(Zentik->DebugLevel));

        FStage = "Start LoadFromIniRemote";
        try {
            TRemoteConfigOptions remote;
            remote.LocalAddresses = FOptions.LocalAddresses;
            remote.OnIdle = [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); };
            if (LoadFromIniRemote(FSettings.WEBRoot, *Zentik, FConfig, remote))
                ApplyRemoteConfig();
            else
                FUserInterface->Balloon(QStringLiteral("Нет связи с сервером."), QStringLiteral("Zentik Ошибка!"), 30,
                                        TBalloonIcon::Error);
        } catch (const std::exception& e) {
            Log(std::string("ERROR Exception on LoadFromIniRemote, Not loaded parameters from remote config : ") +
                e.what());
        }

        ActionNorvWEB->setEnabled(!FConfig.BillingPortal.empty());
        ActionNorvWEB->setText(Q(FConfig.BillingPortalDescription));

        FStage = "Start TIdUDPServer.Create";
        if (FConfig.EchoEnable) {
            FUDPServer = new QUdpSocket(this);
            // Not shared: a port another program holds is an error, as the provider must reach this program.
            if (!FUDPServer->bind(QHostAddress::AnyIPv4, static_cast<quint16>(FConfig.EchoPort),
                                  QAbstractSocket::DontShareAddress)) {
                const std::string why = W(FUDPServer->errorString());
                delete FUDPServer;
                FUDPServer = nullptr;
                throw std::runtime_error("Could not bind UDP port " + std::to_string(FConfig.EchoPort) + ": " + why);
            }
            connect(FUDPServer, &QUdpSocket::readyRead, this, [this] { UDPServerUDPRead(); });
        }

        ButtonSettingApply->setEnabled(false);
        ButtonSettingCancel->setEnabled(false);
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
        } else if (FSettings.OnInternetOnOpen && !Zentik->IsInternetOn()) {
            (void)Zentik->InvertInternetStatus();
        }

        FStage = "Start UpdateVisuals";
        UpdateVisuals();

        FStage = "Start Timer.Enabled";
        if (!Zentik->HTTPNativeURL.empty() && !Zentik->Login.empty()) {
            Timer->start();
            if (!FSettings.StartupWindowsMinimize)
                ShowAndRaise();
        } else {
            Log("ERROR HTTPNativeURL not exist. Run on sleep mode");
        }

        FStage = "Start FAppUpdater.CheckForUpdates";
        FAppUpdater->CheckForUpdates();
        if (FDestroyed)
            return; // handed over to the updater

        FStage = "Complete TFormMain.Create";
    } catch (const std::exception& e) {
        ApplicationException(e.what());
    }
    if (!FTrayAvailable && !isVisible())
        ShowAndRaise();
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
    const std::string base = UpdateBaseAddress(FSettings.WEBRoot);
    for (const std::string& name : UpdateFiles) {
        sourceFiles.push_back(base + name);
        destFiles.push_back(ProgramDataFolder() + "/" + name); // the user's data folder under a system install
    }
    if (!Zentik)
        return;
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

void TFormMain::AppUpdaterUpdatesAvailable(bool& performUpdates) {
    performUpdates = FUserInterface->Confirm(QStringLiteral("Доступно новое обновление Zentik ") +
                                                 Q(FConfig.LastVersion) + QStringLiteral("\r\nУстановить сейчас?"),
                                             QStringLiteral("Обновление"));
}

void TFormMain::UDPServerUDPRead() {
    while (FUDPServer && FUDPServer->hasPendingDatagrams()) {
        const qint64 size = FUDPServer->pendingDatagramSize();
        QHostAddress sender;
        quint16 senderPort = 0;
        QByteArray data(static_cast<qsizetype>(std::max<qint64>(size, 0)), '\0');
        const qint64 read = FUDPServer->readDatagram(data.data(), data.size(), &sender, &senderPort);
        if (read < 0 || static_cast<std::size_t>(read) > kEchoMaxDatagram)
            continue; // dropped unanswered
        const std::string address = sender.toString().toStdString();
        if (!EchoSenderAllowed(FConfig.EchoAllowIP, address))
            continue;
        const std::string text = Trim(std::string_view(data.constData(), static_cast<std::size_t>(read)));
        Log("UDPRead from " + address + ":" + std::to_string(FConfig.EchoPort) + " " + text);
        const auto reply = EchoReply(text, Zentik->Login, Zentik->Password);
        if (!reply)
            continue;
        if (FUDPServer->writeDatagram(reply->data(), static_cast<qint64>(reply->size()), sender, senderPort) ==
            static_cast<qint64>(reply->size()))
            Log("UDPWrite to " + address + ":" + std::to_string(senderPort) + " " + *reply);
    }
}

void TFormMain::ApplyRemoteConfig() {
    FAppName = FConfig.AppName;
    if (FConfig.RefreshTime > 0)
        Timer->setInterval(FConfig.RefreshTime);
    FSession.TrafficStart = 0;
    FSession.TrafficLast = 0;
    SetTabVisible(TSNews, FConfig.VisibleTabs.News);
    SetTabVisible(TSInfo, FConfig.VisibleTabs.Info);
    SetTabVisible(TSReports, FConfig.VisibleTabs.Reports);
    SetTabVisible(TSMessages, FConfig.VisibleTabs.Messages);
    SetTabVisible(TSSetting, FConfig.VisibleTabs.Setting);
    PageControlInfo->setTabVisible(PageControlInfo->indexOf(TSCredit), FConfig.VisibleTabs.Credit);
    LabelCreditMessage->setText(Q(FConfig.CreditMessage));
    if (FConfig.CheckInterval < 1) {
        TimerCheckMessage->stop();
    } else {
        TimerCheckMessage->setInterval(FConfig.CheckInterval);
        TimerCheckMessage->start();
    }
}

void TFormMain::SettingsToControls() {
    LELogin->setText(Q(Zentik ? Zentik->Login : FSettings.Login));
    LEPassword->setText(Q(Zentik ? Zentik->Password : FSettings.Password));
    CBSavePassword->setChecked(FSettings.SavePassword);
    CBMinimize->setChecked(FSettings.StartupWindowsMinimize);
    CBAutoRun->setChecked(FSettings.AutoRun);
    CBOffInternetOnClose->setChecked(FSettings.OffInternetOnClose);
    CBOnInternetOnOpen->setChecked(FSettings.OnInternetOnOpen);
    LEWEBRoot->setText(Q(FSettings.WEBRoot));
    CBShowMonitorOnRun->setChecked(FSettings.ShowMonitorOnRun);
    TBMonitorBlend->setValue(FSettings.MonitorBlend);
    // Last: filling the controls fires their change handlers, which enable the buttons.
    ButtonSettingApply->setEnabled(false);
    ButtonSettingCancel->setEnabled(false);
}

void TFormMain::LELoginChange() {
    ButtonSettingApply->setEnabled(true);
    ButtonSettingCancel->setEnabled(true);
}

void TFormMain::ButtonSettingCancelClick() {
    SettingsToControls();
}

void TFormMain::LEditChangePasswordOldChange() {
    if (Zentik && Zentik->Connected)
        ActionChangePassword->setEnabled(true);
}

void TFormMain::ButtonSettingApplyClick() {
    if (!Zentik || !FStore)
        return;
    bool changed = false;
    auto take = [&](const char* name, auto& field, const auto& value) {
        if (field != value) {
            field = value;
            FStore->MarkEdited(name);
            changed = true;
        }
    };
    take("Login", Zentik->Login, Trim(W(LELogin->text())));
    take("Password", Zentik->Password, Trim(W(LEPassword->text())));
    FSettings.Login = Zentik->Login;
    FSettings.Password = Zentik->Password;
    take("SavePassword", FSettings.SavePassword, CBSavePassword->isChecked());
    take("StartupWindowsMinimize", FSettings.StartupWindowsMinimize, CBMinimize->isChecked());
    take("AutoRun", FSettings.AutoRun, CBAutoRun->isChecked());
    take("OffInternetOnClose", FSettings.OffInternetOnClose, CBOffInternetOnClose->isChecked());
    take("OnInternetOnOpen", FSettings.OnInternetOnOpen, CBOnInternetOnOpen->isChecked());
    const std::string webRoot = Trim(W(LEWEBRoot->text()));
    if (webRoot != FSettings.WEBRoot) {
        take("WEBRoot", FSettings.WEBRoot, webRoot);
        LabelWebRootChange->setText(QStringLiteral("После изменения WEBRoot обязательно перезапустите приложение!"));
    }
    take("ShowMonitorOnRun", FSettings.ShowMonitorOnRun, CBShowMonitorOnRun->isChecked());
    ButtonSettingApply->setEnabled(false);
    ButtonSettingCancel->setEnabled(false);
    if (!changed || Busy())
        return;
    FStore->SaveToIniLocal(FSettings, RunningExecutablePath());
    (void)FRegistry->Flush();
    if (Zentik->Connect()) {
        if (!Timer->isActive())
            Timer->start(); // ends sleep mode
        UpdateVisuals();
        ActionServiceListShowExecute();
        ActionUserReportShowExecute();
    }
}

void TFormMain::ShowSettingsPage() {
    SettingsToControls();
    PageControlMain->setCurrentWidget(TSSetting);
    PageControlSetting->setCurrentWidget(TSProfile);
    ShowAndRaise();
}

void TFormMain::UpdateVisuals() {
    const QString appName = Q(FAppName);
    if (!Zentik->Connected) {
        if (Zentik->Connect()) {
            setWindowTitle(appName);
        } else if (Zentik->LastError == "ACCESS_DENIED") {
            SetTrayImage(4);
            SetTrayToolTip(QStringLiteral("Доступ запрещен\nНеверный логин или пароль"));
            setWindowTitle(appName + QStringLiteral(" Доступ запрещен: неверный логин или пароль"));
            return;
        } else {
            SetTrayImage(2);
            SetTrayToolTip(QStringLiteral("Отсутствует связь с сервером"));
            setWindowTitle(appName + QStringLiteral(" Отсутствует связь с сервером"));
            return;
        }
    }
    setWindowTitle(appName);
    const bool on = Zentik->IsInternetOn();
    ActionEnableInternet->setEnabled(!on);
    ActionDisableInternet->setEnabled(on);
    SetTrayImage(on ? 1 : 0);

    TUserReport report;
    Zentik->GetUser_Reports(report);
    FBalance = report.Balance;
    TUserReport again;
    Zentik->GetUser_Reports(again);
    FCredit = again.Credit;

    QString tip = QStringLiteral("Баланс: ") + Q(Money(FBalance));
    if (FCredit != Currency{})
        tip += QStringLiteral("\nКредит: ") + Q(Money(FCredit));
    StatusPanel0->setText(QStringLiteral("Последнее обновление: ") +
                          Q(FormatDateTime("ddddd tt", Now(), FFormatSettings)));
    StatusPanel1->setText(QStringLiteral("Скачано в текущей сессии: ") +
                          Q(FormatFloatFixed(FSession.TrafficLast - FSession.TrafficStart, 3, FFormatSettings)) + "Mb");
    if (FNewMessage) {
        SetTrayImage(3);
        tip = QStringLiteral("Новое сообщение!\n") + tip;
    }
    SetTrayToolTip(tip);
}

void TFormMain::TimerTimer() {
    if (Busy())
        return; // the request in progress belongs to another handler; the next tick comes soon enough
    Zentik->GetUserInfo(true);
    if (Zentik->Connected) {
        // On the information page only the summary is refreshed; elsewhere the whole page, tree and history.
        if (PageControlMain->currentWidget() == TSInfo)
            ActionUserReportShowExecute();
        else
            ActionInfoShowExecute();
    }
    UpdateVisuals();
}

void TFormMain::ActionEnableInternetExecute() {
    if (Busy())
        return;
    if (!Zentik->IsInternetOn())
        (void)Zentik->InvertInternetStatus();
    if (Zentik->IsInternetOn()) {
        ActionEnableInternet->setEnabled(false);
        ActionDisableInternet->setEnabled(true);
        SetTrayImage(1);
    }
    FSession.TrafficStart = 0;
    FSession.TrafficLast = 0;
    ActionInfoShowExecute();
}

void TFormMain::ActionDisableInternetExecute() {
    if (Busy())
        return;
    if (Zentik->IsInternetOn())
        (void)Zentik->InvertInternetStatus();
    if (!Zentik->IsInternetOn()) {
        ActionEnableInternet->setEnabled(true);
        ActionDisableInternet->setEnabled(false);
        SetTrayImage(0);
    }
    ActionInfoShowExecute();
}

void TFormMain::ActionNorvWEBExecute() {
    FUserInterface->OpenUrl(Q(FConfig.BillingPortal));
}

void TFormMain::ActionSettingExecute() {
    ShowSettingsPage();
}

void TFormMain::ActionShowHideExecute() {
    if (isVisible() && !isMinimized())
        hide();
    else
        ShowAndRaise();
}

void TFormMain::TSAboutShow() {
    LabelVersion->setText(QStringLiteral("Версия ") + Q(GetAppVersion()));
}

void TFormMain::ActionExitExecute() {
    // A request in progress finishes first; the program ends as soon as it has returned.
    if (Busy()) {
        if (!FExitPending) {
            FExitPending = true;
            hide();
            auto* wait = new QTimer(this);
            connect(wait, &QTimer::timeout, this, [this, wait] {
                if (!Busy()) {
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
    // A box still open (a start-up message, say) must not keep the program alive.
    while (QWidget* modal = QApplication::activeModalWidget())
        modal->close();
    close();
    QCoreApplication::quit();
}

void TFormMain::FormDestroy() {
    if (FDestroyed || !FStarted)
        return;
    FDestroyed = true;
    Timer->stop();
    TimerCheckMessage->stop();
    try {
        if (FStore) {
            FSettings.MainFormPositionX = x();
            FSettings.MainFormPositionY = y();
            FStore->SaveToIniLocal(FSettings, RunningExecutablePath());
            (void)FRegistry->Flush();
        }
        if (Zentik && FSettings.OffInternetOnClose && Zentik->InternetOn)
            (void)Zentik->InvertInternetStatus();
        Log("End - Destroy");
        if (DM)
            DM->DataModuleDestroy();
    } catch (const std::exception& e) {
        ApplicationException(e.what());
    }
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
}

void TFormMain::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isMinimized() && FTrayAvailable)
        QTimer::singleShot(0, this, [this] { hide(); });
}

void TFormMain::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    // A position the user gave the window is saved even when none was read this run.
    if (isVisible() && FStore) {
        FStore->MarkEdited("MainFormPositionX");
        FStore->MarkEdited("MainFormPositionY");
    }
}

} // namespace zentik
