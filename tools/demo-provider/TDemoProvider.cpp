// SPDX-License-Identifier: GPL-3.0-or-later
#include "TDemoProvider.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "TDemoPages.h"
#include "core/base/Conversions.h"
#include "core/base/StringUtils.h"
#include "core/base/Win1251.h"

namespace zentik::demo {
namespace {

using nlohmann::json;

// Runs an HTTP or HTTPS server that plays an internet provider: a login and cabinet, a credit
// service, news, configuration files and a control interface for tests. A request is first
// recorded, then offered to the queued faults, and only then routed. Login hands out a session key
// that Cabinet looks up, while Credit checks the password itself. The handlers share the
// subscribers, sessions and faults under FLock, because the server answers on several threads.
// Bind has to succeed before Start or Listen, and BaseUrl needs the port that Bind found.
constexpr const char* kHtml = "text/html; charset=utf-8";
// Login writes this parameter into its redirect and Cabinet reads it back, so both must use the
// same name.
constexpr const char* kSessionParam = "SKEY";

// Binds a loopback socket to port 0, which lets the system choose a free port, and reads the
// choice back. The socket is then closed so that another program can bind the port; nothing
// reserves it in the meantime. If a step fails, the result is 7.
int FreeUdpPort() {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 7;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

std::string NewSessionValue() {
    // The generator is shared by the server's threads and changes with each draw, hence the lock.
    // A key is 24 hexadecimal digits, 16 from the first draw and 8 from the second.
    static std::mt19937_64 random{std::random_device{}()};
    static std::mutex lock;
    std::lock_guard guard(lock);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%016llx%08llx", static_cast<unsigned long long>(random()),
                  static_cast<unsigned long long>(random() & 0xFFFFFFFF));
    return buf;
}

// A moment named by the five range parameters with `prefix` ("s_" or "e_"); false when one is missing or wrong.
bool RangeMoment(const httplib::Request& req, const std::string& prefix, TDateTime& value) {
    std::int32_t n[5];
    const char* keys[] = {"hour", "min", "mday", "mon", "year"};
    for (int i = 0; i < 5; ++i) {
        const std::string key = prefix + keys[i];
        if (!req.has_param(key.c_str()) || !TryStrToInt(req.get_param_value(key.c_str()), n[i]))
            return false;
    }
    // Months arrive counted from zero, as in the C library, but the year is complete: mon=11 with
    // year=2026 means December 2026. Seconds are zero, and InRange adds the rest of the final
    // minute.
    return TryEncodeDateTime({n[4], n[3] + 1, n[2], n[0], n[1], 0, 0}, value);
}

TDateTime NowToTheSecond() {
    // The milliseconds are dropped, so new records hold times as whole seconds, the precision the
    // pages print.
    TDateParts p = DecodeDateTime(Now());
    return EncodeDateTime(p.Year, p.Month, p.Day, p.Hour, p.Minute, p.Second);
}

const TFormatSettings& PointFormat() {
    static const TFormatSettings fs = [] {
        TFormatSettings f;
        // Amounts sent to the control interface use a point, whatever separator the default
        // settings have.
        f.DecimalSeparator = '.';
        return f;
    }();
    return fs;
}

} // namespace

TDemoProvider::TDemoProvider(TDemoOptions options, TDemoState state)
    : FOptions(std::move(options)), FState(std::move(state)) {
    // A certificate file is what selects HTTPS, and BaseUrl applies the same test for its scheme.
    // From here on FOptions must be read, as the parameter has been moved from.
    if (!FOptions.CertFile.empty())
        FServer = std::make_unique<httplib::SSLServer>(FOptions.CertFile.c_str(), FOptions.KeyFile.c_str());
    else
        FServer = std::make_unique<httplib::Server>();
    // A connection carries as many requests as a web server's default lets it (Apache: 100), not the library's five.
    FServer->set_keep_alive_max_count(100);
    // Headers and body go out as two writes; with Nagle's algorithm the body would wait for the client's delayed
    // acknowledgement, some 40 ms an answer, as no production web server lets it.
    FServer->set_tcp_nodelay(true);
    // Settled once, before any request, so the configuration and the probe name the same port
    // throughout the run.
    if (FOptions.EchoPort == 0)
        FOptions.EchoPort = FreeUdpPort();
    InstallRoutes();
}

TDemoProvider::~TDemoProvider() {
    // A std::thread destroyed while still joinable ends the program, so the server is stopped and
    // its thread joined first.
    Stop();
}

bool TDemoProvider::Bind() {
    // With HTTPS, the server is not valid when its certificate or key could not be loaded.
    if (!FServer->is_valid())
        return false;
    // Port 0 asks for any free port. Both ways report failure as a port that is not positive,
    // which the return value tests.
    if (FOptions.Port == 0)
        FPort = FServer->bind_to_any_port(FOptions.Host.c_str());
    else
        FPort = FServer->bind_to_port(FOptions.Host.c_str(), FOptions.Port) ? FOptions.Port : -1;
    return FPort > 0;
}

std::string TDemoProvider::BaseUrl() const {
    return std::string(FOptions.CertFile.empty() ? "http" : "https") + "://" + FOptions.Host + ":" +
           std::to_string(FPort);
}

void TDemoProvider::Listen() {
    // Blocks until the server is stopped. Start runs it on a thread of its own, while a caller of
    // Listen gives up the current one.
    FServer->listen_after_bind();
}

void TDemoProvider::Start() {
    FThread = std::thread([this] { Listen(); });
    // Returns only once the server is running, so the caller can send a request straight away.
    while (!FServer->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void TDemoProvider::Stop() {
    // The server has to be stopped before the join, or the join would wait for a loop that does
    // not end. The joinable test allows a second Stop, and a Stop after Listen was called
    // directly.
    FServer->stop();
    if (FThread.joinable())
        FThread.join();
}

TDemoState TDemoProvider::Snapshot() const {
    // The caller gets a copy that later requests do not change.
    std::lock_guard lock(FLock);
    return FState;
}

void TDemoProvider::AddFault(const TDemoFault& fault) {
    std::lock_guard lock(FLock);
    FFaults.push_back(fault);
}

void TDemoProvider::Record(const httplib::Request& req) {
    if (FOptions.RecordFile.empty())
        return;
    // The target holds the query as it was sent: "/rss.xml?a=1" gives the path "/rss.xml" and the
    // query "a=1".
    std::size_t q = req.target.find('?');
    json line{
        {"method", req.method}, {"path", req.path}, {"query", q == std::string::npos ? "" : req.target.substr(q + 1)}};
    // A lock of its own keeps lines from mixing without making the state wait for the disk.
    std::lock_guard lock(FRecordLock);
    std::ofstream out(FOptions.RecordFile, std::ios::app | std::ios::binary);
    // One object to a line. Bytes that are not valid UTF-8 are replaced, since dump would
    // otherwise throw and turn the request into an error.
    out << line.dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
}

bool TDemoProvider::ApplyFault(const httplib::Request& req, httplib::Response& res) {
    // The control interface is exempt, so a fault that matches all paths can still be cleared.
    if (req.path.rfind("/control/", 0) == 0)
        return false;
    TDemoFault fault;
    {
        // The lock covers only the search and the count. It must be released before the delay,
        // which would hold up other requests, and before the handlers called below, which take it
        // themselves.
        std::lock_guard lock(FLock);
        // The first match in order of adding wins. The path is compared as a prefix, so an empty
        // one fits any request; the query text is sought only behind the path and in its encoded
        // form.
        auto it = std::find_if(FFaults.begin(), FFaults.end(), [&](const TDemoFault& f) {
            return req.path.rfind(f.Path, 0) == 0 &&
                   (f.Query.empty() || req.target.find(f.Query, req.path.size()) != std::string::npos);
        });
        if (it == FFaults.end())
            return false;
        // Copied before the count is touched, because erasing the entry would leave the iterator
        // invalid.
        fault = *it;
        // A count of 2 serves two requests and then the fault is gone. A count of zero or less is
        // never lowered, so that fault stays until it is cleared.
        if (it->Count > 0 && --it->Count == 0)
            FFaults.erase(it);
    }
    // A delay combines with the other kinds of fault. Of those, one takes effect, in the order of
    // the tests below.
    if (fault.DelayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(fault.DelayMs));
    if (fault.LostAnswer) {
        // The real handler runs against a response that is thrown away, so a card is spent or a
        // credit set although the client sees a broken connection.
        httplib::Response done; // what the request did stays done; only its answer is lost
        if (req.path == "/cgi-bin/aaa5")
            Login(req, done);
        else if (req.path == "/cgi-bin/user5")
            Cabinet(req, done);
        else if (req.path == "/cgi-bin/auto/")
            Credit(req, done);
    }
    if (fault.Drop || fault.LostAnswer) {
        // Promise a long answer and break off after its first bytes.
        res.set_content_provider(
            1 << 20, "text/html",
            [](size_t offset, size_t, httplib::DataSink& sink) {
                // The length promised is 1048576 bytes, but the second call refuses to go on after
                // six, and the server closes the connection with the body incomplete.
                if (offset > 0)
                    return false;
                sink.write("<HTML>", 6);
                return true;
            },
            nullptr);
        return true;
    }
    if (fault.DripMs > 0) {
        // A page that never ends, though the read time-out never fires: the drip ends when the client goes.
        res.set_chunked_content_provider(kHtml, [ms = fault.DripMs](size_t, httplib::DataSink& sink) {
            // The provider runs after ApplyFault has returned, so the pause is captured by value;
            // the fault itself is a local copy.
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            return sink.write("<", 1);
        });
        return true;
    }
    if (fault.Status > 0) {
        // Only the status is set; no page goes with it.
        res.status = fault.Status;
        return true;
    }
    if (fault.LoginForm) {
        res.set_content(LoginFormPage(), kHtml);
        return true;
    }
    if (fault.Portal) {
        // Imitates a network that puts its own sign-in in front: either a redirect to the given
        // address or a form in place of the page asked for.
        if (!fault.Location.empty())
            res.set_redirect(fault.Location);
        else
            res.set_content("<html><head><title>Wi-Fi</title></head><body><form method=\"post\" action=\"/signin\">"
                            "<input name=\"room\"><input name=\"surname\"><button>Войти</button></form></body></html>",
                            kHtml);
        return true;
    }
    return false; // a delay alone: the request goes on
}

void TDemoProvider::InstallRoutes() {
    FServer->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        // Recorded before the faults are applied, so requests that get a broken answer or none are
        // in the file too.
        Record(req);
        return ApplyFault(req, res) ? httplib::Server::HandlerResponse::Handled
                                    : httplib::Server::HandlerResponse::Unhandled;
    });
    // An exception that leaves a handler becomes a 500 answer with a cabinet page. Control catches
    // its own errors and does not get this far.
    FServer->set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        res.status = 500;
        res.set_content(UnknownCommandPage(), kHtml);
    });
    FServer->Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Демонстрационный провайдер"
                        "</title></head><body><h2>Демонстрационный провайдер</h2><p>Вход в личный кабинет: "
                        "логин <b>demo</b>, пароль <b>demo</b>.</p><p><a href=\"/info.html\">О провайдере</a>"
                        "</p></body></html>\r\n",
                        kHtml);
    });
    FServer->Get("/cgi-bin/aaa5", [this](const httplib::Request& req, httplib::Response& res) { Login(req, res); });
    FServer->Get("/cgi-bin/user5", [this](const httplib::Request& req, httplib::Response& res) { Cabinet(req, res); });
    FServer->Get("/cgi-bin/auto/", [this](const httplib::Request& req, httplib::Response& res) { Credit(req, res); });
    // Built afresh for each request, so the address has the bound port and the dates follow the
    // present day.
    FServer->Get("/rss.xml", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(RssFeed(BaseUrl(), Now()), "application/rss+xml; charset=utf-8");
    });
    FServer->Get("/info.html",
                 [](const httplib::Request&, httplib::Response& res) { res.set_content(InfoPage(), kHtml); });
    FServer->Get(R"(/news/\d+\.html)",
                 [](const httplib::Request&, httplib::Response& res) { res.set_content(NewsArticlePage(), kHtml); });
    FServer->Get("/zentik/([^/]+)",
                 [this](const httplib::Request& req, httplib::Response& res) { WebRoot(req.matches[1], res); });
    // The single word is in a group only so that matches[1] can name the action, as in the longer
    // pattern for POST.
    FServer->Get("/control/(state)",
                 [this](const httplib::Request& req, httplib::Response& res) { Control(req.matches[1], req, res); });
    FServer->Post("/control/probe", [this](const httplib::Request& req, httplib::Response& res) {
        // What the provider's monitoring does: one UDP probe to the subscriber's program and its answer.
        std::string text = "ping";
        // The body is optional: when it is empty, is not JSON or has no usable text, the probe
        // sends "ping".
        try {
            if (!req.body.empty())
                text = json::parse(req.body).value("text", text);
        } catch (const std::exception&) {
        }
        int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<std::uint16_t>(FOptions.EchoPort));
        // Waits two seconds at most, as an answer may never come; the reply is then null. FLock is
        // not held during the wait, so other requests go on.
        timeval wait{2, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        char reply[512];
        const ssize_t n = ::recv(fd, reply, sizeof reply, 0);
        ::close(fd);
        json answer{{"sent", text}, {"port", FOptions.EchoPort}};
        answer["reply"] = n > 0 ? json(std::string(reply, static_cast<std::size_t>(n))) : json(nullptr);
        res.set_content(answer.dump() + "\n", "application/json");
    });
    // Actions that change something are accepted by POST only. A new one needs its name here as
    // well as a branch in Control.
    FServer->Post("/control/(fault|clear-faults|forget-sessions|message|balance)",
                  [this](const httplib::Request& req, httplib::Response& res) { Control(req.matches[1], req, res); });
}

