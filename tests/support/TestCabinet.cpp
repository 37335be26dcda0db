// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestCabinet.h"

#include <httplib.h>

#include <stdexcept>

#include "core/cabinet/THttpClient.h"

namespace zentik::test {

// Runs a small web cabinet inside the test process, so that client code can log in, follow
// redirects and read pages over real HTTP or HTTPS. The constructor installs the routes and binds
// a port, Start serves on a second thread, and the destructor stops the server and joins that
// thread. Handlers run on the server's threads while the test reads and changes the account, so
// FLock guards FAccount and FTargets, and each handler works on its own copy of the account.
void WaitUntilRunning(httplib::Server& server) {
    // stop() does nothing to a server whose loop has not begun, so the loop must be running first.
    while (!server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TTestCabinet::TTestCabinet(const std::string& certFile, const std::string& keyFile) {
    if (!certFile.empty()) {
        FServer = std::make_unique<httplib::SSLServer>(certFile.c_str(), keyFile.c_str());
        FTls = true;
    } else {
        FServer = std::make_unique<httplib::Server>();
    }
    // With HTTPS this is where a certificate or key that could not be loaded shows up.
    if (!FServer->is_valid())
        throw std::runtime_error("test cabinet: server setup failed");
    // One request per connection, so each request a client sends needs a new one.
    FServer->set_keep_alive_max_count(1);
    InstallCabinet();
    // Binding here, not in Start, lets Port and BaseUrl give the real port before the server runs.
    FPort = FServer->bind_to_any_port("127.0.0.1");
    if (FPort <= 0)
        throw std::runtime_error("test cabinet: cannot bind a loopback port");
}

TTestCabinet::~TTestCabinet() {
    THttpClient::CloseKeptConnections(); // the server's stop would wait for a kept connection to run out
    FServer->stop();
    // A cabinet that was never started has no thread to join. Otherwise stop must come first,
    // since join waits for the listening loop to return.
    if (FThread.joinable())
        FThread.join();
}

void TTestCabinet::Start() {
    FThread = std::thread([this] { FServer->listen_after_bind(); });
    // On return the loop is running, which the destructor's stop depends on.
    WaitUntilRunning(*FServer);
}

std::string TTestCabinet::BaseUrl(const std::string& host) const {
    return std::string(FTls ? "https" : "http") + "://" + host + ":" + std::to_string(FPort) + "/cgi-bin/";
}

TTestCabinet::TAccount TTestCabinet::Account() const {
    std::lock_guard lock(FLock);
    return FAccount;
}

void TTestCabinet::SetAccount(const TAccount& account) {
    std::lock_guard lock(FLock);
    FAccount = account;
}

std::vector<std::string> TTestCabinet::Targets() const {
    std::lock_guard lock(FLock);
    return FTargets;
}

int TTestCabinet::CountTargets(const std::string& part) const {
    std::lock_guard lock(FLock);
    int n = 0;
    // A target counts once however often it contains the part, and an empty part matches every
    // target.
    for (const auto& t : FTargets)
        n += t.find(part) != std::string::npos;
    return n;
}

void TTestCabinet::Record(const std::string& target) {
    std::lock_guard lock(FLock);
    FTargets.push_back(target);
}

std::string TTestCabinet::SummaryPage() const {
    // Account takes FLock, which is not recursive, so a caller must not hold it here.
    TAccount a = Account();
    auto row = [](const std::string& marker, const std::string& value) {
        return "<TR><TD>" + marker + "</TD><TD>" + value + "</TD></TR>\r\n";
    };
    std::string page = "<HTML><HEAD><TITLE>\xD0\x9A\xD0\xB0\xD0\xB1\xD0\xB8\xD0\xBD\xD0\xB5\xD1\x82</TITLE></HEAD>\r\n"
                       "<BODY><TABLE>\r\n";
    page += row("M_ID", a.Id);
    page += row("M_LOGIN", a.Login);
    page += row("M_BASIC_ACCOUNT", a.BasicAccount);
    page += row("M_BASIC_ACCOUNT_BALANCE", a.Balance);
    page += row("M_BASIC_ACCOUNT_CREDIT", a.Credit);
    page += row("M_FULL_NAME", a.FullName);
    // The marker's name carries the state and its value cell stays empty.
    page += row(a.Blocked ? "M_BLOCK_ON" : "M_BLOCK_OFF", "");
    page += row(a.InternetOn ? "M_INT_ON" : "M_INT_OFF", "");
    page += "</TABLE>\r\nM_USER_ACCOUNTS\r\n<TABLE>\r\n";
    for (const auto& cells : a.Accounts) {
        page += "<TR>";
        for (const auto& c : cells)
            page += "<TD>" + c + "</TD>";
        page += "</TR>\r\n";
    }
    page += "</TABLE></BODY></HTML>\r\n";
    return page;
}

namespace {

const char* const kLoginForm = "<HTML><BODY><FORM><INPUT class=\"form-field\" name=\"login\"></FORM></BODY></HTML>\r\n";

} // namespace

void TTestCabinet::InstallCabinet() {
    FServer->Get("/cgi-bin/aaa5", [this](const httplib::Request& req, httplib::Response& res) {
        Record(req.target);
        TAccount a = Account();
        // The parameters arrive decoded. The default password holds an ampersand, a space, a hash
        // and a plus, so a client that fails to encode them is refused.
        if (req.get_param_value("cmd") != "login" || req.get_param_value("login") != a.Login ||
            req.get_param_value("password") != a.Password) {
            res.set_content(a.DenyWithMarker ? "<HTML><BODY>M_ACCESS_DENIED</BODY></HTML>" : kLoginForm,
                            "text/html; charset=utf-8");
            return;
        }
        // The redirects before the session (if any) chain to /cgi-bin/hop?n=..., the last one to user5.
        std::string next = "user5?" + a.SessionKey + "&cmd=user_reports";
        // The first entry is sent from here, so the hop route goes on from index 1. With two
        // entries, aaa5 sends entry 0, hop?n=1 sends entry 1 and hop?n=2 leads to user5.
        if (!a.RedirectsBeforeSession.empty())
            next = a.RedirectsBeforeSession.front();
        res.set_redirect(next);
    });
    FServer->Get("/cgi-bin/hop", [this](const httplib::Request& req, httplib::Response& res) {
        Record(req.target);
        TAccount a = Account();
        std::size_t n = std::stoul(req.get_param_value("n"));
        res.set_redirect(n < a.RedirectsBeforeSession.size() ? a.RedirectsBeforeSession[n]
                                                             : "user5?" + a.SessionKey + "&cmd=user_reports");
    });
    FServer->Get("/cgi-bin/user5", [this](const httplib::Request& req, httplib::Response& res) {
        Record(req.target);
        TAccount a = Account();
        // Splits at the first equals sign, so SKEY=abc gives the name SKEY and the value abc. With
        // no equals sign both parts are the whole string.
        std::string keyName = a.SessionKey.substr(0, a.SessionKey.find('='));
        std::string keyValue = a.SessionKey.substr(a.SessionKey.find('=') + 1);
        if (req.get_param_value(keyName.c_str()) != keyValue) {
            res.set_content(kLoginForm, "text/html; charset=utf-8"); // an expired session still answers 200
            return;
        }
        std::string cmd = req.get_param_value("cmd");
        if (cmd == "user_info") {
            res.set_content(a.UserInfoAnswer, "text/html; charset=utf-8");
        } else if (cmd == "user_reports") {
            if (req.get_param_value("int_status_cmd") == "invert") {
                // The switch changes the shared account, not the copy. The lock ends with this
                // block because SummaryPage locks again, and its fresh copy shows the new state.
                std::lock_guard lock(FLock);
                FAccount.InternetOn = !FAccount.InternetOn;
            }
            res.set_content(SummaryPage(), "text/html; charset=utf-8");
        } else if (auto page = a.Pages.find(cmd); page != a.Pages.end()) {
            // Reached only for commands not handled above, so a page stored under user_info or
            // user_reports is not served.
            res.set_content(page->second, "text/html; charset=utf-8");
        } else {
            res.status = 404;
        }
    });
}

} // namespace zentik::test
