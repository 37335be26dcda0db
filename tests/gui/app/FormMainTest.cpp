// SPDX-License-Identifier: GPL-3.0-or-later
// The main window against the real demo provider, offscreen.
#include <QElapsedTimer>
#include <QGraphicsView>
#include <QLocalServer>
#include <QMessageBox>
#include <QProcess>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include <httplib.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TestCabinet.h"
#include "TestNotify.h"
#include "TestUnprivileged.h"
#include "core/base/AtomicFile.h"
#include "core/base/EConvertError.h"
#include "core/base/TickCount.h"
#include "core/base/Win1251.h"
#include "core/echo/md5hash.h"
#include "core/store/BalanceHistory.h"
#include "core/store/UnitDM.h"
#include "gui/app/FormFixture.h"
#include "gui/app/TLowBalanceWarning.h"
#include "gui/app/TWakeWatch.h"
#include "gui/app/TZentikApplication.h"
#include "gui/pages/THistoryPage.h"
#include "gui/widgets/QtText.h"

using namespace zentik;
using namespace zentik::test;

namespace {

// A plain proxy in front of the provider, on a port of its own: down (nothing listens there, as before the Wi-Fi has
// come up) until Up(), then passing every request and its answer (redirects included) through.
class TProxy {
public:
    explicit TProxy(int target) : FTarget(target), FPort(UnusedPort()) {}
    ~TProxy() {
        FServer.stop();
        if (FThread.joinable())
            FThread.join();
    }
    int Port() const { return FPort; }
    void Up() {
        FServer.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            httplib::Client provider("127.0.0.1", FTarget);
            provider.set_follow_location(false);
            const auto answer = provider.Get(req.target);
            if (!answer) {
                res.status = 502;
                return;
            }
            res.status = answer->status;
            for (const auto& [name, value] : answer->headers)
                if (name == "Location" || name == "Content-Type")
                    res.set_header(name, value);
            res.body = answer->body;
        });
        QVERIFY(FServer.bind_to_port("127.0.0.1", FPort));
        FThread = std::thread([this] { FServer.listen_after_bind(); });
        WaitUntilRunning(FServer);
    }

private:
    int FTarget, FPort;
    httplib::Server FServer;
    std::thread FThread;
};

// The real program run as the user nobody, from a copy of its own, with its settings, data and program folder in a
// part of the sandbox that user owns and no XDG_RUNTIME_DIR; ended with SIGTERM.
class TProgramAsNobody {
public:
    TProgramAsNobody(const TSandbox& box, const std::string& webRoot) : FHome(box.File("nobody")) {
        const std::string config = FHome + "/config", data = FHome + "/data";
        StoreForTheProgram(config, data, webRoot);
        std::filesystem::create_directories(FHome + "/program");
        std::filesystem::permissions(box.Path(),
                                     std::filesystem::perms::owner_all | std::filesystem::perms::others_exec);
        GiveToUnprivileged(FHome);

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", QString::fromStdString(FHome));
        env.insert("XDG_CONFIG_HOME", QString::fromStdString(config));
        env.insert("XDG_DATA_HOME", QString::fromStdString(data));
        env.insert("ZENTIK_PROGRAM_FOLDER", QString::fromStdString(FHome + "/program"));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.remove("XDG_RUNTIME_DIR");
        if (const std::string locales = LocalesForUnprivileged(box); !locales.empty())
            env.insert("LOCPATH", QString::fromStdString(locales));
        Process.setProcessEnvironment(env);
        Process.setChildProcessModifier([] {
            if (!DropToUnprivileged())
                ::_exit(126);
        });
        Process.start(QString::fromStdString(CopyForUnprivileged(box, ZENTIK_PATH)), {});
        Process.waitForStarted();
    }
    ~TProgramAsNobody() {
        if (Process.state() != QProcess::NotRunning) {
            Process.kill();
            Process.waitForFinished(5000);
        }
    }
    const std::string& Home() const { return FHome; }
    // The run's event log; empty until it exists.
    std::string Log() const { return ReadFile(LogFile()); }
    // Who wrote the log: the user the program ran as.
    uid_t LogOwner() const {
        struct stat st {};
        return ::stat(LogFile().c_str(), &st) == 0 ? st.st_uid : 0;
    }
    // SIGTERM; true when the program ended by itself with 0.
    bool End() {
        Process.terminate();
        return Process.waitForFinished(10000) && Process.exitStatus() == QProcess::NormalExit &&
               Process.exitCode() == 0;
    }

    QProcess Process;

private:
    std::string LogFile() const {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(FHome + "/program", ec))
            if (entry.path().extension() == ".log")
                return entry.path().string();
        return {};
    }

    std::string FHome;
};

} // namespace

class FormMainTest : public QObject, TFormFixture {
    Q_OBJECT

private slots:
    void init() { StartProvider(); }
    void cleanup() { StopProvider(); }

    void aNormalStartShowsTheAccount() {
        Store(Base() + "/zentik", "demo");
        auto form = NewForm();
        form->FormCreate();
        QCOMPARE(form->Stage(), std::string("Complete TFormMain.Create"));
        for (QWidget* page : std::initializer_list<QWidget*>{form->TSNews, form->TSInfo, form->TSReports,
                                                             form->TSMessages, form->TSSetting})
            QVERIFY(form->PageControlMain->isTabVisible(form->PageControlMain->indexOf(page)));
        QCOMPARE(form->PageControlMain->currentWidget(), form->TSNews);
        QCOMPARE(form->windowTitle(), QString("Zentik"));
        QCOMPARE(form->TrayImageIndex(), 1); // the demo subscriber's Internet is on
        QVERIFY(form->TrayToolTip().startsWith(QStringLiteral("Баланс: ")));
        QVERIFY(!form->TrayToolTip().contains('\n')); // no credit
        QVERIFY(form->Timer->isActive());
        QCOMPARE(form->Timer->interval(), 120000);
        QVERIFY(form->TimerCheckMessage->isActive());
        QVERIFY(form->ActionNorvWEB->isEnabled());
        QCOMPARE(form->ActionNorvWEB->text(), QStringLiteral("Личный кабинет"));
        QVERIFY(form->StatusPanel1->text().endsWith("Mb"));
        QVERIFY(FUi->Messages.isEmpty() && FUi->Balloons.isEmpty());
        form->ActionNorvWEBExecute();
        QCOMPARE(FUi->Opened, QStringList{QString::fromStdString(Base() + "/")});
        // An address of another kind from the configuration is refused, and said.
        for (const char* other : {"file:///etc/passwd", "javascript:alert(1)", "smb://server/share", "https://"}) {
            form->FConfig.BillingPortal = other;
            form->ActionNorvWEBExecute();
            QCOMPARE(FUi->Opened.size(), 1);
            QCOMPARE(FUi->Messages.last(),
                     QStringLiteral("Ошибка|Адрес не открыт: открываются только адреса http и https.\n") + other);
        }
        QVERIFY(Log(*form).find("Zentik Version " + TFormMain::GetAppVersion() + " Debug Level 2") !=
                std::string::npos);
    }

    void withoutAWebRootOnlyTheSettingsRemain() {
        auto form = NewForm();
        form->FormCreate();
        QCOMPARE(FUi->Messages, QStringList{QStringLiteral(
                                    "Zentik Ошибка!|Не удалось получить WEBRoot.\rДальнейшая работа не возможна.")});
        QCOMPARE(form->PageControlMain->currentWidget(), form->TSSetting);
        QCOMPARE(Find<QTabWidget>(form.get(), "PageControlSetting")->currentWidget(),
                 Find<QWidget>(form.get(), "TSInterface"));
        QCOMPARE(form->TrayToolTip(), QStringLiteral("Инициализация..."));
        // A first start: login and password empty, "save password" ticked, every other box clear.
        QVERIFY(Find<QLineEdit>(form.get(), "LELogin")->text().isEmpty() &&
                Find<QLineEdit>(form.get(), "LEPassword")->text().isEmpty());
        QVERIFY(Find<QCheckBox>(form.get(), "CBSavePassword")->isChecked());
        for (QCheckBox* box :
             {Find<QCheckBox>(form.get(), "CBAutoRun"), Find<QCheckBox>(form.get(), "CBMinimize"),
              Find<QCheckBox>(form.get(), "CBOnInternetOnOpen"), Find<QCheckBox>(form.get(), "CBOffInternetOnClose")})
            QVERIFY(!box->isChecked());
        QVERIFY(!form->Timer->isActive());
        QVERIFY(!form->PageControlMain->isTabVisible(form->PageControlMain->indexOf(form->TSInfo)));
        const std::string log = Log(*form);
        QVERIFY(log.find("ERROR WEBRoot is NULL. Application Terminate\r\n") != std::string::npos);
        QCOMPARE(std::count(log.begin(), log.end(), '\n'), 1L);
    }

    // A store file found damaged at start-up: no box holds the program before its login; the store's lines go to
    // the log once it exists, and one balloon says so.
    void aDamagedStoreFileIsLoggedAndAnnouncedOnce_data() {
        QTest::addColumn<QStringList>("damaged");
        QTest::newRow("messages") << QStringList{"message.xml"};
        QTest::newRow("traffic history") << QStringList{"traffichistory.xml"};
        QTest::newRow("two files") << QStringList{"message.xml", "payments.xml"};
    }
    void aDamagedStoreFileIsLoggedAndAnnouncedOnce() {
        QFETCH(QStringList, damaged);
        Store(Base() + "/zentik", "demo");
        const std::string db = ProgramDataFolder() + "/DB/";
        std::filesystem::create_directories(db);
        for (const QString& file : damaged)
            std::ofstream(db + file.toStdString()) << "<xml><rs:data><z:row";
        auto form = NewForm();
        form->FormCreate();
        QCOMPARE(form->Stage(), std::string("Complete TFormMain.Create"));
        QVERIFY(form->Zentik->Connected);
        QVERIFY(FUi->Messages.isEmpty());
        QCOMPARE(FUi->Balloons, QStringList{QStringLiteral("Zentik Ошибка!|Сохраненные данные не удалось прочитать, "
                                                           "работа продолжается. Подробности в журнале.")});
        const std::string log = Log(*form);
        for (const QString& file : damaged) {
            const std::size_t line = log.find(db + file.toStdString() + " ");
            QVERIFY2(line != std::string::npos, log.c_str());
            const std::size_t start = log.rfind('\n', line) == std::string::npos ? 0 : log.rfind('\n', line) + 1;
            QVERIFY(log.substr(start, line - start).find("ERROR") != std::string::npos); // a store's error line
            QVERIFY(!std::filesystem::exists(db + file.toStdString()));                  // moved aside
        }
    }