void TDemoProvider::Login(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(FLock);
    // The pointer leads into FState and is good only while the lock is held.
    TDemoSubscriber* s = FState.FindSubscriber(req.get_param_value("login"));
    // Anything but a login command shows the form, before the name or password is looked at.
    if (req.get_param_value("cmd") != "login") {
        res.set_content(LoginFormPage(), kHtml);
    } else if (!s || s->Password != req.get_param_value("password")) {
        res.set_content(AccessDeniedPage(), kHtml);
    } else {
        const std::string value = NewSessionValue();
        // The session keeps the login name, not a pointer, so it does not depend on where the
        // subscriber is stored. Each login adds a key, and earlier keys go on working.
        FSessions[value] = s->Login;
        // Relative to /cgi-bin/aaa5, this leads to /cgi-bin/user5 with the key and the summary
        // command.
        res.set_redirect("user5?" + std::string(kSessionParam) + "=" + value + "&cmd=user_reports");
    }
}

void TDemoProvider::Cabinet(const httplib::Request& req, httplib::Response& res) {
    // Held for the whole request, so a page is rendered from the same state that the command has
    // just changed.
    std::lock_guard lock(FLock);
    auto session = FSessions.find(req.get_param_value(kSessionParam));
    TDemoSubscriber* s = session == FSessions.end() ? nullptr : FState.FindSubscriber(session->second);
    if (!s) {
        res.set_content(LoginFormPage(), kHtml); // an unknown or stale session: back to the login form
        return;
    }
    const std::string cmd = req.get_param_value("cmd");
    // Renders a page only when both ends of the period can be read; otherwise the bad-period page
    // is the answer.
    auto rangePage = [&](auto render) {
        TDateTime from, to;
        if (!RangeMoment(req, "s_", from) || !RangeMoment(req, "e_", to))
            res.set_content(BadPeriodPage(), kHtml);
        else
            res.set_content(render(*s, from, to), kHtml);
    };
    if (cmd == "user_info") {
        // A bare marker without any page around it.
        res.set_content("M_CONNECT_OK", kHtml);
    } else if (cmd == "user_reports") {
        // A toggle, not a setting: repeating the same address switches the Internet back. It
        // happens before rendering, so the summary shows the new state.
        if (req.get_param_value("int_status_cmd") == "invert")
            s->InternetOn = !s->InternetOn;
        res.set_content(SummaryPage(*s), kHtml);
    } else if (cmd == "user_services_list") {
        res.set_content(ServiceListPage(*s), kHtml);
    } else if (cmd == "user_service_info") {
        std::int32_t id = 0;
        TDemoService* found = nullptr;
        // A service that exists but has no details is treated like an unknown one.
        if (TryStrToInt(req.get_param_value("service_id"), id))
            for (auto& v : s->Services)
                if (v.Id == id && v.HasDetails)
                    found = &v;
        if (!found) {
            res.set_content(UnknownCommandPage(), kHtml);
            return;
        }
        // Grows before rendering, so volumes of 1234.567 and 85.25 with a growth of 3.5 are first
        // seen as 1238.067 and 88.750. Repeated requests thus look like traffic in progress.
        for (auto& d : found->Downloaded)
            d.Mb += found->GrowMb;
        res.set_content(ServiceDetailPage(*found), kHtml);
    } else if (cmd == "user_payments") {
        rangePage(PaymentsPage);
    } else if (cmd == "user_additional") {
        // Either parameter is enough to mean sending. The message goes to Sent, so it does not
        // appear on the messages page, and no period is needed.
        if (req.has_param("message_subject") || req.has_param("message_body")) {
            const TDateTime now = NowToTheSecond();
            s->Sent.push_back({now, now, req.get_param_value("message_subject"), req.get_param_value("message_body")});
            res.set_content(MessageSentPage(), kHtml);
        } else {
            rangePage(MessagesPage);
        }
    } else if (cmd == "user_reports_traffic") {
        rangePage(TrafficPage);
    } else if (cmd == "user_replenish") {
        const std::string number = req.get_param_value("card_number");
        const std::string secret = req.get_param_value("secret");
        std::int32_t accountNumber = 0;
        TDemoAccount* account =
            TryStrToInt(req.get_param_value("account"), accountNumber) ? s->FindAccount(accountNumber) : nullptr;
        TDemoCard* card = nullptr;
        // Number, secret and an unused state must all agree; the refusal does not tell which one
        // failed.
        for (auto& c : FState.Cards)
            if (c.Number == number && c.Secret == secret && !c.Used)
                card = &c;
        const TDateTime now = NowToTheSecond();
        if (card && account && !number.empty()) {
            // Marking the card, raising the balance and adding the payment happen under one lock,
            // so two requests cannot spend the same card. A card of 500 takes 1234.56 to 1734.56,
            // and using it again ends in the refusal message.
            card->Used = true;
            account->Balance = account->Balance + card->Sum;
            s->Payments.push_back({now, now, card->Sum, card->Sum, "RUB", "Карта оплаты", "Card id:" + card->Number});
        } else {
            s->Messages.push_back({now, now, "Оплата картой",
                                   "Card " + number +
                                       ": карта не принята (неверный номер, код или карта уже "
                                       "использована)."});
        }
        res.set_content(ReplenishPage(), kHtml);
    } else if (cmd == "user_settings") {
        const std::string fresh = req.get_param_value("new_password");
        // The old password must be right and the new one not empty and given twice alike. Open
        // sessions survive the change because they are tied to the login name.
        bool changed = req.get_param_value("old_password") == s->Password && !fresh.empty() &&
                       fresh == req.get_param_value("new_password_ret");
        if (changed)
            s->Password = fresh;
        res.set_content(PasswordPage(changed), kHtml);
    } else {
        res.set_content(UnknownCommandPage(), kHtml);
    }
}

