// SPDX-License-Identifier: GPL-3.0-or-later
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "core/base/Conversions.h"
#include "core/base/TickCount.h"

#include "CabinetFixture.h"

namespace zentik {
namespace {

using test::CabinetFixture;

// Pages served as they are: /fixed/<name>/aaa5 and /pages/<name>.
class SessionTest : public CabinetFixture {
protected:
    void AddRoutes(httplib::Server& server) override {
        auto fixed = [&server](const std::string& path, int status, std::string body) {
            server.Get(path, [status, body](const httplib::Request&, httplib::Response& res) {
                res.status = status;
                if (!body.empty())
                    res.set_content(body, "text/html");
            });
        };
        fixed("/fixed/denied/aaa5", 200, "M_ACCESS_DENIED M_USER_ACCOUNTS <TR><TD>1</TD></TR>");
        fixed("/fixed/form/aaa5", 200, "<INPUT class=\"form-field\">");
        fixed("/fixed/blank/aaa5", 200, " \r\n\t ");
        fixed("/fixed/nocontent/aaa5", 204, "");
        fixed("/pages/crlf", 200, "line one\r\nline two\r\n");
        fixed("/pages/badutf8", 200, "M_ID \xD0 broken");
        fixed("/pages/withkey", 200, "<A HREF=\"user5?SKEY=Zk42secret&cmd=x\">x</A>");
        fixed("/pages/cyrillic", 200, "\xD0\x91\xD0\xB0\xD0\xBB\xD0\xB0\xD0\xBD\xD1\x81"); // "Баланс"
        server.Get("/slow/aaa5", [](const httplib::Request&, httplib::Response& res) {
            std::this_thread::sleep_for(std::chrono::milliseconds(800));
            res.set_redirect("user5?SKEY=late&cmd=user_reports");
        });
        fixed("/slow/user5", 200, "M_ID: 1 M_USER_ACCOUNTS");
        // A network's sign-in page, which answers every address with its form; and a cabinet that lost its way.
        fixed("/portal/aaa5", 200, "<html><form action=\"/signin\"><input name=\"room\"></form></html>");
        fixed("/portal/user5", 200, "<html><form action=\"/signin\"><input name=\"room\"></form></html>");
        fixed("/nokey/aaa5", 200, "M_ID: 1 M_USER_ACCOUNTS");
        fixed("/unavailable/aaa5", 503, "");
    }
    std::string Base(const std::string& folder) const {
        return "http://127.0.0.1:" + std::to_string(Cabinet.Port()) + "/" + folder;
    }
};

TEST_F(SessionTest, LogsInWithAPasswordHoldingQuerySeparatorsAndKeepsTheKey) {
    ASSERT_EQ(Cabinet.Account().Password, "p&ss word#+1");
    ASSERT_TRUE(Zentik->Connect()) << Zentik->LastError;
    EXPECT_TRUE(Zentik->Connected);
    EXPECT_EQ(Zentik->LastError, "");
    EXPECT_EQ(Zentik->SessionKey(), "user5?SKEY=Zk42secret");
    EXPECT_NE(Zentik->SummaryPart().find("M_ID"), std::string::npos);
    EXPECT_EQ(Zentik->SummaryPart().find("M_USER_ACCOUNTS"), std::string::npos);
    EXPECT_EQ(Zentik->AccountsPart().rfind("\r<TABLE>", 0), 0u); // the marker's 15 characters are gone

    const std::string base = Cabinet.BaseUrl();
    EXPECT_TRUE(Logged("Try Get " + base + "aaa5?cmd=login&login=ivanov&password=*****"));
    EXPECT_TRUE(Logged("Get Redirect (NumRedirect: 1): user5?SKEY=*****&cmd=user_reports"));
    EXPECT_TRUE(Logged("Extract SKEY: user5?SKEY=*****"));
    const std::string log = Log();
    for (const char* secret : {"Zk42secret", "p&ss", "p%26ss"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " leaked into the log";
}

TEST_F(SessionTest, ARedirectElsewhereIsLoggedAndIgnored) {
    auto account = Cabinet.Account();
    account.RedirectsBeforeSession = {"/cgi-bin/hop?n=1"};
    Cabinet.SetAccount(account);
    ASSERT_TRUE(Zentik->Connect()) << Zentik->LastError;
    EXPECT_TRUE(Logged("Get Redirect (NumRedirect: 1): /cgi-bin/hop?n=1"));
    EXPECT_TRUE(Logged("ERROR Bad Redirect (NumRedirect: 1): /cgi-bin/hop?n=1 IGNORE"));
    EXPECT_TRUE(Logged("Get Redirect (NumRedirect: 2): user5?SKEY=*****&cmd=user_reports"));
    EXPECT_EQ(Zentik->SessionKey(), "user5?SKEY=Zk42secret");
}

TEST_F(SessionTest, RedirectTargetsGiveTheSessionKey) {
    struct {
        const char* Target;
        const char* Key;
    } cases[] = {
        {"https://h/cgi-bin/user5?k=v&cmd=x", "user5?k=v"},
        {"https://h/cgi-bin/other?a=1", "user5?k=v"}, // not a user5 address: the key stays
        {"/cgi-bin/user5?k=v", ""},                   // no "&" after the key: none
        {"user5?SKEY=new&user5?SKEY=later&cmd=1", "user5?SKEY=new"},
    };
    for (const auto& c : cases) {
        Zentik->HTTPRedirect(c.Target, 1);
        EXPECT_EQ(Zentik->SessionKey(), c.Key) << c.Target;
    }
}

TEST_F(SessionTest, RefusesWithoutAddressOrCredentialsBeforeAnyRequest) {
    struct {
        std::string Url, Login, Password, Error, Line;
    } cases[] = {
        {"", "ivanov", "x", "HTTPNativeURL=NULL", "ERROR Connect: HTTPNativeURL is NULL"},
        {" \t", "ivanov", "x", "HTTPNativeURL=NULL", "ERROR Connect: HTTPNativeURL is NULL"},
        {Cabinet.BaseUrl(), "   ", "x", "ACCESS_DENIED", "ERROR Connect: Login or Password is NULL"},
        {Cabinet.BaseUrl(), "ivanov", "", "ACCESS_DENIED", "ERROR Connect: Login or Password is NULL"},
    };
    for (const auto& c : cases) {
        Zentik->HTTPNativeURL = c.Url;
        Zentik->Login = c.Login;
        Zentik->Password = c.Password;
        Zentik->Connected = true;
        EXPECT_FALSE(Zentik->Connect());
        EXPECT_EQ(Zentik->LastError, c.Error);
        EXPECT_TRUE(Zentik->Connected) << "a refusal before the request changes no state";
        EXPECT_TRUE(Logged(c.Line)) << c.Line;
    }
    EXPECT_TRUE(Cabinet.Targets().empty());
}

TEST_F(SessionTest, RefusedLoginsTellWhy) {
    struct {
        std::string Base, Error;
    } cases[] = {
        {Base("fixed/denied"), "ACCESS_DENIED"}, // even with the accounts marker on the page
        {Base("fixed/form"), "UNKNOW ERROR"},
        {Base("fixed/blank"), "UNKNOW ERROR"},
        {Base("fixed/nocontent"), "HTTP/1.1 204 No Content"},
    };
    for (const auto& c : cases) {
        Zentik->HTTPNativeURL = c.Base;
        Zentik->Connected = true;
        EXPECT_FALSE(Zentik->Connect()) << c.Base;
        EXPECT_EQ(Zentik->LastError, c.Error) << c.Base;
        EXPECT_FALSE(Zentik->Connected);
        EXPECT_TRUE(Logged("ERROR Connect: " + c.Error)) << c.Base;
    }
    Zentik->HTTPNativeURL = Cabinet.BaseUrl();
    Zentik->Password = "wrong";
    EXPECT_FALSE(Zentik->Connect());
    EXPECT_EQ(Zentik->LastError, "ACCESS_DENIED");
}

// A provider may lock an account after a few refused logins: a refused login and password are not sent again until
// one of them changes, but for one attempt an hour. Every caller that logs in (the tick, the display, the pages)
// goes through Connect, so none of them sends it.
TEST_F(SessionTest, ARefusedLoginIsNotSentAgainUntilItChanges) {
    std::uint32_t now = 1000000;
    TScopedTickSource clock([&now] { return now; });
    auto logins = [this] { return Cabinet.CountTargets("aaa5?cmd=login"); };
    const std::string right = Zentik->Password;
    Zentik->Password = "wrong";
    EXPECT_FALSE(Zentik->Connect());
    EXPECT_EQ(logins(), 1);
    EXPECT_TRUE(Zentik->LoginRefused());
    for (int tick = 0; tick < 5; ++tick) {
        now += 120000;
        Zentik->Connected = true;
        EXPECT_EQ(Zentik->GetUserInfo(true), -1);
        EXPECT_FALSE(Zentik->Connect());
        EXPECT_EQ(Zentik->LastError, "ACCESS_DENIED") << "the tray shows the refusal as before";
        EXPECT_FALSE(Zentik->Connected);
    }
    EXPECT_EQ(logins(), 1);
    const std::string held = "ERROR Connect: the cabinet refused this login and password; they are not sent again "
                             "until they change, or tried once an hour";
    const std::string log = Log();
    EXPECT_NE(log.find(held), std::string::npos) << log;
    EXPECT_EQ(log.find(held), log.rfind(held)) << "said once, not at every tick";

    // An hour after the refusal, one attempt; refused again, the next hour starts.
    now += TZentik::kRefusedLoginRetryMs;
    EXPECT_FALSE(Zentik->Connect());
    EXPECT_FALSE(Zentik->Connect());
    EXPECT_EQ(logins(), 2);

    // Another login or another password goes at once.
    Zentik->Login = "petrov";
    EXPECT_FALSE(Zentik->Connect());
    EXPECT_EQ(logins(), 3);
    Zentik->Login = Cabinet.Account().Login;
    Zentik->Password = right;
    EXPECT_FALSE(Zentik->LoginRefused());
    EXPECT_TRUE(Zentik->Connect()) << Zentik->LastError;
    EXPECT_EQ(logins(), 4);

    // A connection that failed is no refusal: the next call tries again.
    Zentik->HTTPNativeURL = "http://127.0.0.1:" + std::to_string(test::UnusedPort()) + "/cgi-bin/";
    EXPECT_FALSE(Zentik->Connect());
    EXPECT_FALSE(Zentik->LoginRefused());
}

TEST_F(SessionTest, AFailedConnectionKeepsItsMessage) {
    Zentik->HTTPNativeURL = "http://127.0.0.1:" + std::to_string(test::UnusedPort()) + "/cgi-bin";
    Zentik->Connected = true;
    EXPECT_FALSE(Zentik->Connect());
    EXPECT_FALSE(Zentik->Connected);
    ASSERT_FALSE(Zentik->LastError.empty());
    EXPECT_EQ(Zentik->LastError.find("Timeout"), std::string::npos);
    const std::string log = Log();
    const std::size_t httpLine = log.find(" ERROR HTTP.Get: " + Zentik->LastError + "\r\n");
    const std::size_t connectLine = log.find(" ERROR Connect: " + Zentik->LastError + "\r\n");
    ASSERT_NE(httpLine, std::string::npos) << log;
    ASSERT_NE(connectLine, std::string::npos) << log;
    EXPECT_LT(httpLine, connectLine);
}

TEST_F(SessionTest, ATimeOutNamesTheCurrentTimeOut) {
    Zentik->HTTPNativeURL = Base("slow");
    Zentik->ReadTimeout = 300; // the provider's configured time-out: a login keeps it
    EXPECT_FALSE(Zentik->Connect());
    EXPECT_EQ(Zentik->ReadTimeout, 300);
    EXPECT_FALSE(Zentik->Connected);
    EXPECT_NE(Zentik->LastError.find("Timeout"), std::string::npos) << Zentik->LastError;
    EXPECT_TRUE(Logged("ERROR HTTP.Get: " + Zentik->LastError + " (Current Timeout=300)")) << Log();

    // A longer one lets the slow cabinet answer, at every login and not only the first.
    Zentik->ReadTimeout = 5000;
    for (int login = 0; login < 2; ++login) {
        EXPECT_TRUE(Zentik->Connect()) << Zentik->LastError;
        EXPECT_EQ(Zentik->ReadTimeout, 5000);
    }
}

// What kept a login from the cabinet, as the tray tells it: the network, the provider, a portal, the password.
TEST_F(SessionTest, AFailedLoginSaysWhatKeptIt) {
    httplib::Server elsewhere; // a portal on another host (another port here) that the network sends everything to
    elsewhere.Get("/signin", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<html><form><input name=\"room\"></form></html>", "text/html");
    });
    const int elsewherePort = elsewhere.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { elsewhere.listen_after_bind(); });
    test::WaitUntilRunning(elsewhere);
    // A port nothing listens on: bound and closed again.
    int closedPort = 0;
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), size), 0);
        ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size), 0);
        closedPort = ntohs(address.sin_port);
        ::close(fd);
    }
    const std::string portalAddress = "http://127.0.0.1:" + std::to_string(elsewherePort) + "/signin";

    struct TCase {
        const char* Name;
        std::function<void()> Arrange;
        TLinkFault Fault;
        std::string Error;
    };
    const TCase cases[] = {
        {"no server", [&] { Zentik->HTTPNativeURL = "http://127.0.0.1:" + std::to_string(closedPort) + "/"; },
         TLinkFault::NoNetwork, ""},
        {"503", [&] { Zentik->HTTPNativeURL = Base("unavailable"); }, TLinkFault::Unavailable,
         "HTTP/1.1 503 Service Unavailable"},
        {"a sign-in page in the cabinet's place", [&] { Zentik->HTTPNativeURL = Base("portal"); }, TLinkFault::Portal,
         "NOT THE CABINET"},
        {"a redirect to another host",
         [&] {
             auto account = Cabinet.Account();
             account.RedirectsBeforeSession = {portalAddress};
             Cabinet.SetAccount(account);
         },
         TLinkFault::Portal, "NOT THE CABINET"},
        {"the summary without a session key", [&] { Zentik->HTTPNativeURL = Base("nokey"); }, TLinkFault::Unavailable,
         "UNKNOW ERROR"},
        {"a refused password", [&] { Zentik->Password = "wrong"; }, TLinkFault::Refused, "ACCESS_DENIED"},
        {"no configuration", [&] { Zentik->HTTPNativeURL.clear(); }, TLinkFault::NoConfiguration, "HTTPNativeURL=NULL"},
    };
    const std::string cabinet = Zentik->HTTPNativeURL;
    const auto account = Cabinet.Account();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Zentik->HTTPNativeURL = cabinet;
        Zentik->Password = account.Password;
        Cabinet.SetAccount(account);
        ASSERT_TRUE(Zentik->Connect()) << Zentik->LastError;
        EXPECT_EQ(Zentik->Fault, TLinkFault::None);
        c.Arrange();
        const int requests = static_cast<int>(Cabinet.Targets().size());
        EXPECT_FALSE(Zentik->Connect());
        EXPECT_EQ(Zentik->Fault, c.Fault) << Zentik->LastError;
        if (!c.Error.empty())
            EXPECT_EQ(Zentik->LastError, c.Error);
        // Nothing goes to the cabinet without a session: not the heartbeat, not a summary.
        EXPECT_EQ(Zentik->GetUserInfo(false), -1);
        TUserReport report;
        EXPECT_FALSE(Zentik->GetUser_Reports(report));
        for (std::size_t i = requests; i < Cabinet.Targets().size(); ++i)
            EXPECT_EQ(Cabinet.Targets()[i].find("/cgi-bin/&cmd="), std::string::npos) << Cabinet.Targets()[i];
    }
    EXPECT_FALSE(Logged("Error 470 StrToInt ")) << Log();
    elsewhere.stop();
    serving.join();
}

