// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TDemoState.h"

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace zentik::demo {

struct TDemoOptions {
    std::string Host = "127.0.0.1";
    int Port = 0;                  // 0: any free port
    std::string CertFile, KeyFile; // both set: HTTPS
    std::string WebRoot;           // folder of configuration and update files; may be empty
    std::string RecordFile;        // one JSON line per request when set
    int EchoPort = 0;              // the UDP port default.ini names; 0: a free one
    int CheckIntervalMs = 60000;
    std::string LastVersion = "0.0.0.0";
};

// A fault for the requests whose path begins with `Path` (all when empty); the control endpoints are never
// affected. `Count` requests are hit, or every one when it is below 0.
struct TDemoFault {
    std::string Path;
    int Count = 1;
    int DelayMs = 0;         // answer late
    int Status = 0;          // answer with this status and no page
    bool Drop = false;       // close the connection in the middle of the answer
    bool LoginForm = false;  // answer with the cabinet's login form, as for an expired session
    int DripMs = 0;          // answer a byte every so many ms, without end
    bool LostAnswer = false; // carry the request out, then break its answer off: the client never learns the outcome
    std::string Query;       // when set, only requests whose query holds this text are hit
    // A network that wants a sign-in stands in the provider's place: with a Location, every request is sent there
    // (302); without one, answered with its sign-in form (200).
    bool Portal = false;
    std::string Location;
};

// Everything the provider runs, on one loopback port: configuration web root (/zentik/), cabinet
// (/cgi-bin/aaa5, /cgi-bin/user5), credit service (/cgi-bin/auto/), news (/rss.xml, /news/), information page
// (/info.html) and the control endpoints (/control/...).
class TDemoProvider {
public:
    TDemoProvider(TDemoOptions options, TDemoState state);
    ~TDemoProvider();
    TDemoProvider(const TDemoProvider&) = delete;
    TDemoProvider& operator=(const TDemoProvider&) = delete;

    // Binds the port; false when it cannot.
    bool Bind();
    int Port() const { return FPort; }
    int EchoPort() const { return FOptions.EchoPort; }
    // "http://127.0.0.1:<port>" (https with TLS).
    std::string BaseUrl() const;
    // Serves until Stop(); call after Bind().
    void Listen();
    // Serves on a thread of its own and returns once connections are accepted.
    void Start();
    void Stop();

    TDemoState Snapshot() const;
    void AddFault(const TDemoFault& fault);

private:
    void InstallRoutes();
    bool ApplyFault(const httplib::Request& req, httplib::Response& res);
    void Record(const httplib::Request& req);
    void Cabinet(const httplib::Request& req, httplib::Response& res);
    void Login(const httplib::Request& req, httplib::Response& res);
    void Credit(const httplib::Request& req, httplib::Response& res);
    void WebRoot(const std::string& name, httplib::Response& res);
    void Control(const std::string& what, const httplib::Request& req, httplib::Response& res);

    TDemoOptions FOptions;
    std::unique_ptr<httplib::Server> FServer;
    int FPort = 0;
    std::thread FThread;

    mutable std::mutex FLock;
    TDemoState FState;
    std::map<std::string, std::string> FSessions; // session value -> login
    std::vector<TDemoFault> FFaults;
    std::mutex FRecordLock;
};

} // namespace zentik::demo