void TDemoProvider::Credit(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(FLock);
    const char* plain = "text/html; charset=windows-1251";
    TDemoSubscriber* s = FState.FindSubscriber(req.get_param_value("login"));
    // No session here: each request brings its own login and password.
    if (!s || s->Password != req.get_param_value("password")) {
        res.set_content("ACCESS=DENIED", plain);
        return;
    }
    std::int32_t number = 0;
    TDemoAccount* account = TryStrToInt(req.get_param_value("account"), number) ? s->FindAccount(number) : nullptr;
    const std::string cmd = req.get_param_value("cmd");
    if (cmd == "getmaxcreditsum" && account) {
        // Money keeps two decimals, so a limit of 1500 is sent as "MaxCreditSum=1500.00" and a
        // line break tag.
        res.set_content("MaxCreditSum=" + CabinetMoney(account->MaxCredit) + "<BR>", plain);
    } else if (cmd == "setcredit" && account) {
        std::int32_t sum = 0;
        // Only whole positive amounts up to the limit pass: with a limit of 1500, 1500 is granted,
        // 1501 and 0 are not. The sum replaces the current credit instead of adding to it.
        if (TryStrToInt(req.get_param_value("creditsum"), sum) && sum > 0 &&
            Currency::FromUnits(sum) <= account->MaxCredit) {
            account->Credit = Currency::FromUnits(sum);
            res.set_content("SetCreditSuccseful", plain);
        } else {
            res.set_content("ABORT", plain);
        }
    } else {
        res.set_content("ABORT", plain);
    }
}