    // The tray menu after a start-up that stopped early has nothing to act on: no request, no box, no page opened,
    // no error; the exit ends the program.
    void theTrayMenuAfterAFailedStartUpDoesNoHarm_data() {
        QTest::addColumn<QString>("webRoot"); // as stored: missing, a number, or where nothing answers
        QTest::newRow("no web root") << "missing";
        QTest::newRow("web root not text") << "number";
        QTest::newRow("no configuration") << "unreachable";
    }
    void theTrayMenuAfterAFailedStartUpDoesNoHarm() {
        QFETCH(QString, webRoot);
        if (webRoot == "unreachable")
            Store("http://127.0.0.1:" + std::to_string(UnusedPort()) + "/zentik", "demo");
        if (webRoot == "number") {
            Store(Base() + "/zentik", "demo");
            TRegistry registry(FBox->File("registry.reg"));
            QVERIFY(registry.OpenKey(kParametersKey, false));
            registry.WriteInteger("WEBRoot", 1);
        }
        auto form = NewForm();
        form->FormCreate();
        QVERIFY(form->Stage() != "Complete TFormMain.Create" || webRoot == "unreachable");
        const QStringList boxes = FUi->Messages;
        const std::string started = Log(*form);

        form->ActionEnableInternetExecute();
        form->ActionDisableInternetExecute();
        form->TimerTimer();
        form->ActionNorvWEBExecute();
        form->FWTrayIconBalloonUserClick();
        form->ActionSettingExecute();
        QCOMPARE(Requests("/cgi-bin/"), 0);
        QVERIFY(FUi->Opened.isEmpty());
        QCOMPARE(FUi->Messages, boxes);
        QCOMPARE(Log(*form).find("Application Exception", started.size()), std::string::npos);
        form->ActionExitExecute();
        QVERIFY(form->Ended());
        QVERIFY(Log(*form).find("End - Destroy", started.size()) != std::string::npos);
    }

    // An exit while start-up waits for the configuration ends it there: no login, no update check after the end.
    void anExitDuringStartUpEndsItThere() {
        StopProvider();
        StartProvider({"--last-version", "9.9.9.9"});
        Store(Base() + "/zentik", "demo");
        Fault(R"({"path":"/zentik/","delayMs":300,"count":1})");
        auto form = NewForm();
        QTimer::singleShot(100, form.get(), [&] { form->ActionExitExecute(); });
        form->FormCreate();
        QVERIFY(form->Ended());
        QCOMPARE(form->Stage(), std::string("Start LoadFromIniRemote"));
        QCOMPARE(Requests("/cgi-bin/aaa5"), 0);
        QVERIFY(FUi->Confirms.isEmpty() && FStarted.empty());
        QVERIFY(!form->Timer->isActive() && !form->TimerCheckMessage->isActive());
        const std::string log = Log(*form);
        QVERIFY(log.find("End - Destroy") != std::string::npos);
        QCOMPARE(log.find("aaa5"), std::string::npos);
    }

    // Enter in any field of the settings page applies, once: "Применить" is the page's default button.
    void enterInASettingsFieldApplies_data() {
        QTest::addColumn<QString>("field");
        for (const char* field : {"LELogin", "LEPassword", "LEWEBRoot", "LEditChangePasswordNew2"})
            QTest::newRow(field) << field;
    }
    void enterInASettingsFieldApplies() {
        QFETCH(QString, field);
        Store(Base() + "/zentik", "demo");
        auto form = NewForm();
        form->FormCreate();
        form->PageControlMain->setCurrentWidget(form->TSSetting);
        auto* apply = Find<QPushButton>(form.get(), "ButtonSettingApply");
        auto* edit = Find<QLineEdit>(form.get(), field.toLatin1().constData());
        const int logins = Requests("/cgi-bin/aaa5");
        QTest::keyClick(edit, Qt::Key_Return); // nothing to apply yet
        QCOMPARE(Requests("/cgi-bin/aaa5"), logins);

        Find<QCheckBox>(form.get(), "CBOffInternetOnClose")->click();
        QVERIFY(apply->isEnabled());
        QTest::keyClick(edit, Qt::Key_Return);
        QTest::keyClick(edit, Qt::Key_Enter);
        QVERIFY(!apply->isEnabled());
        QCOMPARE(Requests("/cgi-bin/aaa5"), logins + 1);
        QVERIFY(ReadFile(FBox->File("registry.reg")).find("\"OffInternetOnClose\"=dword:00000001") !=
                std::string::npos);
    }

    void withoutAConfigurationItSleeps() {
        Store("http://127.0.0.1:" + std::to_string(UnusedPort()) + "/zentik", "demo");
        auto form = NewForm();
        form->FormCreate();
        QCOMPARE(FUi->Balloons, QStringList{QStringLiteral("Zentik Ошибка!|Нет связи с сервером.")});
        QVERIFY(!form->Timer->isActive());
        QVERIFY(form->PageControlMain->isTabVisible(form->PageControlMain->indexOf(form->TSSetting)));
        QVERIFY(!form->PageControlMain->isTabVisible(form->PageControlMain->indexOf(form->TSNews)));
        QCOMPARE(form->windowTitle(), QStringLiteral(" Отсутствует связь с сервером"));
        QCOMPARE(form->TrayImageIndex(), 2);
        QVERIFY(Log(*form).find("ERROR HTTPNativeURL not exist. Run on sleep mode") != std::string::npos);
    }

    // Started before the network was up: the configuration is read again, sooner at first, until it comes; then the
    // program starts its readings without a restart.
    void theConfigurationIsReadAgainUntilItComes() {
        Store(Base() + "/zentik", "demo");
        // Asked to switch Internet on at start, with Internet off at the provider: done once the configuration came.
        OnStoredSettings([](TLocalSettingsStore& store, TLocalSettings& s) {
            s.OnInternetOnOpen = true;
            store.MarkEdited("OnInternetOnOpen");
            return true;
        });
        {
            TZentik subscriber;
            subscriber.HTTPNativeURL = Base() + "/cgi-bin/";
            subscriber.Login = subscriber.Password = "demo";
            QVERIFY(subscriber.Connect() && subscriber.InvertInternetStatus());
            QVERIFY(!InternetOnAtProvider());
        }
        Fault(R"({"path":"/zentik/","status":503,"count":-1})");
        auto form = NewForm();
        form->FormCreate();
        QVERIFY(!form->Timer->isActive());
        QCOMPARE(form->TrayImageIndex(), 2);
        QCOMPARE(form->TrayToolTip(), QStringLiteral("Нет связи с сервером: настройки провайдера не получены"));
        QCOMPARE(form->StatusPanel0->text(), QStringLiteral("Настройки провайдера не получены"));
        QCOMPARE(form->StatusPanel0->toolTip(),
                 QStringLiteral("Нет связи с сервером: настройки провайдера не получены"));
        QVERIFY(form->TimerRetry->isActive());
        QVERIFY2(form->TimerRetry->interval() >= 4500 && form->TimerRetry->interval() <= 5500,
                 qPrintable(QString::number(form->TimerRetry->interval())));
        form->TimerTimer(); // the retry: still nothing, and the next one waits about twice as long
        QVERIFY2(form->TimerRetry->interval() >= 9000 && form->TimerRetry->interval() <= 11000,
                 qPrintable(QString::number(form->TimerRetry->interval())));
        QCOMPARE(FUi->Balloons.size(), 1); // the start's balloon alone

        httplib::Client("127.0.0.1", FPort).Post("/control/clear-faults", "{}", "application/json");
        form->TimerTimer();
        QVERIFY(form->Timer->isActive());
        QVERIFY(!form->TimerRetry->isActive());
        QVERIFY2(form->TrayToolTip().startsWith(QStringLiteral("Баланс: ")), qPrintable(form->TrayToolTip()));
        QVERIFY(form->PageControlMain->isTabVisible(form->PageControlMain->indexOf(form->TSNews)));
        QVERIFY(InternetOnAtProvider());
        const std::string log = Log(*form);
        QVERIFY(log.find("The provider's configuration was read: the program starts its readings") !=
                std::string::npos);
    }

    // Started before the network was up (autostart before the Wi-Fi): nothing answers at the web root's address. The
    // retry timer reads the configuration again by itself once the network is there, and the figures come.
    void aStartBeforeTheNetworkRecoversByItself() {
        TProxy proxy(FPort);
        Store("http://127.0.0.1:" + std::to_string(proxy.Port()) + "/zentik", "demo");
        auto form = NewForm();
        form->FormCreate();
        QCOMPARE(form->TrayImageIndex(), 2);
        QVERIFY(form->TimerRetry->isActive());
        proxy.Up();
        QTRY_VERIFY_WITH_TIMEOUT(form->TrayToolTip().startsWith(QStringLiteral("Баланс: ")), 20000);
        QVERIFY(form->Timer->isActive());
        QVERIFY(!form->TimerRetry->isActive());
        QVERIFY(Log(*form).find("Connection back after ") != std::string::npos);
    }

