// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's test fixture: a sandbox for the settings and the program folder, the demo provider on a free
// loopback port, and a user interface that answers every box at once.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include <httplib.h>

#include <fstream>
#include <functional>
#include <memory>

#include "TestCabinet.h"
#include "TestProcess.h"
#include "TestSandbox.h"
#include "core/platform/ProgramFolder.h"
#include "core/platform/TAutorun.h"
#include "core/platform/TDataProtection.h"
#include "core/platform/TRegistry.h"
#include "gui/app/UnitFormMain.h"
#include "gui/pages/TCreditPage.h"
#include "gui/pages/TInfoPage.h"
#include "gui/pages/TMessagesPage.h"
#include "gui/pages/TNewsPage.h"
#include "gui/pages/TPaymentPage.h"
#include "gui/pages/TReportsPage.h"
#include "gui/pages/TSettingsPage.h"
#include "gui/requests/ScriptedUi.h"
#include "gui/widgets/TCurrencyEdit.h"
#include "gui/widgets/TDBGrid.h"
#include "gui/widgets/TDBNavigator.h"
#include "gui/widgets/TDBRichEdit.h"
#include "gui/widgets/TDBText.h"
#include "gui/widgets/TWebBrowser.h"

namespace zentik::test {

// The demo subscriber's settings where the real program looks for them: under `config` and `data` as its
// XDG_CONFIG_HOME and XDG_DATA_HOME, the password bound to this machine.
inline void StoreForTheProgram(const std::string& config, const std::string& data, const std::string& webRoot) {
    TRegistry registry(config + "/zentik/registry.reg");
    TDataProtection protection(data + "/zentik/protect.key", "/etc/machine-id");
    TAutorun autorun(config + "/autostart/Zentik.desktop");
    TLocalSettingsStore store(registry, protection, autorun);
    TLocalSettings s;
    s.WEBRoot = webRoot;
    s.Login = "demo";
    s.Password = "demo";
    for (const char* name : {"WEBRoot", "Login", "Password"})
        store.MarkEdited(name);
    store.SaveToIniLocal(s, "/x/zentik");
}

class TFormFixture {
protected:
    std::unique_ptr<TSandbox> FBox;
    std::unique_ptr<TChildProcess> FProvider;
    std::unique_ptr<TScopedProgramFolder> FFolder;
    int FPort = 0;
    int FEchoPort = 0;
    TScriptedUi* FUi = nullptr; // null where the window has the desktop's own (FDesktopUi)
    bool FDesktopUi = false;    // the window's boxes and notices are the desktop's, not answered by the test
    static int FreeUdpPort() {
        QUdpSocket probe;
        probe.bind(QHostAddress::LocalHost, 0);
        return probe.localPort();
    }
    // One probe to the responder: its reply, or "" when it gives none. A ping from another socket follows the probe;
    // the responder takes datagrams in order, so once the ping's answer is in, any answer to the probe is too.
    QByteArray Probe(const QByteArray& text) {
        QUdpSocket socket, after;
        socket.bind(QHostAddress::LocalHost, 0);
        after.bind(QHostAddress::LocalHost, 0);
        socket.writeDatagram(text, QHostAddress::LocalHost, static_cast<quint16>(FEchoPort));
        after.writeDatagram("ping", QHostAddress::LocalHost, static_cast<quint16>(FEchoPort));
        if (!QTest::qWaitFor([&after] { return after.hasPendingDatagrams(); }, 15000))
            return "(the responder answered no ping)";
        if (!socket.hasPendingDatagrams())
            return {};
        QByteArray reply(static_cast<qsizetype>(socket.pendingDatagramSize()), '\0');
        socket.readDatagram(reply.data(), reply.size());
        return reply;
    }

    std::string Base() const { return "http://127.0.0.1:" + std::to_string(FPort); }