void TDemoProvider::WebRoot(const std::string& name, httplib::Response& res) {
    // Names that begin with a dot are answered as not found, whether or not such a file exists.
    if (name.empty() || name.front() == '.') {
        res.status = 404;
        return;
    }
    // The length test needs at least one character before the extension.
    const bool ini = name.size() > 4 && name.compare(name.size() - 4, 4, ".ini") == 0;
    std::string body;
    bool found = false;
    if (!FOptions.WebRoot.empty()) {
        // A file in the web root comes first, so a default.ini stored there replaces the generated
        // one.
        const std::filesystem::path file = std::filesystem::path(FOptions.WebRoot) / name;
        std::ifstream in(file, std::ios::binary);
        // Opening a directory can succeed on POSIX systems, hence the second test.
        if (in && std::filesystem::is_regular_file(file)) {
            std::ostringstream s;
            s << in.rdbuf();
            body = s.str();
            found = true;
            if (ini) // stored files may name this run's addresses
                body = ReplaceAll(ReplaceAll(body, "${BASE}", BaseUrl()), "${ECHO_PORT}",
                                  std::to_string(FOptions.EchoPort));
        }
    }
    if (!found && name == "default.ini") {
        // The generated text is UTF-8 and is converted to match the charset announced below.
        // Stored files are sent in their own bytes, so an ini file there must already be in
        // Windows-1251.
        body =
            Utf8ToWin1251(DefaultIni({BaseUrl(), FOptions.EchoPort, FOptions.CheckIntervalMs, FOptions.LastVersion}));
        found = true;
    }
    if (!found) {
        res.status = 404;
        return;
    }
    res.set_content(body, ini ? "text/plain; charset=windows-1251" : "application/octet-stream");
}

