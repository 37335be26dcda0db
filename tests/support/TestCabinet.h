// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace zentik::test {

// The subscriber cabinet played on 127.0.0.1 by cpp-httplib in the test process: aaa5 checks the login and
// password (percent-decoded) and redirects to user5 with a session key; user5 answers user_info and user_reports
// (with the Internet switch) for that key, and the login form for any other. Pages are UTF-8 with CR LF line ends.
// Routes of a test's own go in through Server() before Start().
// Blocks until a server started on another thread accepts connections.
void WaitUntilRunning(httplib::Server& server);

class TTestCabinet {
public:
    // With certificate and key files the cabinet speaks HTTPS.
    explicit TTestCabinet(const std::string& certFile = "", const std::string& keyFile = "");
    ~TTestCabinet();
    TTestCabinet(const TTestCabinet&) = delete;
    TTestCabinet& operator=(const TTestCabinet&) = delete;

    httplib::Server& Server() { return *FServer; }
    void Start();
    int Port() const { return FPort; }
    // "http://127.0.0.1:<port>/cgi-bin/" (https with certificates); `host` may name the loopback differently.
    std::string BaseUrl(const std::string& host = "127.0.0.1") const;

    // The account the cabinet serves; change before the requests that should see it.
    struct TAccount {
        std::string Login = "ivanov";
        std::string Password = "p&ss word#+1";
        std::string SessionKey = "SKEY=Zk42secret";
        std::string Id = "17";
        std::string FullName =
            "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2 \xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD"; // Иванов Иван (UTF-8)
        std::string BasicAccount = "1001";
        std::string Balance = "1234.50";
        std::string Credit = "100.00";
        bool Blocked = false;
        bool InternetOn = false;
        std::vector<std::vector<std::string>> Accounts = {{"1001", "1234.50", "100.00"}, {"1002", "-5.25", "0"}};
        // The answer to a wrong login: "M_ACCESS_DENIED" page, or with false the login form again.
        bool DenyWithMarker = true;
        std::string UserInfoAnswer = "M_CONNECT_OK";
        // Pages of other commands by their cmd value, served as they stand (UTF-8).
        std::map<std::string, std::string> Pages;
        // Extra redirects before the one to user5 (Location values as sent).
        std::vector<std::string> RedirectsBeforeSession;
    };
    TAccount Account() const;
    void SetAccount(const TAccount& account);

    // The account summary page as the cabinet writes it.
    std::string SummaryPage() const;
    // Request targets (path and query, as received) in order.
    std::vector<std::string> Targets() const;
    int CountTargets(const std::string& part) const;

private:
    void Record(const std::string& target);
    void InstallCabinet();

    std::unique_ptr<httplib::Server> FServer;
    bool FTls = false;
    int FPort = 0;
    std::thread FThread;
    mutable std::mutex FLock;
    TAccount FAccount;
    std::vector<std::string> FTargets;
};

} // namespace zentik::test