// A portal that comes in the middle of a session (the laptop moved to a hotel's network): its page is not taken for
// the summary, and the next login tells what answers.
TEST_F(SessionTest, ASummaryWithoutTheCabinetsWordsIsNoSummary) {
    ASSERT_TRUE(Zentik->Connect());
    TUserReport report;
    ASSERT_TRUE(Zentik->GetUser_Reports(report));
    const std::string balanceBefore = FormatCurrency(report.Balance, TFormatSettings::Russian());
    Zentik->HTTPNativeURL = Base("portal");
    Zentik->GetHTTPInterval = 0; // the kept summary is old at once
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(Zentik->GetUser_Reports(report));
    EXPECT_EQ(Zentik->Fault, TLinkFault::Portal);
    EXPECT_FALSE(Zentik->Connected);
    EXPECT_EQ(FormatCurrency(report.Balance, TFormatSettings::Russian()), balanceBefore);
    EXPECT_FALSE(Logged("Error 470 StrToInt ")) << Log();
}

// While the connection is known to be down, a retry's steps stay out of the log; the caller writes its one line.
TEST_F(SessionTest, QuietStepsKeepARetryOutOfTheLog) {
    Zentik->HTTPNativeURL = Base("portal");
    Zentik->QuietSteps = true;
    EXPECT_FALSE(Zentik->Connect());
    EXPECT_EQ(Zentik->GetUserInfo(true), -1);
    EXPECT_EQ(Log(), "");
    Zentik->QuietSteps = false;
    EXPECT_FALSE(Zentik->Connect());
    EXPECT_TRUE(Logged("ERROR Connect: NOT THE CABINET")) << Log();
}