void TDemoProvider::Control(const std::string& what, const httplib::Request& req, httplib::Response& res) {
    try {
        // An empty body counts as an empty object, so actions without parameters need not send
        // one.
        const json body = req.body.empty() ? json::object() : json::parse(req.body);
        if (what == "state") {
            // Answered before the lock below is taken, because Snapshot takes the same lock.
            res.set_content(StateToJson(Snapshot()), "application/json");
            return;
        }
        std::lock_guard lock(FLock);
        if (what == "fault") {
            TDemoFault f;
            f.Path = body.value("path", "");
            // Without a count the fault strikes once; an explicit 0 keeps it until the faults are
            // cleared.
            f.Count = body.value("count", 1);
            f.DelayMs = body.value("delayMs", 0);
            f.Status = body.value("status", 0);
            f.Drop = body.value("drop", false);
            f.LoginForm = body.value("loginForm", false);
            f.DripMs = body.value("dripMs", 0);
            f.LostAnswer = body.value("lostAnswer", false);
            f.Query = body.value("query", "");
            f.Portal = body.value("portal", false);
            f.Location = body.value("location", "");
            FFaults.push_back(f);
        } else if (what == "clear-faults") {
            FFaults.clear();
        } else if (what == "forget-sessions") {
            FSessions.clear(); // as a cabinet restarted or past its session time: every key now gets the login form
        } else {
            // The remaining actions concern one subscriber, "demo" unless another login is given.
            TDemoSubscriber* s = FState.FindSubscriber(body.value("login", "demo"));
            if (!s)
                throw std::runtime_error("no such subscriber");
            if (what == "message") {
                const TDateTime now = NowToTheSecond();
                s->Messages.push_back({now, now, body.value("subject", ""), body.value("body", "")});
            } else { // balance, credit or both
                TDemoAccount* a = s->FindAccount(body.value("account", s->BasicAccount));
                // Starting from the present values means that a request naming only one of the two
                // leaves the other as it is.
                Currency balance = a ? a->Balance : Currency{}, credit = a ? a->Credit : Currency{};
                const bool any = body.contains("balance") || body.contains("credit");
                // Both amounts are parsed before either is stored, so a bad credit does not leave
                // a changed balance behind. They must be JSON strings; a bare number throws and is
                // reported as an error.
                if (!a || !any ||
                    (body.contains("balance") && !TryStrToCurr(body.value("balance", ""), balance, PointFormat())) ||
                    (body.contains("credit") && !TryStrToCurr(body.value("credit", ""), credit, PointFormat())))
                    throw std::runtime_error("balance needs an account of the subscriber and a balance or a credit "
                                             "like \"12.50\"");
                a->Balance = balance;
                a->Credit = credit;
            }
        }
        res.set_content("{\"ok\":true}\n", "application/json");
    } catch (const std::exception& e) {
        // Malformed JSON, a value of the wrong type and the errors thrown above all end here, as
        // status 400 with the reason in the answer.
        res.status = 400;
        res.set_content(json{{"ok", false}, {"error", e.what()}}.dump() + "\n", "application/json");
    }
}

} // namespace zentik::demo
