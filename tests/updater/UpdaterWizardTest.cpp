// SPDX-License-Identifier: GPL-3.0-or-later
// The update wizard, offscreen: its states, downloads from servers of the test's own (http and https), the checks of
// the program it starts, and the installation into a temporary folder.
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <stdexcept>
#include <thread>

#include "TestCabinet.h"
#include "TestPki.h"
#include "TestProcess.h"
#include "TestSandbox.h"
#include "core/base/AppVersion.h"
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
    TSandbox FTools; // the setup programs made for the whole run
    httplib::Server FServer;
    std::unique_ptr<httplib::SSLServer> FTlsServer;
    std::thread FThread, FTlsThread;
    int FPort = 0, FTlsPort = 0;
    std::atomic<bool> FRelease{false};
    TPemPair FSystemRoot; // a root that TLS trusts through SSL_CERT_FILE, and code signatures do not
    std::string FNext;    // the version after this build's
    // The next version's setup program, signed by the provider and not; more setup programs by their names.
    std::string FSigned, FUnsigned;
    std::map<std::string, std::string> FFiles;
    QStringList FAnswers; // "yes"/"no" for the confirmations, in order
    QStringList FAsked;
    std::vector<std::pair<std::string, std::vector<std::string>>> FStarted;

    static constexpr std::int64_t kMaxBytes = 1024 * 1024;

    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(FPort) + path; }
    std::string TlsUrl(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(FTlsPort) + path; }
    std::unique_ptr<TFrmMAJ> Wizard(std::vector<std::string> arguments,
                                    const std::function<void(TFrmMAJOptions&)>& adjust = {}) {
        arguments.insert(arguments.begin(), "updater");
        TFrmMAJOptions options;
        options.TempFolder = FBox->File("updater");
        options.OldProgram = Dest("zentik");
        options.Limits.MaxBytes = kMaxBytes;
        options.Limits.StallTimeoutMs = 3000; // roomy for a busy machine; the stalled row waits it out
        options.PauseMs = 0;
        options.WaitMs = 300;
        options.Confirm = [this](const QString& text) {
            FAsked << text;
            return !FAnswers.isEmpty() && FAnswers.takeFirst() == "yes";
        };
        options.StartProgram = [this](const std::string& program, const std::vector<std::string>& args) {
            FStarted.emplace_back(program, args);
        };
        if (adjust)
            adjust(options);
        auto wizard = std::make_unique<TFrmMAJ>(arguments, options);
        wizard->show();
        return wizard;
    }
    std::string Dest(const std::string& name) const { return FBox->File("install/" + name); }
    std::string TempFile(const std::string& address) const {
        char hex[9];
        std::snprintf(hex, sizeof hex, "%08X", URLHash(address));
        return FBox->File("updater/File") + hex + ".tmp";
    }
    // Only the old program was started, without parameters.
    bool OnlyTheOldProgramStarted() const {
        return FStarted.size() == 1 && FStarted[0].first == Dest("zentik") && FStarted[0].second.empty();
    }

    // A setup program of `version` made by the demo's tool, carrying `payload` as its programs.
    std::string MakeSetup(const std::string& version, const std::string& payload = "a program") {
        const std::string folder = FTools.File(version + "-" + std::to_string(payload.size()));
        std::filesystem::create_directories(folder);
        std::string command = std::string(ZENTIK_MAKE_SETUP_FILE) + " '" + folder + "/setup' " + version;
        for (const char* name : {"zentik", "updater", "zentik-cli"})
            command += " '" + WriteTextFile(folder + "/" + name, payload + name) + "'";
        if (std::system((command + " >/dev/null").c_str()) != 0)
            throw std::runtime_error("make-setup-file failed: " + command);
        return ReadFile(folder + "/setup");
    }

    void Serve(httplib::Server& server) {
        server.Get(R"(/files/(\w+))", [this](const httplib::Request& req, httplib::Response& res) {
            const auto it = FFiles.find(req.matches[1]);
            if (it == FFiles.end())
                res.status = 404;
            else
                res.set_content(it->second, "application/octet-stream");
        });
    }