    // Faults that end by themselves: tried again within seconds, told by their name with the figures' time, and
    // over at the first reading that works. Nothing goes to the cabinet without a session meanwhile.
    void aFaultThatPassesIsTriedAgainSoon_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("said");
        QTest::newRow("503") << R"({"path":"/cgi-bin/","status":503,"count":-1})"
                             << QStringLiteral("Сервер провайдера не отвечает");
        QTest::newRow("cut short") << R"({"path":"/cgi-bin/","drop":true,"count":-1})"
                                   << QStringLiteral("Сервер провайдера не отвечает");
        QTest::newRow("a sign-in form") << R"({"path":"/cgi-bin/","portal":true,"count":-1})"
                                        << QStringLiteral("Сеть требует входа (портал)");
        QTest::newRow("a redirect elsewhere")
            << R"({"path":"/cgi-bin/","portal":true,"location":"http://127.0.0.2:9/login","count":-1})"
            << QStringLiteral("Сеть требует входа (портал)");
    }
    void aFaultThatPassesIsTriedAgainSoon() {
        QFETCH(QString, fault);
        QFETCH(QString, said);
        Store(Base() + "/zentik", "demo");
        auto form = NewForm();
        form->FormCreate();
        QVERIFY(form->TrayToolTip().startsWith(QStringLiteral("Баланс: ")));
        const QString balance = Find<QLabel>(form.get(), "LabelBalance")->text();
        const int summaries = Requests("cmd=user_reports");
        const int image = form->TrayImageIndex();
        Fault(fault.toStdString());
        form->TimerTimer();
        QCOMPARE(form->TrayImageIndex(), 2);
        QVERIFY2(form->TrayToolTip().startsWith(said + QStringLiteral("\nБаланс на ")),
                 qPrintable(form->TrayToolTip()));
        QVERIFY(form->TrayToolTip().contains(balance));
        QVERIFY(form->TimerRetry->isActive());
        QVERIFY(form->TimerRetry->interval() <= 5500);
        const std::size_t beforeRetries = Log(*form).size();
        for (int retry = 0; retry < 3; ++retry)
            form->TimerTimer();
        // While the fault lasts, a retry takes one line of the log.
        const std::string retries = Log(*form).substr(beforeRetries);
        int lines = 0;
        for (std::size_t at = retries.find("\r\n"); at != std::string::npos; at = retries.find("\r\n", at + 1))
            ++lines;
        QCOMPARE(lines, 3);
        QVERIFY2(retries.find("Trying again in ") != std::string::npos, retries.c_str());
        QCOMPARE(Requests("/cgi-bin/&cmd="), 0); // never without a session key
        QCOMPARE(form->TSInformation->LabelBalance->text(), balance);

        httplib::Client("127.0.0.1", FPort).Post("/control/clear-faults", "{}", "application/json");
        form->TimerTimer();
        QCOMPARE(form->TrayImageIndex(), image);
        QVERIFY2(form->TrayToolTip().startsWith(QStringLiteral("Баланс: ")), qPrintable(form->TrayToolTip()));
        QVERIFY(!form->TimerRetry->isActive());
        QVERIFY(Requests("cmd=user_reports") > summaries);
        // The loss and the return are logged once each; a retry takes one line.
        const std::string log = Log(*form);
        auto count = [&log](const std::string& text) {
            int n = 0;
            for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
                ++n;
            return n;
        };
        QCOMPARE(count("WARNING Connection lost: "), 1);
        QCOMPARE(count("Connection back after "), 1);
        QCOMPARE(count("StrToInt"), 0);
    }

    // A data folder that cannot be written, from the start (a full disk, a read-only one): the program runs, says so
    // once, and the readings it could not save are written as soon as the folder takes them again. A file in the
    // folder's place makes every write fail, for root too.
    void aFailedSaveStopsNothingAndLosesNoReading() {
        Store(Base() + "/zentik", "demo");
        const std::string db = FBox->File("program/DB");
        std::filesystem::create_directories(FBox->File("program"));
        std::filesystem::remove_all(db);
        std::ofstream(db) << "not a folder";
        httplib::Client control("127.0.0.1", FPort);
        control.Post("/control/balance", R"({"balance":"777.77"})", "application/json");
        std::uint32_t now = 1'000'000;
        TScopedTickSource ticks([&now] { return now; });
        auto form = NewForm();
        form->FormCreate();
        QCOMPARE(form->Stage(), std::string("Complete TFormMain.Create"));
        QVERIFY(form->Timer->isActive());
        QVERIFY2(form->TrayToolTip().startsWith(QStringLiteral("Баланс: ")) && form->TrayToolTip().contains("777"),
                 qPrintable(form->TrayToolTip()));
        auto saveNotices = [&] { return FUi->Balloons.filter(QStringLiteral("Не удалось сохранить данные")).size(); };
        QCOMPARE(saveNotices(), 1);
        QVERIFY(Log(*form).find("ERROR Cannot write " + db + "/balance.xml") != std::string::npos);

        control.Post("/control/balance", R"({"balance":"555.55"})", "application/json");
        now += 10'000;
        form->TimerTimer();
        QVERIFY(form->TrayToolTip().contains("555"));
        QCOMPARE(saveNotices(), 1); // told once

        // The folder is back: the next tick writes both readings, though the balance did not move again.
        std::filesystem::remove(db);
        std::filesystem::create_directory(db);
        now += 10'000;
        form->TimerTimer();
        const std::string stored = ReadFile(db + "/balance.xml");
        QVERIFY2(stored.find("777.77") != std::string::npos && stored.find("555.55") != std::string::npos,
                 stored.c_str());
        QVERIFY(Log(*form).find("The store's files are written again") != std::string::npos);
    }

    // Where logind is not heard, a resume is the wall clock leaving the monotonic one, which stood still meanwhile.
    void theClocksMovingApartIsAResume() {
        std::int64_t wall = 1'800'000'000'000, monotonic = 5000;
        TWakeWatch watch(
            nullptr, [&wall] { return wall; }, [&monotonic] { return monotonic; });
        QSignalSpy woke(&watch, &TWakeWatch::Woke);
        struct TStep {
            std::int64_t Wall, Monotonic;
            int Woke;
        } const steps[] = {
            {30'000, 30'000, 0},              // half a minute awake
            {30'020, 30'000, 0},              // a clock that drifts a little
            {8 * 3'600'000, 30'000, 1},       // a night's sleep
            {-3'600'000 + 30'000, 30'000, 2}, // a clock set back an hour
        };
        for (const TStep& step : steps) {
            wall += step.Wall;
            monotonic += step.Monotonic;
            watch.CheckClocks();
            QCOMPARE(woke.count(), step.Woke);
        }
    }

    // A resume: figures from before the sleep are shown with their time at once, and read again at once.
    void aResumeReadsAtOnce() {
        Store(Base() + "/zentik", "demo");
        auto form = NewForm();
        form->FormCreate();
        const int heartbeats = Requests("cmd=user_info");
        auto* watch = form->findChild<TWakeWatch*>();
        QVERIFY(watch);
        emit watch->Woke();
        QTRY_COMPARE(Requests("cmd=user_info"), heartbeats + 1);
        QVERIFY(Log(*form).find("The system woke: reading the account at once") != std::string::npos);
    }

    void aRefusedLoginShowsAccessDenied() {
        Store(Base() + "/zentik", "wrong");
        auto form = NewForm();
        form->FormCreate();
        QCOMPARE(form->TrayImageIndex(), 4);
        QCOMPARE(form->TrayToolTip(), QStringLiteral("Доступ запрещен\nНеверный логин или пароль"));
        QCOMPARE(form->windowTitle(), QStringLiteral("Zentik Доступ запрещен: неверный логин или пароль"));
        QVERIFY2(form->Timer->isActive(), "the ticks go on, to see a new password");

        // A provider may lock an account after a few refused logins: the ticks do not send the refused password
        // again, and the tray keeps saying why.
        const int logins = Requests("/cgi-bin/aaa5");
        QCOMPARE(logins, 1);
        for (int tick = 0; tick < 3; ++tick)
            form->TimerTimer();
        QCOMPARE(Requests("/cgi-bin/aaa5"), logins);
        QCOMPARE(form->TrayImageIndex(), 4);
        QVERIFY(Log(*form).find("they are not sent again until they change") != std::string::npos);

        // A password stored meanwhile (as zentik-cli stores it) is taken at the next tick.
        Store(Base() + "/zentik", "demo");
        form->TimerTimer();
        QCOMPARE(Requests("/cgi-bin/aaa5"), logins + 1);
        QVERIFY(form->Zentik->Connected);
        QCOMPARE(form->Zentik->Password, std::string("demo"));
        QCOMPARE(form->TrayImageIndex(), 1); // the demo's Internet is on
    }

    // The tray's switch and "Применить", asked for while a request waits, are not lost: they run once it has
    // returned, in the order asked.
    void theInternetSwitchAndApplyWaitForTheRequestUnderWay() {
        Store(Base() + "/zentik", "demo");
        auto form = NewForm();
        form->FormCreate();
        QVERIFY(InternetOnAtProvider());
        form->PageControlMain->setCurrentWidget(form->TSSetting); // the settings in force, to be changed
        const int logins = Requests("/cgi-bin/aaa5");
        Fault("{\"path\":\"/cgi-bin/user5\",\"delayMs\":300,\"count\":1}");
        QTimer::singleShot(50, form.get(), [&] {
            form->ActionDisableInternet->trigger();
            QVERIFY(!form->ActionDisableInternet->isEnabled());
            Find<QCheckBox>(form.get(), "CBOffInternetOnClose")->click();
            QTest::mouseClick(Find<QPushButton>(form.get(), "ButtonSettingApply"), Qt::LeftButton);
            QVERIFY(!Find<QPushButton>(form.get(), "ButtonSettingApply")->isEnabled());
            QVERIFY(InternetOnAtProvider()); // not yet
        });
        form->TimerTimer(); // its heartbeat waits 300 ms
        QVERIFY(!InternetOnAtProvider());
        QCOMPARE(form->TrayImageIndex(), 0);
        QVERIFY(form->ActionEnableInternet->isEnabled() && !form->ActionDisableInternet->isEnabled());
        QVERIFY(form->FSettings.OffInternetOnClose);
        QCOMPARE(Requests("/cgi-bin/aaa5"), logins + 1); // the login of the applied settings
    }

    // The window goes back where it was only where it may place itself and the place is on a screen; a Wayland
    // session, where the compositor places windows, leaves the stored position as it found it.
    void theWindowsPositionIsKeptWhereTheDesktopLetsItPlaceItself_data() {
        QTest::addColumn<bool>("places");
        QTest::addColumn<QPoint>("stored");     // (0, 0) for none
        QTest::addColumn<QPoint>("atStart");    // where the window opens
        QTest::addColumn<QPoint>("savedAfter"); // what the file holds after the run, in which the window moved
        const QPoint made(328, 177), moved(140, 90);
        QTest::newRow("X11, on the screen") << true << QPoint(100, 50) << QPoint(100, 50) << moved;
        QTest::newRow("X11, above the screen") << true << QPoint(-3, -30) << made << moved;
        QTest::newRow("X11, a screen that is gone") << true << QPoint(3000, 200) << made << moved;
        QTest::newRow("Wayland") << false << QPoint(100, 50) << made << QPoint(100, 50);
        QTest::newRow("Wayland, none stored") << false << QPoint() << made << QPoint();
    }
    void theWindowsPositionIsKeptWhereTheDesktopLetsItPlaceItself() {
        QFETCH(bool, places);
        QFETCH(QPoint, stored);
        QFETCH(QPoint, atStart);
        QFETCH(QPoint, savedAfter);
        Store(Base() + "/zentik", "demo");
        if (!stored.isNull())
            StorePosition(stored);
        auto form = NewForm({}, [places] { return places; });
        form->FormCreate();
        QCOMPARE(form->pos(), atStart);
        QCOMPARE(Log(*form).find("is on no screen") != std::string::npos, places && atStart != stored);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        form->move(140, 90); // the user's move, or on Wayland what the compositor makes of it
        form->ActionExitExecute();

        QCOMPARE(StoredPosition(), savedAfter);
    }

    void internetFromTheTrayMenuAndWhenUnreachable() {
        Store(Base() + "/zentik", "demo");
        auto form = NewForm();
        form->FormCreate();
        TSessionCounters counted = form->FAccount->Session();
        counted.TrafficStart = counted.TrafficLast = 5;
        form->FAccount->SetSession(counted);
        form->ActionDisableInternet->trigger();
        QVERIFY(!InternetOnAtProvider());
        QCOMPARE(form->TrayImageIndex(), 0);
        QVERIFY(form->ActionEnableInternet->isEnabled());
        QCOMPARE(form->FAccount->Session().TrafficStart, 5.0); // switching off keeps the session's count
        form->ActionEnableInternet->trigger();
        QVERIFY(InternetOnAtProvider());
        QCOMPARE(form->TrayImageIndex(), 1);
        // Switching on counts anew: the next display shows a volume of zero.
        QCOMPARE(form->FAccount->Session().TrafficLast, form->FAccount->Session().TrafficStart);
        QVERIFY(form->StatusPanel1->text().endsWith("000Mb"));

        // A new message waiting while the cabinet cannot be reached: no connection wins.
        form->FAccount->SetNewMessage(true);
        form->Zentik->HTTPNativeURL = "http://127.0.0.1:" + std::to_string(UnusedPort()) + "/cgi-bin/";
        form->Zentik->Connected = false;
        form->UpdateVisuals();
        QCOMPARE(form->TrayImageIndex(), 2);
        QVERIFY(!form->TrayToolTip().contains(QStringLiteral("Новое сообщение!")));
        // Switching off then changes nothing: no status can be read, so none is switched or shown.
        form->ActionDisableInternet->trigger();
        QCOMPARE(form->TrayImageIndex(), 2);
    }

    // A summary that cannot be read is no status: "on" clicked then must not switch an Internet that is on off.
    void aStatusThatCannotBeReadIsNeverSwitched() {
        Store(Base() + "/zentik", "demo");
        std::uint32_t now = 1'000'000;
        TScopedTickSource ticks([&now] { return now; });
        auto form = NewForm();
        form->FormCreate();
        QVERIFY(InternetOnAtProvider());
        for (QAction* action : {form->ActionEnableInternet, form->ActionDisableInternet}) {
            now += 10'000;
            Fault(R"({"path":"/cgi-bin/user5","status":500,"count":1})");
            action->setEnabled(true);
            action->trigger();
            QCOMPARE(Requests("int_status_cmd=invert"), 0);
            QVERIFY(InternetOnAtProvider());
        }
    }

    void exitSwitchesInternetOffOnlyWhenAsked() {
        for (bool offOnClose : {false, true}) {
            Store(Base() + "/zentik", "demo", offOnClose);
            auto form = NewForm();
            form->FormCreate();
            QVERIFY(InternetOnAtProvider());
            form->ActionExitExecute();
            QVERIFY(form->Ended());
            QCOMPARE(InternetOnAtProvider(), !offOnClose);
            QVERIFY(Log(*form).find("End - Destroy") != std::string::npos);
            QVERIFY(std::filesystem::exists(FBox->File("program/DB/message.xml")));
        }
    }

    void anExceptionInAHandlerIsLoggedWithItsStage() {
        Store(Base() + "/zentik", "demo");
        auto form = NewForm();
        auto* app = static_cast<TZentikApplication*>(QCoreApplication::instance());
        app->OnException = [&form](const std::string& message) { form->ApplicationException(message); };
        form->FormCreate();
        QTimer::singleShot(0, form.get(), [] { throw std::runtime_error("boom"); });
        QTRY_VERIFY(Log(*form).find("ERROR Application Exception: boom On stage: Complete TFormMain.Create") !=
                    std::string::npos);
        app->OnException = nullptr;
    }

    // A tick and a message check that fall due while a request waits both run after it, each once however often
    // they came meanwhile: at the defaults (a two-minute refresh, a one-minute check) none is lost.
    void ticksDuringASlowRequestRunAfterItOnce() {
        Store(Base() + "/zentik", "demo");
        auto form = NewForm();
        form->FormCreate();
        QVERIFY(form->Zentik->Connected);
        const int heartbeats = Requests("cmd=user_info");
        const int checks = Requests("cmd=user_additional");
        Fault("{\"path\":\"/cgi-bin/user5\",\"delayMs\":300}");
        int ticked = 0;
        QTimer::singleShot(50, form.get(), [&] {
            // Both timers run out while the switch waits for the cabinet, the refresh twice.
            form->TimerTimer();
            form->TimerCheckMessage->timeout({});
            form->TimerTimer();
            ticked = 3;
        });
        form->ActionDisableInternetExecute();
        QCOMPARE(ticked, 3);
        QTRY_COMPARE(Requests("cmd=user_info"), heartbeats + 1);
        QTRY_COMPARE(Requests("cmd=user_additional"), checks + 1);
        QTest::qWait(200);
        QCOMPARE(Requests("cmd=user_info"), heartbeats + 1);
    }

    void exitDuringARequestWaitsForIt() {
        Store(Base() + "/zentik", "demo");
        auto form = NewForm();
        form->FormCreate();
        Fault("{\"path\":\"/cgi-bin/user5\",\"delayMs\":300}");
        bool endedDuringRequest = true;
        QTimer::singleShot(50, form.get(), [&] {
            form->ActionExitExecute(); // "Выход" while the switch waits for the cabinet
            endedDuringRequest = form->Ended();
        });
        form->ActionDisableInternetExecute();
        QVERIFY(!endedDuringRequest);
        QTRY_VERIFY(form->Ended());
        QVERIFY(Log(*form).find("End - Destroy") != std::string::npos);
    }

    void theEchoResponderAnswersTheProvidersProbes() {
        Store(Base() + "/zentik", "demo");
        auto form = NewForm();
        form->FormCreate();
        QVERIFY(form->FEchoServer);
        QCOMPARE(Probe(" PING\r\n"), QByteArray("pong"));
        QCOMPARE(Probe("ping me"), QByteArray());
        QCOMPARE(Probe("secure 1234"), QByteArray::fromStdString(MD5Hex("secure 1234demodemo")));
        QCOMPARE(Probe(QByteArray(9000, 'p')), QByteArray()); // over 8192 bytes: dropped
        const std::string log = Log(*form);
        QVERIFY(log.find("UDPRead from 127.0.0.1:" + std::to_string(FEchoPort) + " PING\r\n") != std::string::npos);
        QVERIFY(log.find(" pong\r\n") != std::string::npos);
        QVERIFY(log.find("demodemo") == std::string::npos);

        // A datagram cannot forge a line of the log: its line ends and control characters are written escaped.
        QCOMPARE(Probe("x\r\n01.01.2026 00:00:00.000 ERROR forged\x1b[2J\\"), QByteArray());
        const std::string after = Log(*form);
        QVERIFY(after.find("\r\n01.01.2026 00:00:00.000 ERROR forged") == std::string::npos);
        QVERIFY(after.find(" x\\x0D\\x0A01.01.2026 00:00:00.000 ERROR forged\\x1B[2J\\\\\r\n") != std::string::npos);

        // The provider's own probe, as its monitoring sends it.
        std::string probed;
        std::thread monitor([&] {
            httplib::Client control("127.0.0.1", FPort);
            probed = control.Post("/control/probe", "{\"text\":\"ping\"}", "application/json")->body;
        });
        QTRY_VERIFY(!probed.empty());
        monitor.join();
        QVERIFY2(probed.find("\"reply\":\"pong\"") != std::string::npos, probed.c_str());

        // A probe while a cabinet request waits is answered all the same.
        Fault("{\"path\":\"/cgi-bin/user5\",\"delayMs\":400}");
        QByteArray during;
        QTimer::singleShot(50, form.get(), [&] { during = Probe("ping"); });
        form->ActionDisableInternetExecute();
        QCOMPARE(during, QByteArray("pong"));
    }

    // One click on the icon shows or hides the window, on trays that send single clicks only as on those that send
    // a click and a double click, or two clicks, for a double one. "." is a pause longer than the double-click
    // interval, T a click, D a double click, C a right click.
    void aClickOnTheTrayIconShowsOrHidesTheWindowOnce_data() {
        QTest::addColumn<QString>("clicks");
        QTest::addColumn<bool>("shown");
        QTest::newRow("click") << "T" << true;
        QTest::newRow("double click after its click") << "TD" << true;
        QTest::newRow("double click as two clicks") << "TT" << true;
        QTest::newRow("double click alone") << "D" << true;
        QTest::newRow("two clicks apart") << "T.T" << false;
        QTest::newRow("two double clicks apart") << "TD.TD" << false;
        QTest::newRow("three double clicks apart") << "TD.TT.D" << true;
        QTest::newRow("right click") << "C" << false;
    }
    void aClickOnTheTrayIconShowsOrHidesTheWindowOnce() {
        QFETCH(QString, clicks);
        QFETCH(bool, shown);
        Store(Base() + "/zentik", "demo");
        std::uint32_t now = 1'000'000;
        TScopedTickSource ticks([&now] { return now; });
        auto form = NewForm([] { return true; });
        form->FormCreate();
        QVERIFY(form->HasTray() && form->FWTrayIcon->isVisible());
        QVERIFY(!form->isVisible()); // started minimised to the tray
        const auto pause = static_cast<std::uint32_t>(QApplication::doubleClickInterval()) + 1;
        for (const QChar c : clicks) {
            if (c == '.') {
                now += pause;
                continue;
            }
            now += 100;
            emit form->FWTrayIcon->activated(c == 'T'   ? QSystemTrayIcon::Trigger
                                             : c == 'D' ? QSystemTrayIcon::DoubleClick
                                                        : QSystemTrayIcon::Context);
        }
        QCOMPARE(form->isVisible(), shown);
    }

    // Without a notification area at start the window is the program; a panel that comes within two minutes gets
    // the icon and the window goes to the tray as start-up meant it to; after two minutes no more is looked for.
    void aTrayThatComesLateGetsTheIcon_data() {
        QTest::addColumn<int>("panelAfterMs");
        QTest::addColumn<bool>("found");
        QTest::newRow("panel after a minute") << 60'000 << true;
        QTest::newRow("panel after two minutes") << 121'000 << false;
    }
    void aTrayThatComesLateGetsTheIcon() {
        QFETCH(int, panelAfterMs);
        QFETCH(bool, found);
        Store(Base() + "/zentik", "demo");
        std::uint32_t now = 1'000'000;
        TScopedTickSource ticks([&now] { return now; });
        bool panel = false;
        auto form = NewForm([&panel] { return panel; });
        form->FormCreate();
        QCOMPARE(form->Stage(), std::string("Complete TFormMain.Create"));
        QVERIFY(!form->HasTray() && !form->FWTrayIcon); // no icon made before there is a tray
        QVERIFY(form->isVisible());
        QTimer* retry = Find<QTimer>(form.get(), "TimerTrayRetry");
        QVERIFY(retry->isActive());
        retry->setInterval(5);

        now += static_cast<std::uint32_t>(panelAfterMs);
        if (!found)
            QTRY_VERIFY(!retry->isActive()); // given up before the panel came
        panel = true;
        if (found)
            QTRY_VERIFY(form->HasTray());
        else
            QVERIFY(Drained()); // what was already on its way; the retry is over
        QCOMPARE(form->HasTray(), found);
        QCOMPARE(form->FWTrayIcon && form->FWTrayIcon->isVisible(), found);
        QVERIFY(!retry->isActive());
        QCOMPARE(form->isVisible(), !found);
        // With the icon the close button hides the window to the tray; without it, it ends the program.
        form->show();
        form->close();
        QVERIFY(!form->isVisible());
        QCOMPARE(form->Ended(), !found);
        QVERIFY(Log(*form).find(found ? "Notification area found" : "WARNING No notification area after two minutes") !=
                std::string::npos);
    }

    // A port another program holds costs the responder only: the start-up logs the reason and goes on to the login.
    void anEchoPortInUseIsLoggedAndTheStartUpGoesOn() {
        QUdpSocket occupant;
        QVERIFY(occupant.bind(QHostAddress::AnyIPv4, static_cast<quint16>(FEchoPort)));
        Store(Base() + "/zentik", "demo");
        auto form = NewForm();
        form->FormCreate();
        QCOMPARE(form->Stage(), std::string("Complete TFormMain.Create"));
        QVERIFY(!form->FEchoServer);
        QVERIFY(form->Zentik->Connected);
        QVERIFY(form->TrayToolTip().startsWith(QStringLiteral("Баланс: ")));
        QVERIFY(form->Timer->isActive());
        const std::string log = Log(*form);
        const std::size_t error =
            log.find("ERROR Echo responder not started: UDP port " + std::to_string(FEchoPort) + " cannot be opened (");
        QVERIFY2(error != std::string::npos, log.c_str());
        QVERIFY(log.find("aaa5?cmd=login", error) != std::string::npos); // the login comes after it
        QVERIFY(log.find("Application Exception") == std::string::npos);
    }

    // The real program as a normal user, whose provider names the default port 7: no responder, and the program
    // logs in and ends as usual.
    void aNormalUserRunsWithoutAnEchoPortBelow1024() {
        if (::geteuid() != 0)
            QSKIP("needs root to run the program as another user");
        StopProvider();
        StartProvider({"--echo-port", "7"});
        TProgramAsNobody program(*FBox, Base() + "/zentik/");
        QTRY_VERIFY_WITH_TIMEOUT(program.Log().find("aaa5?cmd=login") != std::string::npos, 15000);
        QCOMPARE(program.LogOwner(), kUnprivilegedId);
        const std::string log = program.Log();
        const std::size_t error = log.find("ERROR Echo responder not started: UDP port 7 cannot be opened (");
        QVERIFY2(error != std::string::npos, log.c_str());
        QVERIFY(log.find(", a port below 1024 needs administrator rights\r\n", error) != std::string::npos);
        QVERIFY(log.find("aaa5?cmd=login", error) != std::string::npos);
        // Without $XDG_RUNTIME_DIR the single-instance lock and socket are in a private folder of the user's.
        struct stat st {};
        QVERIFY(::lstat((program.Home() + "/data/zentik/run").c_str(), &st) == 0);
        QCOMPARE(st.st_uid, kUnprivilegedId);
        QCOMPARE(st.st_mode & 0777, 0700u);
        QVERIFY(std::filesystem::is_socket(program.Home() + "/data/zentik/run/Zentik"));
        QVERIFY(program.End());
        QVERIFY(program.Log().find("End - Destroy") != std::string::npos);
    }

    void applyingChangedSettingsLogsInAndLeavesSleepMode() {
        Store(Base() + "/zentik", ""); // no password yet: the profile opens and the program sleeps
        {
            TRegistry registry(FBox->File("registry.reg"));
            QVERIFY(registry.OpenKey(kParametersKey, false));
            registry.WriteString("Login", "");
        }
        auto form = NewForm();
        form->FormCreate();
        QCOMPARE(Find<QTabWidget>(form.get(), "PageControlSetting")->currentWidget(),
                 Find<QWidget>(form.get(), "TSProfile"));
        QVERIFY(!form->Timer->isActive());
        QVERIFY(Find<QCheckBox>(form.get(), "CBSavePassword")->isChecked());
        QVERIFY(!Find<QPushButton>(form.get(), "ButtonSettingApply")->isEnabled());

        Find<QLineEdit>(form.get(), "LELogin")->setText(" demo ");
        Find<QLineEdit>(form.get(), "LEPassword")->setText("demo");
        QVERIFY(Find<QPushButton>(form.get(), "ButtonSettingApply")->isEnabled());
        QTest::mouseClick(Find<QPushButton>(form.get(), "ButtonSettingApply"), Qt::LeftButton);
        QVERIFY(!Find<QPushButton>(form.get(), "ButtonSettingApply")->isEnabled());
        QCOMPARE(form->Zentik->Login, std::string("demo"));
        QVERIFY(form->Zentik->Connected);
        QVERIFY(form->Timer->isActive());
        QCOMPARE(form->TrayImageIndex(), 1);
        const std::string registry = ReadFile(FBox->File("registry.reg"));
        QVERIFY(registry.find("\"Login\"=\"demo\"") != std::string::npos);
        QVERIFY(registry.find("\"Password\"=hex:5a,44,50,31") != std::string::npos);
        // No keyring answers in the tests: the page says where the password went instead, and why.
        QCOMPARE(Find<QLabel>(form.get(), "LabelPasswordPlace")->text(),
                 QStringLiteral("Пароль хранится в файле: связка ключей недоступна"));
        QVERIFY(Find<QLabel>(form.get(), "LabelCabinetUnprotected")->isHidden()); // the demo's cabinet is loopback

        // Nothing changed: no save and no login.
        const int logins = Requests("/cgi-bin/aaa5");
        Find<QLineEdit>(form.get(), "LELogin")->setText("demox");
        Find<QLineEdit>(form.get(), "LELogin")->setText("demo");
        QTest::mouseClick(Find<QPushButton>(form.get(), "ButtonSettingApply"), Qt::LeftButton);
        QVERIFY(!Find<QPushButton>(form.get(), "ButtonSettingApply")->isEnabled());
        QCOMPARE(Requests("/cgi-bin/aaa5"), logins);
        QCOMPARE(ReadFile(FBox->File("registry.reg")), registry);

        // Cancel brings the values in force back.
        Find<QLineEdit>(form.get(), "LELogin")->setText("someone");
        QTest::mouseClick(Find<QPushButton>(form.get(), "ButtonSettingCancel"), Qt::LeftButton);
        QCOMPARE(Find<QLineEdit>(form.get(), "LELogin")->text(), QString("demo"));
        QVERIFY(!Find<QPushButton>(form.get(), "ButtonSettingCancel")->isEnabled());
        // A plain-http cabinet elsewhere than on this machine is said to be unprotected.
        const std::string cabinet = form->Zentik->HTTPNativeURL;
        form->Zentik->HTTPNativeURL = "http://cabinet.provider.example/cgi-bin/";
        Find<QLineEdit>(form.get(), "LELogin")->setText("someone");
        QTest::mouseClick(Find<QPushButton>(form.get(), "ButtonSettingCancel"), Qt::LeftButton);
        QVERIFY(!Find<QLabel>(form.get(), "LabelCabinetUnprotected")->isHidden());
        form->Zentik->HTTPNativeURL = cabinet;

        // A new web root takes effect only after a restart, and says so.
        Find<QLineEdit>(form.get(), "LEWEBRoot")->setText("http://elsewhere/zentik/");
        QTest::mouseClick(Find<QPushButton>(form.get(), "ButtonSettingApply"), Qt::LeftButton);
        QCOMPARE(Find<QLabel>(form.get(), "LabelWebRootChange")->text(),
                 QStringLiteral("После изменения WEBRoot обязательно перезапустите приложение!"));

        // Autorun follows its box.
        Find<QCheckBox>(form.get(), "CBAutoRun")->click();
        QTest::mouseClick(Find<QPushButton>(form.get(), "ButtonSettingApply"), Qt::LeftButton);
        QVERIFY(std::filesystem::exists(FBox->File("Zentik.desktop")));
        Find<QCheckBox>(form.get(), "CBAutoRun")->click();
        QTest::mouseClick(Find<QPushButton>(form.get(), "ButtonSettingApply"), Qt::LeftButton);
        QVERIFY(!std::filesystem::exists(FBox->File("Zentik.desktop")));
    }

    // The change is offered once connected and with all three fields filled.
    void changingThePasswordNeedsAConnection() {
        Store(Base() + "/zentik", "wrong");
        auto form = NewForm();
        form->FormCreate();
        QVERIFY(!form->Zentik->Connected);
        auto* button = Find<QPushButton>(form.get(), "ButtonChangePassword");
        Find<QLineEdit>(form.get(), "LEditChangePasswordOld")->setText("x");
        Find<QLineEdit>(form.get(), "LEditChangePasswordNew2")->setText("y");
        QVERIFY(!button->isEnabled());
        form->Zentik->Password = "demo";
        QVERIFY(form->Zentik->Connect());
        Find<QLineEdit>(form.get(), "LEditChangePasswordNew")->setText("y");
        QVERIFY(button->isEnabled());
        Find<QLineEdit>(form.get(), "LEditChangePasswordNew2")->clear();
        QVERIFY(!button->isEnabled());
    }

    // Qt Charts comes with the history charts' module when the sub-tab is first shown, not with the program. The
    // module stays loaded for the rest of the process: no other test of this program shows the history sub-tab.
    void theHistoryChartsAreBuiltAtTheSubTabsFirstShow() {
        Store(Base() + "/zentik", "demo");
        auto form = NewForm();
        form->FormCreate();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        form->PageControlMain->setCurrentWidget(form->TSInfo);
        QVERIFY(!form->TSHistory->ChartsBuilt() && form->TSHistory->Charts() == nullptr);
        QVERIFY(form->TSHistory->findChildren<QGraphicsView*>().isEmpty());
        form->PageControlInfo->setCurrentWidget(form->TSHistory);
        QVERIFY(form->TSHistory->Charts() != nullptr);
        QVERIFY(!form->TSHistory->findChildren<QGraphicsView*>().isEmpty());
        QVERIFY(form->TSHistory->ChartViewBalance->isVisible());
        QVERIFY(Log(*form).find("history charts") == std::string::npos);

        // Charts that cannot be made leave the program as it is, and the log says why.
        form.reset();
        auto without = NewForm();
        without->TSHistory->NewCharts = [](QWidget*, QString& error) -> THistoryCharts* {
            error = "no module here";
            return nullptr;
        };
        without->FormCreate();
        without->show();
        without->PageControlMain->setCurrentWidget(without->TSInfo);
        without->PageControlInfo->setCurrentWidget(without->TSHistory);
        without->PageControlInfo->setCurrentWidget(without->TSInformation);
        without->PageControlInfo->setCurrentWidget(without->TSHistory); // said once
        const std::string log = Log(*without);
        const std::string line = "ERROR The history charts could not be made: no module here";
        QVERIFY(log.find(line) != std::string::npos);
        QCOMPARE(log.find(line), log.rfind(line));
    }

    void theProgramSaysWhenItHasStartedAndEndsLikeExitOnSigterm() {
        // The real program, with its settings where it looks for them.
        const std::string config = FBox->File("config"), data = FBox->File("data");
        StoreForTheProgram(config, data, Base() + "/zentik/");
        // A service manager's notify socket: the program says READY=1 once the tray shows the account.
        const std::string notifyPath = FBox->File("notify");
        const TNotifyListener notify(notifyPath, 15);
        QVERIFY(notify.Bound());
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("NOTIFY_SOCKET", QString::fromStdString(notifyPath));
        env.insert("XDG_CONFIG_HOME", QString::fromStdString(config));
        env.insert("XDG_DATA_HOME", QString::fromStdString(data));
        env.insert("ZENTIK_PROGRAM_FOLDER", QString::fromStdString(FBox->File("zentik-program")));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.remove("XDG_RUNTIME_DIR"); // not the single-instance folder of a desktop session the tests run in
        program.setProcessEnvironment(env);
        // A reading stored by an earlier run: the next one goes to the store's journal, and the end to the file.
        {
            TDM earlier(FBox->File("zentik-program"));
            earlier.DataModuleCreate();
            QVERIFY(RecordBalance(earlier.ADODSBalanceHistory, 100234, Currency::FromUnits(1), {}, Now()));
            earlier.DataModuleDestroy();
        }
        program.start(ZENTIK_PATH, {});
        QVERIFY(program.waitForStarted());
        QCOMPARE(notify.Receive(), std::string("READY=1"));
        QVERIFY(Requests("/cgi-bin/user5") > 0); // after the login, the account was read
        auto log = [&] {
            for (const auto& entry : std::filesystem::directory_iterator(FBox->File("zentik-program")))
                if (entry.path().extension() == ".log")
                    return ReadFile(entry.path().string());
            return std::string();
        };
        QTRY_VERIFY_WITH_TIMEOUT(std::filesystem::exists(FBox->File("zentik-program")) &&
                                     log().find("Complete processing remote config") != std::string::npos,
                                 10000);
        QTest::qWait(300);
        program.terminate(); // SIGTERM
        QVERIFY(program.waitForFinished(10000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QVERIFY(log().find("End - Destroy") != std::string::npos);
        QVERIFY(std::filesystem::exists(FBox->File("zentik-program/DB/traffichistory.xml")));
        QVERIFY(!std::filesystem::exists(FBox->File("zentik-program/DB/journal"))); // folded into the files
        TDataTable balance(TDM::BalanceHistoryFields());
        balance.LoadFromFile(FBox->File("zentik-program/DB/balance.xml"));
        QCOMPARE(balance.RecordCount(), 2);
    }

    void theInformationPageShowsTheAccountAndRecordsTraffic() {
        Store(Base() + "/zentik", "demo");
        std::uint32_t now = 1'000'000;
        TScopedTickSource ticks([&now] { return now; });
        auto form = NewForm();
        form->FormCreate();
        now += 10'000;
        form->PageControlMain->setCurrentWidget(form->TSInfo); // showing the tab refreshes it
        QCOMPARE(Find<QLabel>(form.get(), "LabelFullName")->text(), QStringLiteral("Иванов Иван Петрович"));
        QCOMPARE(Find<QLabel>(form.get(), "LabelAccountNumber")->text(), QString("100234"));
        QCOMPARE(Find<QLabel>(form.get(), "LabelInternetStatus")->text(), QStringLiteral("Включен"));
        QCOMPARE(Find<QLabel>(form.get(), "LabelBlockType")->text(), QStringLiteral("Отсутствует"));
        QCOMPARE(Find<QLabel>(form.get(), "LabelBalance")->palette().color(QPalette::WindowText), QColor(0, 128, 0));
        QCOMPARE(Find<QTreeWidget>(form.get(), "TreeView")->topLevelItemCount(), 3);
        QTreeWidgetItem* internet = Find<QTreeWidget>(form.get(), "TreeView")->topLevelItem(0);
        QVERIFY(internet->text(0).startsWith(QStringLiteral("Тариф: Безлимитный 100 Мбит/с, Расчетный период: ")));
        // Longer than the page at its first size: cut with "…", whole in the tooltip, never past the edge.
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        QCOMPARE(internet->toolTip(0), internet->text(0));
        QVERIFY(Find<QTreeWidget>(form.get(), "TreeView")->fontMetrics().horizontalAdvance(internet->text(0)) >
                Find<QTreeWidget>(form.get(), "TreeView")->viewport()->width());
        QCOMPARE(Find<QTreeWidget>(form.get(), "TreeView")->horizontalScrollBar()->maximum(), 0);
        QCOMPARE(internet->childCount(), 4);
        QCOMPARE(internet->child(0)->text(0), QStringLiteral("Скачано в текущем учетном периоде"));
        QCOMPARE(internet->child(0)->childCount(), 2); // Internet and Local are both shown
        QCOMPARE(internet->child(3)->child(0)->child(0)->text(0), QStringLiteral("Логин: demo"));
        QCOMPARE(Find<QTreeWidget>(form.get(), "TreeView")->topLevelItem(1)->childCount(),
                 0); // a service without details

        // The first reading set the baseline; the demo's volume grows at each detail fetch.
        QCOMPARE(form->DM->ADODSTrafficHistory.RecordCount(), 0);
        QVERIFY(form->FAccount->Session().TrafficStart > 0);
        form->TSInformation->ActionServiceListShowExecute(); // the list is still fresh: nothing happens
        QCOMPARE(form->DM->ADODSTrafficHistory.RecordCount(), 0);
        now += 6'000;
        form->TSInformation->ActionServiceListShowExecute();
        QCOMPARE(form->DM->ADODSTrafficHistory.RecordCount(), 1);
        form->DM->ADODSTrafficHistory.First();
        QCOMPARE(form->DM->ADODSTrafficHistory.FieldByName("Count").AsFloat(), 3.5);
        QVERIFY(std::filesystem::exists(form->DM->FTrafficHistoryFileName));
        QVERIFY(QApplication::overrideCursor() == nullptr); // the wait cursor is gone
    }

    // A summary that cannot be read (the cabinet fails, forgot the session, or breaks off) leaves the page and the
    // tray with the last good figures, though the balance has moved meanwhile; the next good one shows it.
    // Every whole summary adds to the balance history when the balance moved; the forecast ends the tray's tooltip
    // and, when the money lasts fewer days than the settings say (or the balance is under their sum), one balloon a
    // day warns, over restarts too. Its click opens the card payment page.
    void aLowBalanceIsWarnedOnceADayAndItsClickOpensTheCardPayment() {
        Store(Base() + "/zentik", "demo");
        {
            TDM dm(ProgramDataFolder());
            dm.DataModuleCreate();
            const double today = std::floor(Now().Value);
            for (int d = 20; d >= 1; --d) // 500 a day down to the demo's 1 234,56 today: two days left
                QVERIFY(RecordBalance(dm.ADODSBalanceHistory, 100234, Currency::FromRaw(12345600 + 5000000LL * d),
                                      Currency{}, TDateTime{today - d + 0.01}));
            dm.DataModuleDestroy();
        }
        const QString warning = QStringLiteral("Zentik Низкий баланс|Хватит примерно на 2 дня (до ");
        auto warnings = [&] {
            int n = 0;
            for (const QString& balloon : FUi->Balloons)
                n += balloon.startsWith(warning);
            return n;
        };
        {
            auto form = NewForm();
            form->FormCreate();
            QCOMPARE(form->DM->ADODSBalanceHistory.RecordCount(), 21); // today's reading
            const QString forecast = Q(ForecastText(form->FAccount->Forecast(), form->FFormatSettings));
            QVERIFY2(forecast.startsWith(QStringLiteral("Хватит примерно на 2 дня (до ")), qPrintable(forecast));
            QVERIFY2(form->TrayToolTip().endsWith("\n" + forecast), qPrintable(form->TrayToolTip()));
            QCOMPARE(warnings(), 1);
            form->UpdateVisuals();
            form->TimerTimer();
            QCOMPARE(form->DM->ADODSBalanceHistory.RecordCount(), 21); // nothing moved: no row
            QCOMPARE(warnings(), 1);
            form->PageControlMain->setCurrentWidget(form->TSNews);
            form->FWTrayIconBalloonUserClick();
            QCOMPARE(form->PageControlMain->currentWidget(), form->TSInfo);
            QCOMPARE(form->PageControlInfo->currentWidget(), static_cast<QWidget*>(form->TSPayment));
            QVERIFY(form->isVisible());
        }
        {
            auto form = NewForm(); // a restart the same day: no second warning
            form->FormCreate();
            QCOMPARE(warnings(), 0);
        }
        (void)WriteFileAtomically(ProgramDataFolder() + "/low-balance-warned", "2000/01/01");
        {
            auto form = NewForm(); // another day, but the warning reaches nobody: it is not given yet
            FUi->NoticesSeen = false;
            form->FormCreate();
            QCOMPARE(warnings(), 1);
            FUi->NoticesSeen = true;
            form->UpdateVisuals();
            QCOMPARE(warnings(), 2);
            form->UpdateVisuals();
            QCOMPARE(warnings(), 2);
            // The click on the warning's notice opens the card payment page, whatever notice came since; another
            // notice's click, with no message waiting, opens nothing.
            form->FLowBalance->BalloonGone();
            form->PageControlMain->setCurrentWidget(form->TSNews);
            form->FWTrayIconBalloonUserClick(QStringLiteral("Обновление Zentik"));
            QCOMPARE(form->PageControlMain->currentWidget(), form->TSNews);
            form->FWTrayIconBalloonUserClick(TLowBalanceWarning::Title());
            QCOMPARE(form->PageControlInfo->currentWidget(), static_cast<QWidget*>(form->TSPayment));
        }

        // Days off, a sum set: the balance under it warns.
        {
            TRegistry registry(FBox->File("registry.reg"));
            QVERIFY(registry.OpenKey(kParametersKey, false));
            registry.WriteInteger("LowBalanceDays", 0);
            registry.WriteString("LowBalanceSum", "2000.00");
        }
        std::filesystem::remove(ProgramDataFolder() + "/low-balance-warned");
        auto form = NewForm();
        form->FormCreate();
        QCOMPARE(warnings(), 0);
        const auto money = [&](Currency c) { return Q(FormatCurrency(c, form->FFormatSettings, 2)); };
        const QString byTheSum = QStringLiteral("Zentik Низкий баланс|Баланс ") + money(Currency::FromRaw(12345600)) +
                                 QStringLiteral(" ниже ") + money(Currency::FromUnits(2000)) +
                                 QStringLiteral("\nКликните сюда, чтобы пополнить счет");
        QVERIFY2(FUi->Balloons.contains(byTheSum), qPrintable(FUi->Balloons.join('\n')));

        // The settings page shows and keeps both values.
        form->TSSetting->SettingsToControls();
        QCOMPARE(form->TSSetting->SpinLowBalanceDays->value(), 0);
        QCOMPARE(form->TSSetting->SpinLowBalanceDays->text(), QStringLiteral("не предупреждать"));
        form->TSSetting->SpinLowBalanceDays->setValue(5);
        form->TSSetting->LELowBalanceSum->setText(QStringLiteral("150,5"));
        form->TSSetting->ButtonSettingApplyClick();
        TRegistry registry(FBox->File("registry.reg"));
        QVERIFY(registry.OpenKey(kParametersKey, false));
        QCOMPARE(registry.TryReadInteger("LowBalanceDays").value_or(-1), 5);
        QCOMPARE(registry.ReadString("LowBalanceSum"), std::string("150.5"));
        form->TSSetting->LELowBalanceSum->clear();
        form->TSSetting->ButtonSettingApplyClick();
        TRegistry again(FBox->File("registry.reg"));
        QVERIFY(again.OpenKey(kParametersKey, false));
        QCOMPARE(again.ReadString("LowBalanceSum"), std::string());
    }

    void aFailedSummaryKeepsTheLastGoodFigures_data() {
        QTest::addColumn<QString>("fault");
        QTest::newRow("server error") << R"({"path":"/cgi-bin/user5","status":500,"count":1})";
        QTest::newRow("broken off") << R"({"path":"/cgi-bin/user5","drop":true,"count":1})";
    }
    void aFailedSummaryKeepsTheLastGoodFigures() {
        QFETCH(QString, fault);
        Store(Base() + "/zentik", "demo");
        std::uint32_t now = 1'000'000;
        TScopedTickSource ticks([&now] { return now; });
        auto form = NewForm();
        form->FormCreate();
        form->PageControlMain->setCurrentWidget(form->TSInfo);
        const char* names[] = {"LabelFullName", "LabelLogin",     "LabelAccountNumber", "LabelBalance",
                               "LabelCredit",   "LabelBlockType", "LabelInternetStatus"};
        auto panel = [&] {
            QStringList shown;
            for (const char* name : names) {
                auto* label = Find<QLabel>(form.get(), name);
                shown << label->text() + "|" + label->palette().color(QPalette::WindowText).name();
            }
            return shown;
        };
        const QStringList good = panel();
        QCOMPARE(good[0].section('|', 0, 0), QStringLiteral("Иванов Иван Петрович"));
        const QString tip = form->TrayToolTip();
        QVERIFY(tip.startsWith(QStringLiteral("Баланс: ")));
        QCOMPARE(form->TrayImageIndex(), 1);
        httplib::Client("127.0.0.1", FPort).Post("/control/balance", R"({"balance":"-12.50"})", "application/json");

        // Each reader in turn meets the failure with the session open and the summary due again.
        const std::function<void()> readers[] = {[&] { form->TSInformation->ActionUserReportShowExecute(); },
                                                 [&] { form->UpdateVisuals(); }};
        for (const auto& read : readers) {
            QVERIFY(form->Zentik->Connected || form->Zentik->Connect());
            now += 10'000;
            Fault(fault.toStdString());
            read();
            // The figures stay, said to be the last good ones with the time they were read.
            QCOMPARE(panel(), good);
            QVERIFY2(form->TrayToolTip().startsWith(QStringLiteral("Сервер провайдера не отвечает\nБаланс на ")),
                     qPrintable(form->TrayToolTip()));
            QVERIFY(form->TrayToolTip().contains(good[3].section('|', 0, 0)));
            QCOMPARE(form->TrayImageIndex(), 2);
            auto* age = Find<QLabel>(form.get(), "LabelDataAge");
            QVERIFY(age->isVisibleTo(form->TSInformation));
            QVERIFY2(age->text().startsWith(QStringLiteral("Данные на ")), qPrintable(age->text()));
            QVERIFY2(form->StatusPanel0->text().startsWith(QStringLiteral("Сервер провайдера не отвечает, данные на ")),
                     qPrintable(form->StatusPanel0->text()));
        }

        now += 10'000;
        form->TimerTimer();
        const QString balance = Find<QLabel>(form.get(), "LabelBalance")->text();
        QVERIFY(balance != good[3].section('|', 0, 0));
        QCOMPARE(Find<QLabel>(form.get(), "LabelBalance")->palette().color(QPalette::WindowText), QColor(Qt::red));
        QCOMPARE(form->TrayToolTip(), QStringLiteral("Баланс: ") + balance);
        QVERIFY(!Find<QLabel>(form.get(), "LabelDataAge")->isVisibleTo(form->TSInformation));
    }

    // The cabinet forgets every session (a restart, its own time-out) and answers the old key with its login form:
    // the next tick notes the loss once, logs in again, and the figures never leave the window.
    void aForgottenSessionIsOpenedAgainByTheNextTick() {
        Store(Base() + "/zentik", "demo");
        std::uint32_t now = 1'000'000;
        TScopedTickSource ticks([&now] { return now; });
        auto form = NewForm();
        form->FormCreate();
        now += 10'000;
        form->TimerTimer();
        const QString tip = form->TrayToolTip();
        QVERIFY(tip.startsWith(QStringLiteral("Баланс: ")));
        const QString balance = Find<QLabel>(form.get(), "LabelBalance")->text();
        QVERIFY(!balance.isEmpty());
        const int logins = Requests("/cgi-bin/aaa5");
        httplib::Client("127.0.0.1", FPort).Post("/control/forget-sessions", "{}", "application/json");
        for (int tick = 0; tick < 3; ++tick) {
            now += 10'000;
            form->TimerTimer();
            QVERIFY(form->Zentik->Connected);
            QCOMPARE(form->TrayToolTip(), tip);
            QCOMPARE(form->TrayImageIndex(), 1);
            QCOMPARE(Find<QLabel>(form.get(), "LabelBalance")->text(), balance);
        }
        QCOMPARE(Requests("/cgi-bin/aaa5"), logins + 1);
        const std::string log = Log(*form);
        int lost = 0;
        for (std::size_t at = log.find("Session lost"); at != std::string::npos; at = log.find("Session lost", at + 1))
            ++lost;
        QCOMPARE(lost, 1);
        QVERIFY2(log.find("StrToInt") == std::string::npos, log.c_str());
    }

    void aVolumeThatIsNoNumberEndsTheRefreshWithTheCursorBack() {
        // A cabinet of the test's own whose second traffic class has no number for its volume.
        TTestCabinet cabinet;
        ServeConfig(cabinet);
        cabinet.Start();
        auto account = cabinet.Account();
        account.Pages["user_services_list"] =
            "<TABLE><TR><TD>1</TD><TD></TD><TD>Internet cmd=service_info&amp;id=7</TD><TD>Tariff A</TD>"
            "<TD>Mon Jan 5 00:00:00 2009 - Sat Jan 31 23:59:59 2009</TD><TD>450</TD><TD>12</TD></TR></TABLE>";
        account.Pages["service_info"] =
            "<HTML><BODY>\r\n<TABLE><TR><TD>Internet</TD><TD>1234.567</TD></TR><TR><TD>Local</TD><TD>n/a</TD></TR>"
            "</TABLE>M_IP_GROUPS<TABLE></TABLE>M_BORDERS<TABLE></TABLE>M_PREPAID<TABLE></TABLE>";
        cabinet.SetAccount(account);
        StoreFor(cabinet);
        std::uint32_t now = 1'000'000;
        TScopedTickSource ticks([&now] { return now; });
        auto form = NewForm();
        form->FormCreate();
        QVERIFY(form->Zentik->Connected);
        now += 10'000; // the service list is due again

        QVERIFY_THROWS_EXCEPTION(EConvertError, form->TSInformation->ActionInfoShowExecute());
        QVERIFY(QApplication::overrideCursor() == nullptr);
        QCOMPARE(Find<QTreeWidget>(form.get(), "TreeView")->topLevelItemCount(), 1); // the nodes so far stay
        QTreeWidgetItem* downloaded = Find<QTreeWidget>(form.get(), "TreeView")->topLevelItem(0)->child(0);
        QCOMPARE(downloaded->childCount(), 1); // Internet, then the failure
        QCOMPARE(downloaded->child(0)->text(0).left(9), QStringLiteral("Internet:"));

        // Through the event loop it reaches the application's handler, which logs it with the stage.
        TZentikApplication* app = static_cast<TZentikApplication*>(QCoreApplication::instance());
        auto previous = app->OnException;
        std::string caught;
        app->OnException = [&](const std::string& message) { caught = message; };
        now += 10'000;
        QTimer::singleShot(0, form.get(), [&] { form->TSInformation->ActionInfoShowExecute(); });
        QTRY_VERIFY(!caught.empty());
        app->OnException = previous;
        QVERIFY(QApplication::overrideCursor() == nullptr);
    }

    void theMessageCheckAnnouncesNewMessages() {
        Store(Base() + "/zentik", "demo");
        auto form = NewForm();
        form->FormCreate();
        QVERIFY(form->TimerCheckMessage->isActive());
        form->TSMessages->ActionCheckMessageExecute(); // the demo's two messages, asked for since 30 December 1899
        QVERIFY(form->FAccount->NewMessage());
        QCOMPARE(form->DM->ADODSMessages.RecordCount(), 2);
        QVERIFY(std::filesystem::exists(form->DM->FMessagesFileName));
        QCOMPARE(FUi->Balloons.last(), QStringLiteral("Zentik Новое сообщение!|Кликните сюда для прочтения"));
        form->UpdateVisuals();
        QCOMPARE(form->TrayImageIndex(), 3);
        QVERIFY(form->TrayToolTip().startsWith(QStringLiteral("Новое сообщение!\nБаланс: ")));
        form->FWTrayIconBalloonUserClick();
        QCOMPARE(form->PageControlMain->currentWidget(), form->TSMessages);

        // Without balloons the icon says it; the flag stays until a message is read, so the balloon comes again.
        form->FConfig.ShowBalloonHint = false;
        form->FAccount->SetNewMessage(false);
        form->UpdateVisuals();
        QCOMPARE(form->TrayImageIndex(), 1);
        form->FAccount->SetNewMessage(true);
        const int balloons = FUi->Balloons.size();
        form->TSMessages->ActionCheckMessageExecute();
        QCOMPARE(FUi->Balloons.size(), balloons);
        QCOMPARE(form->TrayImageIndex(), 3);
        QCOMPARE(form->DM->ADODSMessages.RecordCount(), 2);
    }

    void aNewerVersionIsOfferedAndHandedToTheUpdater() {
        StopProvider();
        StartProvider({"--last-version", "9.9.9.9"});
        Store(Base() + "/zentik", "demo");

        // Declined: the program starts as usual, and the check logs what it would fetch.
        auto declined = NewForm();
        FUi->Answer = false;
        declined->FormCreate();
        QCOMPARE(declined->Stage(), std::string("Complete TFormMain.Create"));
        QVERIFY(FStarted.empty());
        QVERIFY(!declined->Ended());
        const std::string log = Log(*declined);
        QVERIFY(log.find("CheckUpdates : ") != std::string::npos);
        QVERIFY(log.find("SourceFileList : \r\n" + Base() + "/zentik/ZentikSetup\r\n") != std::string::npos);
        // The updater beside the program; the update into the folder of logs and DB/ (here the program's own).
        QVERIFY(log.find("DestFileList : \r\n" + ProgramDataFolder() + "/ZentikSetup\r\n") != std::string::npos);
        declined.reset(); // its echo port free again

        // Accepted: the updater gets the files and this process to wait for, and the program ends normally.
        auto accepted = NewForm();
        accepted->FormCreate();
        QCOMPARE(FUi->Messages.size(), 0);
        QCOMPARE(FStarted.size(), std::size_t{1});
        QCOMPARE(FStarted[0].first, FBox->File("install") + "/updater");
        const std::string dest = ProgramDataFolder() + "/ZentikSetup";
        QCOMPARE(FStarted[0].second,
                 (std::vector<std::string>{Base() + "/zentik/ZentikSetup", dest, "/exec", dest, "/version", "9.9.9.9",
                                           "/wait", std::to_string(::getpid())}));
        QVERIFY(accepted->Ended());
        QVERIFY(Log(*accepted).find("End - Destroy") != std::string::npos);
        accepted.reset();

        // An updater that cannot be started leaves the program running, and says why in the log.
        FStartSucceeds = false;
        auto stays = NewForm();
        stays->FormCreate();
        QCOMPARE(FStarted.size(), std::size_t{2});
        QVERIFY(!stays->Ended());
        QCOMPARE(stays->Stage(), std::string("Complete TFormMain.Create"));
        QVERIFY(Log(*stays).find("ERROR The updater " + FInstallFolder + "/updater could not be started") !=
                std::string::npos);
    }

    // A provider's text in a box (a version, an error) is shown as it stands, never read as markup with live links.
    void boxesShowTheirTextAsItStands() {
        TDesktopUserInterface ui(nullptr, nullptr, nullptr);
        const QString text = QStringLiteral("<h1 style=\"color:red\">9.9.9.9</h1><a href=\"http://x.example\">x</a>");
        QList<Qt::TextFormat> formats;
        QStringList shown;
        auto inspectNextBox = [&] {
            QTimer::singleShot(0, [&] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                QVERIFY(box);
                formats << box->textFormat();
                shown << box->text();
                box->done(0);
            });
        };
        inspectNextBox();
        ui.ShowMessage(text, QStringLiteral("Ошибка"), true);
        inspectNextBox();
        (void)ui.Confirm(text, QStringLiteral("Обновление"));
        QCOMPARE(formats, (QList<Qt::TextFormat>{Qt::PlainText, Qt::PlainText}));
        QCOMPARE(shown, (QStringList{text, text}));
    }

    // An installed package (a folder this user cannot write) is upgraded by the package manager: one balloon per
    // announced version, and nothing downloaded, installed aside or started.
    void anInstalledPackageIsToldOfANewVersionOncePerVersion() {
        StopProvider();
        StartProvider({"--last-version", "9.9.9.9"});
        Store(Base() + "/zentik", "demo");
        std::ofstream(FBox->File("a-file")) << "not a folder";
        FInstallFolder = FBox->File("a-file") + "/zentik"; // can be neither written nor made
        const QString balloon = QStringLiteral(
            "Обновление Zentik|Доступна новая версия Zentik 9.9.9.9. Установите её через менеджер пакетов.");
        for (int start = 0; start < 2; ++start) {
            auto form = NewForm();
            form->FormCreate();
            QCOMPARE(form->Stage(), std::string("Complete TFormMain.Create"));
            QVERIFY(FStarted.empty());
            QVERIFY(FUi->Confirms.isEmpty());
            QCOMPARE(FUi->Balloons.count(balloon), start == 0 ? 1 : 0);
            QVERIFY(Log(*form).find("SourceFileList") == std::string::npos);
        }
        StopProvider();
        StartProvider({"--last-version", "9.9.9.10"});
        Store(Base() + "/zentik", "demo");
        FInstallFolder = FBox->File("a-file") + "/zentik";
        std::ofstream(FBox->File("a-file")) << "not a folder";
        std::filesystem::create_directories(ProgramDataFolder());
        (void)WriteFileAtomically(ProgramDataFolder() + "/update-announced", "9.9.9.9");
        auto form = NewForm();
        form->FormCreate();
        QVERIFY(FUi->Balloons.contains(QStringLiteral(
            "Обновление Zentik|Доступна новая версия Zentik 9.9.9.10. Установите её через менеджер пакетов.")));
    }

    void theUpdateAskedWithTheAnnouncedVersion() {
        StopProvider();
        StartProvider({"--last-version", "1.0.0.0"}); // this program's own: nothing
        Store(Base() + "/zentik", "demo");
        auto form = NewForm();
        form->FormCreate();
        QVERIFY(FStarted.empty());
        QVERIFY(Log(*form).find("CheckUpdates") == std::string::npos);

        // The question names the version, and a secure web root stays secure.
        form->FConfig.LastVersion = "9.9.9.9";
        form->FSettings.WEBRoot = "https://provider.example/zentik/";
        FUi->Answer = false;
        std::vector<std::string> sources, dests;
        form->AppUpdaterUpdatesCheck(sources, dests);
        QCOMPARE(sources, std::vector<std::string>{"https://provider.example/zentik/ZentikSetup"});
        bool perform = true;
        form->AppUpdaterUpdatesAvailable(perform);
        QVERIFY(!perform);
        QCOMPARE(FUi->Confirms.last(),
                 QStringLiteral("Обновление|Доступно новое обновление Zentik 9.9.9.9\r\nУстановить сейчас?"));
    }

    void aSecondStartRaisesTheFirst() {
        const std::string folder = FBox->File("run");
        QVERIFY(std::filesystem::create_directory(folder));
        int raised = 0;
        {
            TInstanceClaim first, second;
            QVERIFY(CheckSingleInstance(
                "Zentik", [&] { ++raised; }, first, folder));
            QVERIFY(!CheckSingleInstance(
                "Zentik", [] {}, second, folder));
            QTRY_COMPARE(raised, 1);
        }
        // Once the first has ended, a socket it left behind (it did not end cleanly) does not stop the next.
        {
            QLocalServer left;
            QVERIFY(left.listen(QString::fromStdString(folder + "/Zentik")));
            TInstanceClaim next, after;
            QVERIFY(CheckSingleInstance(
                "Zentik", [] {}, next, folder));
            QVERIFY(!CheckSingleInstance(
                "Zentik", [] {}, after, folder));
        }
        // Without a private folder for the lock (a read-only home, no runtime folder), the socket alone guards.
        {
            TInstanceClaim first, second, third;
            QVERIFY(CheckSingleInstance("ZentikTest", [&] { ++raised; }, first, {}));
            QVERIFY(!CheckSingleInstance("ZentikTest", [] {}, second, {}));
            QTRY_COMPARE(raised, 2);
            // A lock file that cannot be made (a folder that is not one) falls back to the same guard.
            QVERIFY(!CheckSingleInstance(
                "ZentikTest", [] {}, third, FBox->File("no-such-folder")));
        }
    }

    // The lock and the socket are out of other users' reach: in $XDG_RUNTIME_DIR when it is this user's own and
    // private, else in a private folder of the user's data folder.
    void theSingleInstanceFolderIsTheUsersAlone_data() {
        QTest::addColumn<QString>("runtime"); // how $XDG_RUNTIME_DIR is: unset, own, open to all, another user's
        QTest::addColumn<bool>("used");
        QTest::newRow("own") << "own" << true;
        QTest::newRow("unset") << "unset" << false;
        QTest::newRow("open to all") << "open" << false;
        QTest::newRow("another user's") << "other" << false;
    }
    void theSingleInstanceFolderIsTheUsersAlone() {
        QFETCH(QString, runtime);
        QFETCH(bool, used);
        if (runtime == "other" && ::geteuid() != 0)
            QSKIP("needs root to give a folder to another user");
        const std::string run = FBox->File("run"), data = FBox->File("data");
        QVERIFY(std::filesystem::create_directory(run));
        ::chmod(run.c_str(), runtime == "open" ? 01777 : 0700);
        if (runtime == "other")
            QVERIFY(::chown(run.c_str(), kUnprivilegedId, kUnprivilegedId) == 0);
        TScopedEnv runtimeDir("XDG_RUNTIME_DIR", runtime == "unset" ? std::nullopt : std::optional(run));
        TScopedEnv dataHome("XDG_DATA_HOME", data);
        // The user's own folder, left open by someone: taken back.
        std::filesystem::create_directories(data + "/zentik/run");
        ::chmod((data + "/zentik/run").c_str(), 0755);

        const std::string folder = InstanceFolder();
        QCOMPARE(folder, used ? run : data + "/zentik/run");
        struct stat st {};
        QVERIFY(::lstat(folder.c_str(), &st) == 0);
        QCOMPARE(st.st_uid, ::geteuid());
        if (!used)
            QCOMPARE(st.st_mode & 0777, 0700u);
        TInstanceClaim claim;
        QVERIFY(CheckSingleInstance(
            "Zentik", [] {}, claim, folder));
        QVERIFY(std::filesystem::is_socket(folder + "/Zentik"));
    }

    // Three starts of the real program at once: one runs and logs in, the others show their box until SIGTERM ends it.
    // The real program under a clock a month ahead (libfaketime: the wall clock moved, the monotonic one not): the log
    // an earlier start wrote seconds before is among the newest and stays; its figures come, dated by that clock.
    void aClockAMonthAheadRemovesNoRecentLog() {
        if (!std::filesystem::exists(kFakeTime))
            QSKIP("libfaketime is not installed");
        const std::string program = FBox->File("zentik-program");
        std::filesystem::create_directories(program);
        const std::string earlier = program + "/zentik20261218_0959.log";
        std::ofstream(earlier) << "18.12.2026 09:59:58.000 End - Destroy\r\n";
        // Written a minute ago by the real clock.
        std::filesystem::last_write_time(earlier,
                                         std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1));
        QProcess zentik;
        zentik.setProcessEnvironment(FakeTimeEnvironment("FAKETIME", "+30d"));
        zentik.start(ZENTIK_PATH, {});
        QVERIFY(zentik.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(Requests("cmd=user_reports") > 0 || Requests("/cgi-bin/aaa5") > 0, 20000);
        auto newLog = [&] {
            for (const auto& entry : std::filesystem::directory_iterator(program))
                if (entry.path().filename().string().rfind("zentik", 0) == 0 && entry.path() != earlier &&
                    entry.path().extension() == ".log")
                    return entry.path().string();
            return std::string();
        };
        QTRY_VERIFY_WITH_TIMEOUT(!newLog().empty(), 20000);
        zentik.terminate();
        QVERIFY(zentik.waitForFinished(10000));
        QVERIFY2(std::filesystem::exists(earlier), ReadFile(newLog()).c_str());
        QVERIFY(ReadFile(newLog()).find("Removed the event log") == std::string::npos);
    }

    // A resume where logind is not heard (no system bus here): the wall clock jumps eight hours, the monotonic one does
    // not, and within the clock check's half minute the program reads at once.
    void aResumeSeenByTheClocksReadsAtOnce() {
        if (!std::filesystem::exists(kFakeTime))
            QSKIP("libfaketime is not installed");
        if (qEnvironmentVariableIsSet("LC_ALL"))
            QSKIP("the clocks are the same in every locale: this half minute is spent once, in the plain run");
        const std::string program = FBox->File("zentik-program"), clock = FBox->File("clock");
        std::ofstream(clock) << "+0\n";
        QProcessEnvironment env = FakeTimeEnvironment("FAKETIME_TIMESTAMP_FILE", QString::fromStdString(clock));
        env.insert("DBUS_SYSTEM_BUS_ADDRESS", QString::fromStdString("unix:path=" + FBox->File("no-system-bus")));
        QProcess zentik;
        zentik.setProcessEnvironment(env);
        zentik.start(ZENTIK_PATH, {});
        QVERIFY(zentik.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(Requests("cmd=user_reports") > 0, 20000);
        auto log = [&] {
            for (const auto& entry : std::filesystem::directory_iterator(program))
                if (entry.path().extension() == ".log")
                    return ReadFile(entry.path().string());
            return std::string();
        };
        QTest::qWait(1000); // start-up done: the clocks' first look is behind
        const int heartbeats = Requests("cmd=user_info");
        std::ofstream(clock, std::ios::trunc) << "+8h\n";
        QTRY_VERIFY_WITH_TIMEOUT(log().find("The system woke: reading the account at once") != std::string::npos,
                                 45000);
        QTRY_VERIFY_WITH_TIMEOUT(Requests("cmd=user_info") > heartbeats, 10000);
        zentik.terminate();
        QVERIFY(zentik.waitForFinished(10000));
    }

    void startsAtOnceLeaveOneRunningAndTheBoxEndsOnSigterm() {
        const QProcessEnvironment env = ProgramEnvironment();
        std::vector<std::unique_ptr<QProcess>> programs;
        for (int i = 0; i < 3; ++i) {
            programs.push_back(std::make_unique<QProcess>());
            programs.back()->setProcessEnvironment(env);
        }
        for (auto& program : programs)
            program->start(ZENTIK_PATH, {});
        for (auto& program : programs)
            QVERIFY(program->waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(Requests("/cgi-bin/aaa5") > 0, 15000);
        // Each has come as far as taking SIGTERM itself; the others then show their box or are on their way to it.
        const auto catchesSigterm = [](qint64 pid) {
            std::ifstream status("/proc/" + std::to_string(pid) + "/status");
            for (std::string line; std::getline(status, line);)
                if (line.rfind("SigCgt:", 0) == 0)
                    return ((std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1) != 0;
            return false;
        };
        for (auto& program : programs)
            QTRY_VERIFY_WITH_TIMEOUT(catchesSigterm(program->processId()), 15000);
        QStringList ends;
        for (auto& program : programs) {
            QCOMPARE(program->state(), QProcess::Running); // the others wait in their box
            program->terminate();
        }
        for (auto& program : programs) {
            QVERIFY(program->waitForFinished(10000));
            QCOMPARE(program->exitStatus(), QProcess::NormalExit);
            ends << QString::number(program->exitCode());
        }
        QCOMPARE(Requests("/cgi-bin/aaa5"), 1); // all have ended: one start-up, one login
        ends.sort();
        QCOMPARE(ends, (QStringList{"0", "1", "1"})); // the one that ran, then the two boxes
    }

private:
    // The environment of the real program with its settings, data, runtime and program folders in the sandbox (the
    // program folder is zentik-program), storing the demo subscriber for it first.
    QProcessEnvironment ProgramEnvironment() {
        const std::string config = FBox->File("config"), data = FBox->File("data"), run = FBox->File("run");
        StoreForTheProgram(config, data, Base() + "/zentik/");
        std::filesystem::create_directories(run);
        ::chmod(run.c_str(), 0700);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", QString::fromStdString(config));
        env.insert("XDG_DATA_HOME", QString::fromStdString(data));
        env.insert("XDG_RUNTIME_DIR", QString::fromStdString(run));
        env.insert("ZENTIK_PROGRAM_FOLDER", QString::fromStdString(FBox->File("zentik-program")));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        return env;
    }
    // The same under libfaketime: the wall clock as `clock` sets it, the monotonic clock and files' times real.
    static constexpr const char* kFakeTime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
    QProcessEnvironment FakeTimeEnvironment(const char* clock, const QString& value) {
        QProcessEnvironment env = ProgramEnvironment();
        env.insert("LD_PRELOAD", kFakeTime);
        env.insert(clock, value);
        env.insert("FAKETIME_DONT_FAKE_MONOTONIC", "1");
        env.insert("FAKETIME_NO_CACHE", "1");
        env.insert("NO_FAKE_STAT", "1"); // files keep the times the kernel gave them, as when a clock jumps
        return env;
    }
};

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TZentikApplication app(argc, argv);
    FormMainTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "FormMainTest.moc"