    // Stores the settings a subscriber would have stored.
    void Store(const std::string& webRoot, const std::string& password, bool offOnClose = false) {
        TRegistry registry(FBox->File("registry.reg"));
        TDataProtection protection(FBox->File("protect.key"), FBox->File("machine-id"));
        TAutorun autorun(FBox->File("Zentik.desktop"));
        TLocalSettingsStore store(registry, protection, autorun);
        TLocalSettings s;
        s.WEBRoot = webRoot;
        s.Login = "demo";
        s.Password = password;
        s.OffInternetOnClose = offOnClose;
        s.OnInternetOnOpen = false;
        s.StartupWindowsMinimize = true;
        for (const char* name :
             {"WEBRoot", "Login", "Password", "OffInternetOnClose", "OnInternetOnOpen", "StartupWindowsMinimize"})
            store.MarkEdited(name);
        store.SaveToIniLocal(s, "/x/zentik");
    }
    // The settings stored in the sandbox, read, handed to `change` and saved again when it says so.
    void OnStoredSettings(const std::function<bool(TLocalSettingsStore&, TLocalSettings&)>& change) {
        TRegistry registry(FBox->File("registry.reg"));
        TDataProtection protection(FBox->File("protect.key"), FBox->File("machine-id"));
        TAutorun autorun(FBox->File("Zentik.desktop"));
        TLocalSettingsStore store(registry, protection, autorun);
        TLocalSettings s;
        QVERIFY(store.LoadFromIniLocal(s));
        if (change(store, s))
            store.SaveToIniLocal(s, "/x/zentik");
    }
    // The window's position in the stored settings; (0, 0) for none.
    void StorePosition(const QPoint& position) {
        OnStoredSettings([position](TLocalSettingsStore& store, TLocalSettings& s) {
            s.MainFormPositionX = position.x();
            s.MainFormPositionY = position.y();
            store.MarkEdited("MainFormPositionX");
            store.MarkEdited("MainFormPositionY");
            return true;
        });
    }
    QPoint StoredPosition() {
        QPoint position;
        OnStoredSettings([&position](TLocalSettingsStore&, TLocalSettings& s) {
            position = QPoint(s.MainFormPositionX.value_or(0), s.MainFormPositionY.value_or(0));
            return false;
        });
        return position;
    }
    std::vector<std::pair<std::string, std::vector<std::string>>> FStarted; // programs the window started
    bool FStartSucceeds = true;                                             // whether they could be started
    std::string FInstallFolder; // where the window's programs live (the updater beside it); the sandbox's "install"
    // `trayAvailable` stands for the desktop's notification area; the platform's own (none offscreen) when empty.
    // `placesWindows` stands for whether the platform lets a window place itself; the platform's answer when empty.
    std::unique_ptr<TFormMain> NewForm(std::function<bool()> trayAvailable = {},
                                       std::function<bool()> placesWindows = {}) {
        TFormMainOptions options;
        options.TrayAvailable = std::move(trayAvailable);
        options.PlacesWindows = std::move(placesWindows);
        options.ProgramFolder = FInstallFolder;
        options.StartProgram = [this](const std::string& program, const std::vector<std::string>& arguments) {
            FStarted.emplace_back(program, arguments);
            return FStartSucceeds;
        };
        options.RegistryFile = FBox->File("registry.reg");
        options.KeyFile = FBox->File("protect.key");
        options.MachineIdFile = FBox->File("machine-id");
        options.AutostartFile = FBox->File("Zentik.desktop");
        options.LocalAddresses = [] { return std::vector<std::string>{}; };
        FUi = nullptr;
        if (!FDesktopUi) {
            auto ui = std::make_unique<TScriptedUi>();
            FUi = ui.get();
            options.UserInterface = std::move(ui);
        }
        return std::make_unique<TFormMain>(std::move(options));
    }
    std::string Log(const TFormMain& form) const { return ReadFile(form.FLogFileName); }
    std::string ProviderState() {
        httplib::Client c("127.0.0.1", FPort);
        return c.Get("/control/state")->body;
    }
    // What the provider holds of an account before a test's action: {"account":…,"balance":…,"credit":…}.
    void Hold(const std::string& json) {
        httplib::Client c("127.0.0.1", FPort);
        c.Post("/control/balance", json, "application/json");
    }
    void Fault(const std::string& json) {
        httplib::Client c("127.0.0.1", FPort);
        c.Post("/control/fault", json, "application/json");
    }
    bool InternetOnAtProvider() { return ProviderState().find("\"internetOn\": true") != std::string::npos; }
    int Requests(const std::string& part) const {
        std::ifstream in(FBox->File("requests.jsonl"));
        int n = 0;
        for (std::string line; std::getline(in, line);)
            n += line.find(part) != std::string::npos;
        return n;
    }

    // Serves a configuration naming `cabinet` as the cabinet from its /zentik/ web root; call before its Start.
    // `options` are further lines of [Options], `sections` further sections.
    static void ServeConfig(TTestCabinet& cabinet, const std::string& options = "", const std::string& sections = "") {
        cabinet.Server().Get(
            "/zentik/default.ini", [&cabinet, options, sections](const httplib::Request&, httplib::Response& res) {
                res.set_content("[Options]\r\nHTTPNativeURL=" + cabinet.BaseUrl() + "\r\n" + options +
                                    "[VisibleTrafficClass]\r\nInternet\r\nLocal\r\n[MonitorTrafficClass]\r\n"
                                    "Internet\r\n[VisibleTabs]\r\nNews=True\r\nInfo=True\r\nReports=True\r\n" +
                                    sections,
                                "text/plain");
            });
    }
    // The settings of the subscriber "demo"/"demo" of `cabinet`.
    void StoreFor(TTestCabinet& cabinet) {
        auto account = cabinet.Account();
        account.Login = account.Password = "demo";
        cabinet.SetAccount(account);
        Store("http://127.0.0.1:" + std::to_string(cabinet.Port()) + "/zentik", "demo");
    }

    // Starts the demo provider (with `extra` options) in a new sandbox.
    void StartProvider(std::vector<std::string> extra = {}) {
        FStarted.clear();
        FStartSucceeds = true;
        FBox = std::make_unique<TSandbox>();
        FInstallFolder = FBox->File("install");
        std::filesystem::create_directories(FInstallFolder);
        std::ofstream(FBox->File("machine-id")) << "test-machine\n";
        FFolder = std::make_unique<TScopedProgramFolder>(FBox->File("program"));
        FEchoPort = FreeUdpPort();
        std::vector<std::string> args{
            ZENTIK_DEMO_PROVIDER_PATH, "--port", "0", "--record", FBox->File("requests.jsonl"), "--echo-port",
            std::to_string(FEchoPort)};
        args.insert(args.end(), extra.begin(), extra.end());
        FProvider = std::make_unique<TChildProcess>(args);
        const std::string line = FProvider->ReadLine();
        QVERIFY2(line.rfind("LISTENING ", 0) == 0, line.c_str());
        FPort = std::stoi(line.substr(10));
    }
    void StopProvider() {
        FProvider.reset();
        FFolder.reset();
        FBox.reset();
    }
};

} // namespace zentik::test