TEST_F(SessionTest, HeartbeatAcceptsExactlyTheMarker) {
    EXPECT_GE(Zentik->GetUserInfo(true), 0); // logs in first
    EXPECT_EQ(Cabinet.CountTargets("aaa5?"), 1);
    EXPECT_EQ(Zentik->UserInfoPage(), "M_CONNECT_OK");

    auto account = Cabinet.Account();
    account.UserInfoAnswer = "M_CONNECT_OK\r";
    Cabinet.SetAccount(account);
    EXPECT_EQ(Zentik->GetUserInfo(true), -1);
    EXPECT_TRUE(Zentik->Connected) << "a different answer does not end the session";

    // Not connected and not asked to reconnect: no login, the request goes out with the key it has.
    Zentik->Connected = false;
    EXPECT_EQ(Zentik->GetUserInfo(false), -1);
    EXPECT_EQ(Cabinet.CountTargets("aaa5?"), 1);
    EXPECT_EQ(Cabinet.CountTargets("cmd=user_info"), 3);

    Zentik->Password = "wrong";
    EXPECT_EQ(Zentik->GetUserInfo(true), -1);
}

TEST_F(SessionTest, PagesArriveDecodedWithoutLineFeeds) {
    Zentik->Connected = true;
    EXPECT_EQ(Zentik->GetPage(Base("pages"), "", "crlf"), "line one\rline two\r");
    EXPECT_EQ(Zentik->GetPage(Base("pages/"), "", "crlf"), "line one\rline two\r");
    EXPECT_EQ(Zentik->GetPage(Base("pages"), "", "cyrillic"), "\xC1\xE0\xEB\xE0\xED\xF1");
    EXPECT_TRUE(Zentik->Connected);

    EXPECT_EQ(Zentik->GetPage(Base("pages"), "", "badutf8"), "");
    EXPECT_TRUE(Zentik->Connected);
    EXPECT_EQ(Zentik->LastError, "");

    EXPECT_EQ(Zentik->GetPage(Base("pages"), "", "missing"), "HTTP/1.1 404 Not Found");
    EXPECT_FALSE(Zentik->Connected);
}

