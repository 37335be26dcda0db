// The update wizard, offscreen: its states, downloads from a server of the test's own, the signature check and the
// installation into a temporary folder.
#include <QRegularExpression>
#include <QTest>

#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "TestCabinet.h"
#include "TestPki.h"
#include "TestProcess.h"
#include "TestSandbox.h"
#include "core/selfupdate/CodeSignature.h"
#include "updater/UFrmMAJ.h"

using namespace zentik;
using namespace zentik::test;

// A process running the program at `path`, or 0.
pid_t RunningProgram(const std::string& path) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code ignored;
        if (std::filesystem::read_symlink(entry.path() / "exe", ignored).string() == path)
            return static_cast<pid_t>(std::stoi(name));
    }
    return 0;
}

class UpdaterWizardTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TSandbox> FBox;
    std::unique_ptr<TScopedEnv> FTrust;
    httplib::Server FServer;
    std::thread FThread;
    int FPort = 0;
    std::string FSigned, FUnsigned;
    QStringList FAnswers; // "yes"/"no" for the confirmations, in order
    QStringList FAsked;
    std::vector<std::pair<std::string, std::vector<std::string>>> FStarted;

    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(FPort) + path; }
    std::unique_ptr<TFrmMAJ> Wizard(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "updater");
        TFrmMAJOptions options;
        options.TempFolder = FBox->File("updater");
        options.PauseMs = 0;
        options.WaitMs = 300;
        options.Confirm = [this](const QString& text) {
            FAsked << text;
            return !FAnswers.isEmpty() && FAnswers.takeFirst() == "yes";
        };
        options.StartProgram = [this](const std::string& program, const std::vector<std::string>& args) {
            FStarted.emplace_back(program, args);
        };
        auto wizard = std::make_unique<TFrmMAJ>(arguments, options);
        wizard->show();
        return wizard;
    }
    std::string Dest(const std::string& name) const { return FBox->File("install/" + name); }