private slots:
    void initTestCase() {
        const std::string setupFolder = std::filesystem::path(ZENTIK_DEMO_SETUP).parent_path().string();
        FNext = ReadFile(setupFolder + "/next-version.txt");
        FNext.erase(FNext.find_last_not_of("\n") + 1);
        QVERIFY(!FNext.empty());
        const std::string pki = ZENTIK_DEMO_PKI;
        const TPemPair provider{ReadFile(pki + "/signer.pem"), ReadFile(pki + "/signer.key")};
        const TPemPair demoRoot{ReadFile(pki + "/ca.pem"), ReadFile(pki + "/ca.key")};
        auto sign = [](const std::string& file, const TPemPair& signer) {
            return SignCodeBytes(file, signer.CertPem, signer.KeyPem);
        };
        FSystemRoot = MakeCa("Zentik Test Root");

        FUnsigned = MakeSetup(FNext);
        FSigned = sign(FUnsigned, provider);
        FFiles["Unsigned"] = FUnsigned;
        FFiles["Signed"] = FSigned;
        std::string tampered = FSigned;
        tampered[tampered.size() / 3] = static_cast<char>(tampered[tampered.size() / 3] ^ 1);
        FFiles["Tampered"] = tampered;
        FFiles["Untrusted"] = sign(FUnsigned, MakeCodeSigningCert(FSystemRoot, "Zentik Provider"));
        FFiles["Expired"] = sign(FUnsigned, MakeExpiredCodeSigningCert(demoRoot, "Expired Provider"));
        FFiles["Older"] = sign(MakeSetup("0.9.0.0"), provider);
        FFiles["Other"] = sign(MakeSetup("99.0.0.0"), provider);
        std::string noise(kMaxBytes + kMaxBytes / 2, '\0'); // does not shrink in the archive
        std::mt19937 random(19);
        for (char& c : noise)
            c = static_cast<char>(random());
        FFiles["Big"] = sign(MakeSetup(FNext, noise), provider);
        QVERIFY(FFiles["Big"].size() > static_cast<std::size_t>(kMaxBytes));

        FServer.Get("/ZentikSetup", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(FSigned, "application/octet-stream");
        });
        FServer.Get("/Unsigned", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(FUnsigned, "application/octet-stream");
        });
        Serve(FServer);
        FServer.Get(R"(/unsized/(\w+))", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string& file = FFiles.at(req.matches[1]);
            res.set_chunked_content_provider(
                "application/octet-stream", [&file](size_t offset, httplib::DataSink& sink) {
                    if (offset < file.size())
                        return sink.write(file.data() + offset, std::min<size_t>(65536, file.size() - offset));
                    sink.done();
                    return true;
                });
        });
        FServer.Get("/tohttps", [this](const httplib::Request&, httplib::Response& res) {
            res.set_redirect(TlsUrl("/files/Signed"));
        });
        // The start of a good file, then silence until the run ends.
        FServer.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream",
                                             [this](size_t offset, httplib::DataSink& sink) {
                                                 if (offset == 0)
                                                     return sink.write(FSigned.data(), 1000);
                                                 for (int i = 0; i < 3000 && !FRelease && sink.is_writable(); ++i)
                                                     std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                                 sink.done();
                                                 return true;
                                             });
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

        const TPemPair server = MakeServerCert(FSystemRoot, "localhost", {"localhost"}, {"127.0.0.1"});
        FTlsServer =
            std::make_unique<httplib::SSLServer>(WriteTextFile(FTools.File("server.pem"), server.CertPem).c_str(),
                                                 WriteTextFile(FTools.File("server.key"), server.KeyPem).c_str());
        Serve(*FTlsServer);
        FTlsServer->Get("/tohttp", [this](const httplib::Request&, httplib::Response& res) {
            res.set_redirect(Url("/files/Signed"));
        });
        FTlsPort = FTlsServer->bind_to_any_port("127.0.0.1");
        FTlsThread = std::thread([this] { FTlsServer->listen_after_bind(); });
        WaitUntilRunning(*FTlsServer);
    }
    void cleanupTestCase() {
        FRelease = true;
        FServer.stop();
        FThread.join();
        FTlsServer->stop();
        FTlsThread.join();
    }
    void init() {
        FBox = std::make_unique<TSandbox>();
        std::filesystem::create_directories(FBox->File("updater"));
        std::filesystem::create_directories(FBox->File("install"));
        WriteTextFile(Dest("zentik"), "the old program");
        // The test root is trusted as the system's: for TLS, never for code signatures.
        FTrust =
            std::make_unique<TScopedEnv>("SSL_CERT_FILE", WriteTextFile(FBox->File("ca.pem"), FSystemRoot.CertPem));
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

    void downloadsChecksInstallsAndStartsTheNewProgram_data() {
        QTest::addColumn<QString>("source");
        QTest::newRow("http") << QString::fromStdString(Url("/ZentikSetup"));
        QTest::newRow("https") << QString::fromStdString(TlsUrl("/files/Signed"));
        QTest::newRow("http redirected to https") << QString::fromStdString(Url("/tohttps"));
    }
    void downloadsChecksInstallsAndStartsTheNewProgram() {
        QFETCH(QString, source);
        const std::string dest = Dest("ZentikSetup");
        auto wizard = Wizard({source.toStdString(), dest, "/exec", dest, "/version", FNext, "/wait", "0"});
        QCOMPARE(wizard->FState, NeedDownload);
        QCOMPARE(wizard->LblInfo->text(),
                 QStringLiteral("Сейчас будет скачано обновление \r\nНажмите Далее для продолжения."));
        const std::string temp = TempFile(source.toStdString());
        QCOMPARE(wizard->FSourceFiles, std::vector<std::string>{temp});

        QTest::mouseClick(wizard->BtnNext, Qt::LeftButton);
        QCOMPARE(wizard->FState, Downloading);
        QVERIFY(wizard->FDownloading);
        QVERIFY(!wizard->BtnNext->isEnabled() && wizard->BtnCancel->isEnabled());
        QTRY_VERIFY2(wizard->FState == ReadyToInstall, wizard->FErrorMessage.c_str());
        QTRY_VERIFY(!wizard->FDownloading);
        QCOMPARE(ReadFile(temp), FSigned);

        QTest::mouseClick(wizard->BtnNext, Qt::LeftButton);
        QVERIFY2(wizard->FState == Completed, wizard->FErrorMessage.c_str());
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

    // Whatever an attacker on the network or beside the installation tries, nothing of theirs is installed or
    // started, the reason is known, and the old program is started again.
    void anAttackIsRefusedAndOnlyTheOldProgramStarts_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("announced");
        QTest::addColumn<QString>("reason");     // in FErrorMessage
        QTest::addColumn<bool>("downloadFails"); // else the check of the program refuses it
        QTest::addColumn<bool>("swapAfterCheck");
        const std::string next = FNext;
        auto row = [&](const char* name, const std::string& source, const std::string& announced, const char* reason,
                       bool downloadFails, bool swap = false) {
            QTest::newRow(name) << QString::fromStdString(source) << QString::fromStdString(announced) << reason
                                << downloadFails << swap;
        };
        row("unsigned", Url("/files/Unsigned"), next, "no signature appended", false);
        row("tampered", Url("/files/Tampered"), next, "does not match", false);
        row("signed under a root the system trusts, the program does not", TlsUrl("/files/Untrusted"), next,
            "the signer is not trusted: unable to get local issuer certificate", false);
        row("signer's certificate expired", Url("/files/Expired"), next, "certificate has expired", false);
        row("older signed version", Url("/files/Older"), "0.9.0.0", "is not newer than the running", false);
        row("signed version not the announced one", Url("/files/Other"), next, "differs from the announced", false);
        row("https redirected to http", TlsUrl("/tohttp"), next, "Redirect refused", true);
        row("oversize, announced", Url("/files/Big"), next, "larger than", true);
        row("oversize, not announced", Url("/unsized/Big"), next, "larger than", true);
        row("stalled", Url("/stall"), next, "Read Timeout", true);
        row("swapped after the check, before the start", Url("/files/Signed"), next, "does not match", false, true);
    }
    void anAttackIsRefusedAndOnlyTheOldProgramStarts() {
        QFETCH(QString, source);
        QFETCH(QString, announced);
        QFETCH(QString, reason);
        QFETCH(bool, downloadFails);
        QFETCH(bool, swapAfterCheck);
        const std::string dest = Dest("ZentikSetup");
        auto wizard = Wizard({source.toStdString(), dest, "/exec", dest, "/version", announced.toStdString()});
        QCOMPARE(wizard->FState, NeedDownload);
        QTest::mouseClick(wizard->BtnNext, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(wizard->FState != Downloading, 20000);
        if (downloadFails) {
            QCOMPARE(wizard->FState, Cancelled);
            QCOMPARE(wizard->LblInfo2->text(),
                     QStringLiteral("Error info: impossible download a file \"") + source + "\".");
        } else {
            QVERIFY2(wizard->FState == ReadyToInstall, wizard->FErrorMessage.c_str());
            QTest::mouseClick(wizard->BtnNext, Qt::LeftButton);
        }
        if (swapAfterCheck) {
            QVERIFY2(wizard->FState == Completed, wizard->FErrorMessage.c_str());
            QCOMPARE(ReadFile(dest), FSigned);
            WriteTextFile(dest, FFiles["Tampered"]); // beside the installation, between the check and the start
        } else {
            QCOMPARE(wizard->FState, Cancelled);
            QCOMPARE(wizard->LblTopInfo->text(), QStringLiteral("  Ошибка"));
            if (!downloadFails)
                QVERIFY2(wizard->LblInfo2->text().startsWith(QStringLiteral("Error info: the code signature of \"") +
                                                             QString::fromStdString(dest) + "\" is not valid ("),
                         qPrintable(wizard->LblInfo2->text()));
            QVERIFY(!std::filesystem::exists(dest)); // nothing installed
        }
        QTest::mouseClick(wizard->BtnNext, Qt::LeftButton);
        QVERIFY(!wizard->isVisible());
        QVERIFY2(QString::fromStdString(wizard->FErrorMessage).contains(reason), wizard->FErrorMessage.c_str());
        QVERIFY2(OnlyTheOldProgramStarted(), FStarted.empty() ? "nothing started" : FStarted[0].first.c_str());
        QCOMPARE(ReadFile(Dest("zentik")), std::string("the old program"));
    }

    void theProgramIsInstalledFromTheBytesThatWereChecked() {
        WriteTextFile(FBox->File("a.txt"), "A");
        const std::string source = Url("/files/Signed"), dest = Dest("ZentikSetup");
        auto wizard = Wizard({FBox->File("a.txt"), Dest("a.txt"), source, dest, "/exec", dest, "/version", FNext},
                             [](TFrmMAJOptions& options) { options.PauseMs = 20; });
        QTest::mouseClick(wizard->BtnNext, Qt::LeftButton);
        QTRY_COMPARE(wizard->FState, ReadyToInstall);
        // Between the check and the program's copy, its downloaded file is changed.
        QTimer swapper;
        swapper.setInterval(0);
        connect(&swapper, &QTimer::timeout, this, [&] {
            if (wizard->FState == Installing && std::filesystem::exists(Dest("a.txt"))) {
                swapper.stop();
                WriteTextFile(TempFile(source), FUnsigned);
            }
        });
        swapper.start();
        QTest::mouseClick(wizard->BtnNext, Qt::LeftButton);
        QVERIFY(!swapper.isActive());
        QVERIFY2(wizard->FState == Completed, wizard->FErrorMessage.c_str());
        QCOMPARE(ReadFile(dest), FSigned);
        QTest::mouseClick(wizard->BtnNext, Qt::LeftButton);
        QCOMPARE(FStarted.size(), std::size_t{1});
        QCOMPARE(FStarted[0].first, dest);
    }

    void closingDuringTheInstallationStopsBeforeTheNextCopy() {
        WriteTextFile(FBox->File("a.txt"), "A");
        WriteTextFile(FBox->File("b.txt"), "B");
        auto wizard = Wizard({FBox->File("a.txt"), Dest("a.txt"), FBox->File("b.txt"), Dest("b.txt")},
                             [](TFrmMAJOptions& options) { options.PauseMs = 20; });
        QCOMPARE(wizard->FState, ReadyToInstall);
        // Once the first file is in place, the user closes the window and confirms.
        FAnswers << "yes";
        QTimer user;
        user.setInterval(0);
        connect(&user, &QTimer::timeout, this, [&] {
            if (wizard->FState == Installing && std::filesystem::exists(Dest("a.txt"))) {
                user.stop();
                wizard->close();
            }
        });
        user.start();
        QTest::mouseClick(wizard->BtnNext, Qt::LeftButton);
        QCOMPARE(FAsked, QStringList{"Exit from updater?"});
        QCOMPARE(wizard->FState, Cancelled);
        QVERIFY(wizard->isVisible()); // the window stays; "Закрыть" ends it
        QCOMPARE(ReadFile(Dest("a.txt")), std::string("A"));
        QVERIFY(!std::filesystem::exists(Dest("b.txt")));
        QTest::mouseClick(wizard->BtnNext, Qt::LeftButton);
        QVERIFY(!wizard->isVisible());
        QVERIFY(OnlyTheOldProgramStarted());
    }

    void aTemporaryFileThatCannotBeCreatedIsReported() {
        auto wizard = Wizard({Url("/ZentikSetup"), Dest("ZentikSetup"), "/exec", Dest("ZentikSetup")},
                             [this](TFrmMAJOptions& options) { options.TempFolder = FBox->File("no/such/folder"); });
        QTest::mouseClick(wizard->BtnNext, Qt::LeftButton);
        QTRY_COMPARE(wizard->FState, Cancelled);
        QCOMPARE(wizard->LblInfo2->text(), QStringLiteral("Error info: impossible download a file \"") +
                                               QString::fromStdString(Url("/ZentikSetup")) + "\".");
        QVERIFY2(wizard->FErrorMessage.find("cannot create " + FBox->File("no/such/folder")) != std::string::npos,
                 wizard->FErrorMessage.c_str());
        QCOMPARE(wizard->BtnNext->text(), QStringLiteral("Закрыть"));
        QTest::mouseClick(wizard->BtnNext, Qt::LeftButton);
        QVERIFY(OnlyTheOldProgramStarted());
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

    void aDownloadedProgramWithoutAGoodSignatureIsNotInstalled_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("announced");
        QTest::addColumn<QString>("reason");
        QTest::newRow("unsigned") << "/Unsigned" << true << "";
        // A good program, but no announced version to hold it to: an older signed one could pass for it.
        QTest::newRow("no announced version") << "/ZentikSetup" << false << "no announced version to check it against";
    }
    void aDownloadedProgramWithoutAGoodSignatureIsNotInstalled() {
        QFETCH(QString, path);
        QFETCH(bool, announced);
        QFETCH(QString, reason);
        const std::string dest = Dest("ZentikSetup");
        std::vector<std::string> arguments{Url(path.toStdString()), dest, "/exec", dest};
        if (announced)
            arguments.insert(arguments.end(), {"/version", FNext});
        auto wizard = Wizard(arguments);
        QTest::mouseClick(wizard->BtnNext, Qt::LeftButton);
        QTRY_COMPARE(wizard->FState, ReadyToInstall);
        QTest::mouseClick(wizard->BtnNext, Qt::LeftButton);
        QCOMPARE(wizard->FState, Cancelled);
        QVERIFY(wizard->LblInfo2->text().startsWith(QStringLiteral("Error info: the code signature of \"")));
        if (!reason.isEmpty())
            QCOMPARE(QString::fromStdString(wizard->FErrorMessage), reason);
        QVERIFY(!std::filesystem::exists(dest)); // nothing copied
        QTest::mouseClick(wizard->BtnNext, Qt::LeftButton);
        QVERIFY(OnlyTheOldProgramStarted()); // and nothing of it started
    }

    void localSourcesInstallWithoutDownloadingAndFailuresNameTheSource() {
        WriteTextFile(FBox->File("a.txt"), "A");
        auto wizard = Wizard({FBox->File("a.txt"), Dest("sub/a.txt")});
        QCOMPARE(wizard->FState, ReadyToInstall);
        QTest::mouseClick(wizard->BtnNext, Qt::LeftButton);
        QCOMPARE(wizard->FState, Completed);
        QCOMPARE(ReadFile(Dest("sub/a.txt")), std::string("A"));

        // A copy that fails names its source; files copied before stay.
        WriteTextFile(FBox->File("b.txt"), "B");
        const std::string missing = FBox->File("missing");
        auto failing = Wizard({FBox->File("b.txt"), Dest("b.txt"), missing, Dest("x")});
        QCOMPARE(failing->FState, ReadyToInstall);
        QTest::mouseClick(failing->BtnNext, Qt::LeftButton);
        QCOMPARE(failing->FState, Cancelled);
        QCOMPARE(failing->LblInfo2->text(),
                 QStringLiteral("Error info: file \"") + QString::fromStdString(missing) + "\" not exist.");
        QVERIFY(failing->LblInfo2->isVisible());
        QCOMPARE(ReadFile(Dest("b.txt")), std::string("B"));

        // Web addresses, https ones as much as http ones, are downloaded rather than copied.
        auto web = Wizard({"https://p.example/x", Dest("x"), "HTTP://p.example/y", Dest("y")});
        QCOMPARE(web->FState, NeedDownload);
        QCOMPARE(web->FDownloadURLs, (std::vector<std::string>{"https://p.example/x", "HTTP://p.example/y"}));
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
        QVERIFY(OnlyTheOldProgramStarted());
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

            TChildProcess provider(
                {ZENTIK_DEMO_PROVIDER_PATH, "--port", "0", "--webroot", box.File("webroot"), "--last-version", next});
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
            options.OldProgram = box.File("install/zentik");
            options.PauseMs = 0;
            std::vector<std::string> started;
            options.StartProgram = [&started](const std::string& program, const std::vector<std::string>& arguments) {
                started.push_back(program);
                QStringList list;
                for (const auto& a : arguments)
                    list << QString::fromStdString(a);
                (void)QProcess::startDetached(QString::fromStdString(program), list); // the real program start
            };
            auto wizard = std::make_unique<TFrmMAJ>(std::vector<std::string>{"updater", base + "/zentik/ZentikSetup",
                                                                             dest, "/exec", dest, "/version", next},
                                                    options);
            QTest::mouseClick(wizard->BtnNext, Qt::LeftButton);
            QTRY_COMPARE(wizard->FState, ReadyToInstall);
            QTest::mouseClick(wizard->BtnNext, Qt::LeftButton);
            QCOMPARE(wizard->FState, tampered ? Cancelled : Completed);
            wizard.reset(); // the window closes and starts the setup program, or the old program again
            QCOMPARE(started, std::vector<std::string>{tampered ? box.File("install/zentik") : dest});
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
            QTRY_VERIFY_WITH_TIMEOUT(
                ReadFile(box.File("install/ZentikSetup.log")).find("started " + program) != std::string::npos, 10000);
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
            for (;;) // until the test kills it
                ::pause();
        }
        WriteTextFile(FBox->File("a.txt"), "A");
        auto wizard = Wizard({FBox->File("a.txt"), Dest("a.txt"), "/wait", std::to_string(child)});
        QTest::mouseClick(wizard->BtnNext, Qt::LeftButton);
        QCOMPARE(wizard->FState, Cancelled);
        QCOMPARE(wizard->LblInfo2->text(), QStringLiteral("Error info: application a ermer."));
        QVERIFY(!std::filesystem::exists(Dest("a.txt")));
        // The old program still runs: it is not started a second time.
        QTest::mouseClick(wizard->BtnNext, Qt::LeftButton);
        QVERIFY(!wizard->isVisible());
        QVERIFY(FStarted.empty());
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);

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