TEST_F(SessionTest, LogLevelsDecideWhatIsWritten) {
    // Level 0: no file at all, even for lines written always.
    Zentik->DebugLevel = 0;
    ASSERT_TRUE(Zentik->Connect());
    EXPECT_FALSE(std::filesystem::exists(Zentik->LogFileName));

    // Above 2: only the lines written always.
    Zentik->DebugLevel = 3;
    ASSERT_TRUE(Zentik->Connect());
    std::string log = Log();
    EXPECT_NE(log.find("Get Redirect"), std::string::npos);
    EXPECT_EQ(log.find("Try Get"), std::string::npos);
    EXPECT_EQ(log.find("Complete Get"), std::string::npos);

    // Level 1: steps, no pages.
    std::filesystem::remove(Zentik->LogFileName);
    Zentik->DebugLevel = 1;
    ASSERT_TRUE(Zentik->Connect());
    log = Log();
    EXPECT_NE(log.find("Try Get"), std::string::npos);
    EXPECT_EQ(log.find("Complete Get"), std::string::npos);

    // Level 2: whole pages, decoded, after the masked address.
    std::filesystem::remove(Zentik->LogFileName);
    Zentik->DebugLevel = 2;
    ASSERT_TRUE(Zentik->Connect());
    log = Log();
    const std::string head = " Complete Get " + Cabinet.BaseUrl() + "aaa5?cmd=login&login=ivanov&password=***** : \r";
    EXPECT_NE(log.find(head + "<HTML>"), std::string::npos) << log;
    EXPECT_NE(log.find("<TD>M_FULL_NAME</TD><TD>\xC8\xE2\xE0\xED\xEE\xE2 \xC8\xE2\xE0\xED</TD>"), std::string::npos);
    EXPECT_EQ(log.find("Zk42secret"), std::string::npos);

    // A link on a page that carries the key is masked too.
    Zentik->GetPage(Base("pages"), "", "withkey");
    log = Log();
    EXPECT_NE(log.find("<A HREF=\"user5?SKEY=*****&cmd=x\">"), std::string::npos) << log;
    EXPECT_EQ(log.find("Zk42secret"), std::string::npos);
}

TEST_F(SessionTest, ASecondRequestWhileOneWaitsIsRefusedAndChangesNothing) {
    ASSERT_TRUE(Zentik->Connect());
    Zentik->ReadTimeout = 800;
    int refusals = 0;
    Zentik->SetIdleHook([&] {
        EXPECT_TRUE(Zentik->IsBusy());
        for (auto call : {+[](TZentik& z) { z.GetUserInfo(false); }, +[](TZentik& z) { z.Connect(); }}) {
            try {
                call(*Zentik);
            } catch (const std::logic_error&) {
                ++refusals;
            }
        }
    });
    EXPECT_GE(Zentik->GetUserInfo(false), 0);
    EXPECT_GE(refusals, 2);
    EXPECT_FALSE(Zentik->IsBusy());
    EXPECT_EQ(Zentik->SessionKey(), "user5?SKEY=Zk42secret");
    EXPECT_EQ(Zentik->ReadTimeout, 800);
    EXPECT_EQ(Cabinet.CountTargets("aaa5?"), 1);
}

} // namespace
} // namespace zentik