private slots:
    void initTestCase() {
        FServer.Get("/ZentikSetup", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(FSigned, "application/octet-stream");
        });
        FServer.Get("/Unsigned", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(FUnsigned, "application/octet-stream");
        });
        FServer.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(100000, "application/octet-stream",
                                     [](size_t offset, size_t, httplib::DataSink& sink) {
                                         std::this_thread::sleep_for(std::chrono::milliseconds(30));
                                         const std::string chunk(std::min<size_t>(10000, 100000 - offset), 's');
                                         return sink.write(chunk.data(), chunk.size());
                                     });
        });
        FServer.Get("/endless", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink& sink) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                return sink.write("xxxx", 4);
            });
        });
        FPort = FServer.bind_to_any_port("127.0.0.1");
        FThread = std::thread([this] { FServer.listen_after_bind(); });
        WaitUntilRunning(FServer);
    }
    void cleanupTestCase() {
        FServer.stop();
        FThread.join();
    }
    void init() {
        FBox = std::make_unique<TSandbox>();
        std::filesystem::create_directories(FBox->File("updater"));
        const TPemPair ca = MakeCa("Zentik Test Root");
        const TPemPair signer = MakeCodeSigningCert(ca, "Provider");
        FTrust = std::make_unique<TScopedEnv>("SSL_CERT_FILE", WriteTextFile(FBox->File("ca.pem"), ca.CertPem));
        FUnsigned = std::string(300000, 'p');
        FSigned = SignCodeBytes(FUnsigned, signer.CertPem, signer.KeyPem);
        FAnswers.clear();
        FAsked.clear();
        FStarted.clear();
    }
    void cleanup() {
        FTrust.reset();
        FBox.reset();
    }

    void withoutSourcesThereIsNothingToDo_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("no arguments") << QStringList{};
        QTest::newRow("only a wait") << QStringList{"/wait", "123"};
        QTest::newRow("only an exec") << QStringList{"/exec", "/x"};
    }
    void withoutSourcesThereIsNothingToDo() {
        QFETCH(QStringList, arguments);
        std::vector<std::string> list;
        for (const QString& a : arguments)
            list.push_back(a.toStdString());
        auto wizard = Wizard(list);
        QCOMPARE(wizard->FState, Nothing);
        QCOMPARE(wizard->LblTopInfo->text(), QStringLiteral("  Не знаю что делать"));
        QCOMPARE(wizard->BtnNext->text(), QStringLiteral("Закрыть"));
        QVERIFY(!wizard->BtnCancel->isEnabled());
        QTest::mouseClick(wizard->BtnNext, Qt::LeftButton);
        QVERIFY(!wizard->isVisible());
        QVERIFY(FStarted.empty());
    }

    void downloadsChecksInstallsAndStartsTheNewProgram() {
        const std::string dest = Dest("ZentikSetup");
        auto wizard = Wizard({Url("/ZentikSetup"), dest, "/exec", dest, "/wait", "0"});
        QCOMPARE(wizard->FState, NeedDownload);
        QCOMPARE(wizard->LblInfo->text(),
                 QStringLiteral("Сейчас будет скачано обновление \r\nНажмите Далее для продолжения."));
        const std::string temp = FBox->File("updater/File") + [&] {
            char hex[9];
            std::snprintf(hex, sizeof hex, "%08X", URLHash(Url("/ZentikSetup")));
            return std::string(hex);
        }() + ".tmp";
        QCOMPARE(wizard->FSourceFiles, std::vector<std::string>{temp});

        QTest::mouseClick(wizard->BtnNext, Qt::LeftButton);
        QCOMPARE(wizard->FState, Downloading);
        QVERIFY(wizard->FDownloading);
        QVERIFY(!wizard->BtnNext->isEnabled() && wizard->BtnCancel->isEnabled());
        QTRY_COMPARE(wizard->FState, ReadyToInstall);
        QTRY_VERIFY(!wizard->FDownloading);
        QVERIFY(std::filesystem::exists(temp));

        QTest::mouseClick(wizard->BtnNext, Qt::LeftButton);
        QCOMPARE(wizard->FState, Completed);
        QCOMPARE(wizard->BtnNext->text(), QStringLiteral("Готово"));
        QCOMPARE(ReadFile(dest), FSigned);
        QVERIFY(std::filesystem::status(dest).permissions() == std::filesystem::perms(0755));
        QTest::mouseClick(wizard->BtnNext, Qt::LeftButton);
        QVERIFY(!wizard->isVisible());
        QCOMPARE(FStarted.size(), std::size_t{1});
        QCOMPARE(FStarted[0].first, dest);
        QCOMPARE(FStarted[0].second, std::vector<std::string>{"/updated"});
        QVERIFY(!std::filesystem::exists(temp)); // the temporary file goes with the window
    }

    void progressNamesTheFileAndItsShare() {
        auto wizard = Wizard({Url("/slow"), Dest("ZentikSetup")});
        QTest::mouseClick(wizard->BtnNext, Qt::LeftButton);
        QCOMPARE(wizard->LblInfo2->text(), QStringLiteral("Инициализация скачивания ..."));
        const QRegularExpression text(
            QStringLiteral("^Downloading file \\(1 of 1\\)\r\n") +
            QRegularExpression::escape(QString::fromStdString(Url("/slow"))) + QStringLiteral(" \\([1-9][0-9]?") +
            QRegularExpression::escape(QLocale::system().decimalPoint()) + QStringLiteral("[0-9]%\\)$"));
        QTRY_VERIFY2(text.match(wizard->LblInfo2->text()).hasMatch(), qPrintable(wizard->LblInfo2->text()));
        QCOMPARE(wizard->PB->maximum(), 1000);
        QVERIFY(wizard->PB->value() > 0);
        QCOMPARE(wizard->PB2->maximum(), 1); // one address: 0 to 1, at 0 until done
        QCOMPARE(wizard->PB2->value(), 0);
        QTRY_COMPARE(wizard->FState, ReadyToInstall);
        QVERIFY(wizard->LblInfo2->text().isEmpty());
    }

    void aDownloadedProgramWithoutAGoodSignatureIsNotInstalled() {
        const std::string dest = Dest("ZentikSetup");
        auto wizard = Wizard({Url("/Unsigned"), dest, "/exec", dest});
        QTest::mouseClick(wizard->BtnNext, Qt::LeftButton);
        QTRY_COMPARE(wizard->FState, ReadyToInstall);
        QTest::mouseClick(wizard->BtnNext, Qt::LeftButton);
        QCOMPARE(wizard->FState, Cancelled);
        QVERIFY(wizard->LblInfo2->text().startsWith(QStringLiteral("Error info: the code signature of \"")));
        QVERIFY(!std::filesystem::exists(dest)); // nothing copied
        QTest::mouseClick(wizard->BtnNext, Qt::LeftButton);
        QVERIFY(FStarted.empty()); // and nothing started
    }

    void localSourcesInstallWithoutDownloadingAndFailuresNameTheSource() {
        WriteTextFile(FBox->File("a.txt"), "A");
        auto wizard = Wizard({FBox->File("a.txt"), Dest("sub/a.txt")});
        QCOMPARE(wizard->FState, ReadyToInstall);
        QTest::mouseClick(wizard->BtnNext, Qt::LeftButton);
        QCOMPARE(wizard->FState, Completed);
        QCOMPARE(ReadFile(Dest("sub/a.txt")), std::string("A"));

        // An https address is a path to copy, and fails as one; files copied before stay.
        WriteTextFile(FBox->File("b.txt"), "B");
        auto failing = Wizard({FBox->File("b.txt"), Dest("b.txt"), "https://p.example/x", Dest("x")});
        QCOMPARE(failing->FState, ReadyToInstall);
        QTest::mouseClick(failing->BtnNext, Qt::LeftButton);
        QCOMPARE(failing->FState, Cancelled);
        QCOMPARE(failing->LblInfo2->text(), QStringLiteral("Error info: file \"https://p.example/x\" not exist."));
        QVERIFY(failing->LblInfo2->isVisible());
        QCOMPARE(ReadFile(Dest("b.txt")), std::string("B"));
    }

    void aFailedDownloadCancels() {
        auto wizard = Wizard({Url("/missing"), Dest("x")});
        QTest::mouseClick(wizard->BtnNext, Qt::LeftButton);
        QTRY_COMPARE(wizard->FState, Cancelled);
        QCOMPARE(wizard->LblInfo2->text(), QStringLiteral("Error info: impossible download a file \"") +
                                               QString::fromStdString(Url("/missing")) + "\".");
        QCOMPARE(wizard->LblTopInfo->text(), QStringLiteral("  Ошибка"));
    }

    void closingAsksAndCancelsOnlyOnYes() {
        auto wizard = Wizard({Url("/endless"), Dest("x"), "/exec", Dest("x")});
        FAnswers << "no";
        wizard->close(); // refused outside the final states
        QCOMPARE(FAsked, QStringList{"Exit from updater?"});
        QVERIFY(wizard->isVisible());
        QCOMPARE(wizard->FState, NeedDownload);

        QTest::mouseClick(wizard->BtnNext, Qt::LeftButton);
        QTRY_VERIFY(wizard->LblInfo2->text().startsWith("Downloading file (1 of 1)"));
        FAnswers << "yes";
        wizard->close();
        QCOMPARE(wizard->FState, Cancelled);
        QVERIFY(wizard->isVisible()); // the window stays; "Закрыть" ends it
        QTRY_VERIFY(!wizard->FDownloading);
        QCOMPARE(wizard->LblInfo2->text(), QStringLiteral("Error info: impossible download a file \"") +
                                               QString::fromStdString(Url("/endless")) + "\".");
        QTest::mouseClick(wizard->BtnNext, Qt::LeftButton);
        QVERIFY(!wizard->isVisible());
        QVERIFY(FStarted.empty());
    }

    void theDemosSetupProgramInstallsTheNextVersionWhichStartsAndATamperedOneIsRefused() {
        // The demo provider serves the build's signed setup program (the build's programs as the next version), its
        // root is the demo's, and it announces that version, so the new zentik does not offer it again.
        const std::string setupFolder = std::filesystem::path(ZENTIK_DEMO_SETUP).parent_path().string();
        std::string next = ReadFile(setupFolder + "/next-version.txt");
        next.erase(next.find_last_not_of("\n") + 1);
        for (const bool tampered : {false, true}) {
            TSandbox box;
            for (const char* folder : {"webroot", "updater", "install/DB", "config", "data", "tmp"})
                std::filesystem::create_directories(box.File(folder));
            std::string setup = ReadFile(ZENTIK_DEMO_SETUP);
            if (tampered)
                setup[4096] = static_cast<char>(setup[4096] ^ 1);
            WriteTextFile(box.File("webroot/ZentikSetup"), setup);
            // What a portable install holds besides its programs stays as it is.
            WriteTextFile(box.File("install/zentik"), "the old program");
            WriteTextFile(box.File("install/zentik20200101_0000.log"), "an old log");
            WriteTextFile(box.File("install/DB/kept.txt"), "kept");

            TScopedEnv trust("SSL_CERT_FILE", ZENTIK_DEMO_CA);
            TChildProcess provider({ZENTIK_DEMO_PROVIDER_PATH, "--port", "0", "--webroot", box.File("webroot"),
                                    "--last-version", next});
            const std::string line = provider.ReadLine();
            QVERIFY2(line.rfind("LISTENING ", 0) == 0, line.c_str());
            const std::string base = "http://127.0.0.1:" + line.substr(10);

            // The new zentik finds the demo subscriber's settings, its own temporary folder (so that it is the only
            // instance there) and, being started for a test, takes its picture and ends.
            TScopedEnv config("XDG_CONFIG_HOME", box.File("config"));
            TScopedEnv data("XDG_DATA_HOME", box.File("data"));
            TScopedEnv tmp("TMPDIR", box.File("tmp"));
            TScopedEnv shot("ZENTIK_SCREENSHOT", box.File("shot.png"));
            TScopedEnv password("ZENTIK_PASSWORD", "demo");
            for (const auto& setting : std::vector<std::vector<std::string>>{
                     {"WEBRoot", base + "/zentik/"}, {"Login", "demo"}, {"Password"}}) {
                std::string command = std::string(ZENTIK_CLI_PATH) + " settings set";
                for (const std::string& word : setting)
                    command += " '" + word + "'";
                QCOMPARE(std::system((command + " >/dev/null").c_str()), 0);
            }

            const std::string dest = box.File("install/ZentikSetup");
            TFrmMAJOptions options;
            options.TempFolder = box.File("updater");
            options.PauseMs = 0;
            auto wizard = std::make_unique<TFrmMAJ>(
                std::vector<std::string>{"updater", base + "/zentik/ZentikSetup", dest, "/exec", dest},
                options); // the real program start
            QTest::mouseClick(wizard->BtnNext, Qt::LeftButton);
            QTRY_COMPARE(wizard->FState, ReadyToInstall);
            QTest::mouseClick(wizard->BtnNext, Qt::LeftButton);
            QCOMPARE(wizard->FState, tampered ? Cancelled : Completed);
            wizard.reset(); // the window closes and starts the setup program
            if (tampered) {
                QVERIFY(!std::filesystem::exists(dest));
                QCOMPARE(ReadFile(box.File("install/zentik")), std::string("the old program"));
                continue;
            }
            const std::string program = box.File("install/zentik");
            const std::shared_ptr<void> stopLeftovers(nullptr, [&program](void*) {
                if (const pid_t left = RunningProgram(program))
                    ::kill(left, SIGKILL);
            });
            QTRY_VERIFY_WITH_TIMEOUT(ReadFile(box.File("install/ZentikSetup.log")).find("started " + program) !=
                                         std::string::npos,
                                     10000);
            QVERIFY(ReadFile(box.File("install/ZentikSetup.log")).find("version " + next) != std::string::npos);
            for (const char* name : {"zentik", "updater", "zentik-cli"})
                QVERIFY2(::access(box.File(std::string("install/") + name).c_str(), X_OK) == 0, name);
            QCOMPARE(ReadFile(box.File("install/zentik20200101_0000.log")), std::string("an old log"));
            QCOMPARE(ReadFile(box.File("install/DB/kept.txt")), std::string("kept"));
            // The new program runs from the install, says so in its log there, and ends after its picture.
            auto newLog = [&box] {
                std::string all;
                for (const auto& entry : std::filesystem::directory_iterator(box.File("install"))) {
                    const std::string name = entry.path().filename().string();
                    if (name.rfind("zentik", 0) == 0 && entry.path().extension() == ".log" &&
                        name != "zentik20200101_0000.log")
                        all += ReadFile(entry.path().string());
                }
                return all;
            };
            QTRY_VERIFY_WITH_TIMEOUT(newLog().find("Zentik Version " + next + " Debug Level 2") != std::string::npos,
                                     30000);
            QTRY_VERIFY_WITH_TIMEOUT(std::filesystem::exists(box.File("shot.png")), 30000);
            QTRY_VERIFY_WITH_TIMEOUT(RunningProgram(program) == 0, 15000);
        }
    }

    void anOldProgramThatDoesNotEndStopsTheInstallation() {
        const pid_t child = ::fork();
        if (child == 0) {
            ::sleep(10);
            ::_exit(0);
        }
        WriteTextFile(FBox->File("a.txt"), "A");
        auto wizard = Wizard({FBox->File("a.txt"), Dest("a.txt"), "/wait", std::to_string(child)});
        QTest::mouseClick(wizard->BtnNext, Qt::LeftButton);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        QCOMPARE(wizard->FState, Cancelled);
        QCOMPARE(wizard->LblInfo2->text(), QStringLiteral("Error info: application a ermer."));
        QVERIFY(!std::filesystem::exists(Dest("a.txt")));

        // A number that names no process does not stop it.
        auto next = Wizard({FBox->File("a.txt"), Dest("a.txt"), "/wait", std::to_string(child)});
        QTest::mouseClick(next->BtnNext, Qt::LeftButton);
        QCOMPARE(next->FState, Completed);
    }
};

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    UpdaterWizardTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "UpdaterWizardTest.moc"
