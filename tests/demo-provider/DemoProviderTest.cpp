// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

#include "TDemoHistory.h"
#include "TDemoPages.h"
#include "TestPki.h"
#include "TestProcess.h"
#include "TestSandbox.h"
#include "core/base/TickCount.h"
#include "core/base/Win1251.h"
#include "core/cabinet/THttpClient.h"
#include "core/cabinet/UnitZentik.h"
#include "core/store/BalanceHistory.h"
#include "core/store/UnitDM.h"

namespace zentik {
namespace {

using namespace zentik::test;
using nlohmann::json;

// The real zentik-demo-provider on a free port, recording every request.
class DemoProviderTest : public ::testing::Test {
protected:
    // Port 0 lets the system pick a free port, so runs side by side do not collide. The provider
    // prints the port in its first line, and waiting for that line also makes sure it is listening
    // before the test sends a request.
    void StartProvider(std::vector<std::string> extra = {}) {
        std::vector<std::string> argv = {ZENTIK_DEMO_PROVIDER_PATH, "--port", "0", "--record",
                                         Box.File("requests.jsonl")};
        argv.insert(argv.end(), extra.begin(), extra.end());
        Provider = std::make_unique<TChildProcess>(argv);
        const std::string line = Provider->ReadLine();
        ASSERT_EQ(line.rfind("LISTENING ", 0), 0u) << "the provider did not start: '" << line << "'";
        // The prefix "LISTENING " is ten characters long, so the number starts at position 10.
        Port = std::stoi(line.substr(10));
    }
    // The provider over HTTPS, its certificate from an authority made here and trusted for the test's requests.
    void StartTlsProvider() {
        const TPemPair ca = MakeCa("Demo Root");
        const TPemPair server = MakeServerCert(ca, "demo", {"localhost"}, {"127.0.0.1"});
        // OpenSSL takes its default trusted authorities from the file this variable names. It has
        // to be set before the client's first HTTPS request, and the member keeps it set until the
        // fixture goes.
        FTrust = std::make_unique<TScopedEnv>("SSL_CERT_FILE", WriteTextFile(Box.File("ca.pem"), ca.CertPem));
        StartProvider({"--tls", WriteTextFile(Box.File("cert.pem"), server.CertPem),
                       WriteTextFile(Box.File("key.pem"), server.KeyPem)});
    }
    std::string Base(const std::string& scheme = "http") const {
        return scheme + "://127.0.0.1:" + std::to_string(Port);
    }
    // Needs Port, so the provider must be started first. It sets up the one client of the fixture
    // without connecting; the test calls Connect itself.
    TZentik& Client(const std::string& scheme = "http") {
        Zentik.HTTPNativeURL = Base(scheme) + "/cgi-bin/";
        Zentik.Login = "demo";
        Zentik.Password = "demo";
        return Zentik;
    }
    std::vector<json> Recorded() const {
        std::vector<json> lines;
        std::ifstream in(Box.File("requests.jsonl"));
        for (std::string line; std::getline(in, line);)
            lines.push_back(json::parse(line));
        return lines;
    }
    // A bare request outside the TZentik session: what key it carries is up to the path given.
    THttpResponse Fetch(const std::string& path) { return THttpClient({}).Get(Base() + path); }
    // Steers the provider through its /control addresses, which take JSON, with httplib's client
    // rather than the one under test.
    void Control(const std::string& what, const json& body) {
        httplib::Client control("127.0.0.1", Port);
        auto res = control.Post(("/control/" + what).c_str(), body.dump(), "application/json");
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 200) << res->body;
    }

    // Members go in reverse order: the provider object before the trust setting and the folder
    // whose files it uses.
    TSandbox Box;
    std::unique_ptr<TScopedEnv> FTrust;
    std::unique_ptr<TChildProcess> Provider;
    int Port = 0;
    TZentik Zentik{TFormatSettings::Russian()};
};

TEST_F(DemoProviderTest, TheCabinetServesLoginSummaryAndSwitchWithTheSessionKeyEverywhere) {
    StartProvider();
    TZentik& z = Client();
    ASSERT_TRUE(z.Connect()) << z.LastError;
    TUserReport report;
    ASSERT_TRUE(z.GetUser_Reports(report));
    EXPECT_EQ(report.Login, "demo");
    EXPECT_EQ(report.FullName, Utf8ToWin1251("Иванов Иван Петрович"));
    EXPECT_EQ(report.BasicAccount, 100234);
    EXPECT_EQ(report.Balance, Currency::FromRaw(12345600));
    EXPECT_FALSE(report.Blocked);
    EXPECT_TRUE(report.InternetOn);
    EXPECT_EQ(z.GetAccountCount(), 2);
    EXPECT_GE(z.GetUserInfo(true), 0);

    ASSERT_TRUE(z.InvertInternetStatus());
    EXPECT_FALSE(z.IsInternetOn());

    // SessionKey has the form user5?SKEY=..., ready to be put into an address. Without the front
    // part it can be compared with the recorded query.
    const std::string key = z.SessionKey().substr(std::string("user5?").size());
    ASSERT_EQ(key.rfind("SKEY=", 0), 0u) << z.SessionKey();
    const auto lines = Recorded();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0]["path"], "/cgi-bin/aaa5");
    EXPECT_EQ(lines[0]["query"], "cmd=login&login=demo&password=demo");
    // Record 0 is the login, which has no key yet; from record 1 on each request must start with
    // the key it gave.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i]["path"], "/cgi-bin/user5");
        EXPECT_EQ(lines[i]["query"].get<std::string>().rfind(key + "&cmd=", 0), 0u) << lines[i].dump();
    }

    // A wrong password and a stale key get what a cabinet gives.
    TZentik other{TFormatSettings::Russian()};
    other.HTTPNativeURL = z.HTTPNativeURL;
    other.Login = "demo";
    other.Password = "nope";
    EXPECT_FALSE(other.Connect());
    EXPECT_EQ(other.LastError, "ACCESS_DENIED");
    EXPECT_NE(Fetch("/cgi-bin/user5?SKEY=stale&cmd=user_info").Body.find("form-field"), std::string::npos);
}

TEST_F(DemoProviderTest, FaultsHitTheNextRequestsOnly) {
    StartProvider();
    TZentik& z = Client();
    ASSERT_TRUE(z.Connect());

    Control("fault", {{"path", "/cgi-bin/user5"}, {"status", 503}});
    EXPECT_EQ(z.GetUserInfo(false), -1);
    EXPECT_EQ(z.LastError, "HTTP/1.1 503 Service Unavailable");

    Control("fault", {{"path", "/cgi-bin/user5"}, {"drop", true}});
    EXPECT_EQ(z.GetUserInfo(false), -1);
    EXPECT_FALSE(z.LastError.empty());

    // The client's time limit must lie below 800 ms for this to end in a timeout.
    Control("fault", {{"path", "/cgi-bin/user5"}, {"delayMs", 800}});
    EXPECT_EQ(z.GetUserInfo(false), -1);
    EXPECT_NE(z.LastError.find("Timeout"), std::string::npos) << z.LastError;

    // Two calls get the login form and fail, and the third gets the real page again.
    Control("fault", {{"path", "/cgi-bin/user5"}, {"loginForm", true}, {"count", 2}});
    EXPECT_EQ(z.GetUserInfo(false), -1);
    EXPECT_EQ(z.UserInfoPage().find("M_CONNECT_OK"), std::string::npos);
    EXPECT_EQ(z.GetUserInfo(false), -1);
    EXPECT_GE(z.GetUserInfo(false), 0) << "the faults are used up";
}

// The cabinet restarts or times its sessions out: every key it gave gets the login form. The client takes that as
// a lost session once, keeps the summary it had, and the next caller logs in again with a new key.
TEST_F(DemoProviderTest, AForgottenSessionIsLostOnceAndOpenedAgain) {
    StartProvider();
    TZentik& z = Client();
    // The log is switched on because the lost session is counted in it below.
    z.LogFileName = Box.File("zentik.log");
    z.DebugLevel = 1;
    z.GetHTTPInterval = 0; // every summary call asks the cabinet
    ASSERT_TRUE(z.Connect());
    const std::string firstKey = z.SessionKey();
    TUserReport report;
    ASSERT_TRUE(z.GetUser_Reports(report));

    Control("forget-sessions", json::object());
    // The first call with the forgotten key fails and clears Connected; it does not log in by
    // itself. GetUser_Reports below does, which the changed key shows.
    EXPECT_EQ(z.GetUserInfo(true), -1);
    EXPECT_FALSE(z.Connected);
    TUserReport kept = report;
    EXPECT_TRUE(z.GetUser_Reports(kept)) << "the summary logs in again by itself";
    EXPECT_EQ(kept.Balance, report.Balance);
    EXPECT_NE(z.SessionKey(), firstKey);
    EXPECT_GE(z.GetUserInfo(true), 0);

    const std::string log = ReadFile(z.LogFileName);
    std::size_t lost = 0;
    for (std::size_t at = log.find("Session lost"); at != std::string::npos; at = log.find("Session lost", at + 1))
        ++lost;
    EXPECT_EQ(lost, 1u) << log;
    // The login form arrived where figures were expected; a failed number conversion must not be
    // in the log.
    EXPECT_EQ(log.find("StrToInt"), std::string::npos) << log;
}

TEST_F(DemoProviderTest, AccountActionsChangeTheState) {
    StartProvider();
    TZentik& z = Client();
    ASSERT_TRUE(z.Connect());
    const std::string session = z.SessionKey();
    // The session key already contains "user5?", so the query is simply added and begins with "&".
    auto command = [&](const std::string& query) { return Fetch("/cgi-bin/" + session + query); };
    // From 2000 to 2100, so the period hides none of the rows the actions add, whenever the test
    // runs.
    const std::string range =
        "&s_hour=0&s_min=0&s_mday=1&s_mon=0&s_year=2000&e_hour=0&e_min=0&e_mday=1&e_mon=0&e_year=2100";

    // The same card is sent twice and the replies are dropped; the effect is read back from the
    // payments and messages pages.
    command("&cmd=user_replenish&account=100234&card_number=700100300&secret=1234567890123");
    command("&cmd=user_replenish&account=100234&card_number=700100300&secret=1234567890123"); // used now
    EXPECT_NE(command("&cmd=user_payments" + range).Body.find("<TD>Card id:700100300</TD>"), std::string::npos);
    const std::string messages = command("&cmd=user_additional" + range).Body;
    EXPECT_NE(messages.find("<TD>Card 700100300: "), std::string::npos) << messages;
    EXPECT_EQ(command("&cmd=user_payments&s_hour=x").Body.find("<TR>"), std::string::npos);

    // Sent as percent-encoded Windows-1251, while the control state below gives it back as UTF-8.
    const std::string subject = TZentik::PercentEncode(Utf8ToWin1251("Вопрос"));
    EXPECT_NE(
        command("&cmd=user_additional&message_subject=" + subject + "&message_body=%41").Body.find("M_SEND_MESSAGE_OK"),
        std::string::npos);
    // From here on the password is n3w: the credit requests below are refused with the old one and
    // answered with the new one.
    EXPECT_NE(command("&cmd=user_settings&old_password=demo&new_password=n3w&new_password_ret=n3w")
                  .Body.find("M_PASSWORD_CHANGE_SUCCESS"),
              std::string::npos);

    const std::string credit = "/cgi-bin/auto/?cmd=";
    EXPECT_EQ(Fetch(credit + "getmaxcreditsum&login=demo&password=demo&account=100234").Body, "ACCESS=DENIED");
    EXPECT_EQ(Fetch(credit + "getmaxcreditsum&login=demo&password=n3w&account=100234").Body,
              "MaxCreditSum=1500.00<BR>");
    // 2000 is above the 1500.00 just reported, so it is refused; 700 is within it. The state below
    // shows 700.00.
    EXPECT_EQ(Fetch(credit + "setcredit&login=demo&password=n3w&account=100234&creditsum=2000").Body, "ABORT");
    EXPECT_EQ(Fetch(credit + "setcredit&login=demo&password=n3w&account=100234&creditsum=700").Body,
              "SetCreditSuccseful");

    Control("message", {{"subject", "Проверка"}, {"body", "Текст"}});
    Control("balance", {{"balance", "-3.50"}});
    httplib::Client control("127.0.0.1", Port);
    const json state = json::parse(control.Get("/control/state")->body);
    const json& demo = state["subscribers"][0];
    EXPECT_EQ(demo["password"], "n3w");
    EXPECT_EQ(demo["accounts"][0]["balance"], "-3.50");
    EXPECT_EQ(demo["accounts"][0]["credit"], "700.00");
    EXPECT_EQ(demo["sent"][0]["subject"], "Вопрос");
    EXPECT_EQ(demo["messages"].back()["subject"], "Проверка");
    EXPECT_TRUE(state["cards"][0]["used"]);
}

TEST_F(DemoProviderTest, TheWebRootServesConfigurationsInWindows1251) {
    std::filesystem::create_directory(Box.Path() / "webroot");
    // Binary mode keeps the \r\n as written. The two placeholders are filled in by the provider
    // when it serves the file.
    std::ofstream(Box.Path() / "webroot" / "demo.ini", std::ios::binary)
        << "[Options]\r\nHTTPNativeURL=${BASE}/cgi-bin/\r\n[EchoRequest]\r\nPort=${ECHO_PORT}\r\n";
    StartProvider({"--webroot", (Box.Path() / "webroot").string(), "--echo-port", "7007"});

    THttpResponse ini = Fetch("/zentik/demo.ini");
    EXPECT_EQ(ini.Body, "[Options]\r\nHTTPNativeURL=" + Base() + "/cgi-bin/\r\n[EchoRequest]\r\nPort=7007\r\n");
    // The folder has no default.ini, so the provider answers with one it makes itself.
    THttpResponse fallback = Fetch("/zentik/default.ini");
    ASSERT_EQ(fallback.Status, 200);
    const std::string text = fallback.Body; // Windows-1251 bytes
    EXPECT_NE(text.find("[Options]\r\nWebSessionTimeout="), std::string::npos);
    EXPECT_NE(text.find("HTTPNativeURL=" + Base() + "/cgi-bin/\r\n"), std::string::npos);
    EXPECT_NE(text.find("RSSPortal=" + Base() + "/rss.xml\r\n"), std::string::npos);
    EXPECT_NE(text.find("[EchoRequest]\r\nEnable=True\r\nPort=7007\r\nAllowIP=127.0.0.1\r\n"), std::string::npos);
    EXPECT_NE(text.find(Utf8ToWin1251("BillingPortal=Личный кабинет")), std::string::npos);
    EXPECT_EQ(Fetch("/zentik/10.0.0.1.ini").Status, 404);
    // %2F decodes to a slash, so the name would lead out of the web folder; it is answered like a
    // missing file.
    EXPECT_EQ(Fetch("/zentik/..%2Fetc%2Fpasswd").Status, 404);

    // The feed text names a page by its path, and the request after it shows that the page is
    // there.
    const std::string rss = Fetch("/rss.xml").Body;
    EXPECT_NE(rss.find("(/news/12.html)</description>"), std::string::npos);
    EXPECT_EQ(Fetch("/news/12.html").Status, 200);
    EXPECT_EQ(Fetch("/info.html").Status, 200);
}

TEST_F(DemoProviderTest, SpeaksHttpsWithAPrivateAuthority) {
    StartTlsProvider();
    TZentik& z = Client("https");
    ASSERT_TRUE(z.Connect()) << z.LastError;
    EXPECT_EQ(z.GetAccountCount(), 2);
}

// What the provider's servers bear: the requests of a refresh tick (heartbeat, summary, service list, each service's
// details) travel over one kept connection, and only the run's first connection makes a full TLS handshake.
TEST_F(DemoProviderTest, ATicksRequestsShareOneConnectionAndOneHandshake) {
    StartTlsProvider();
    TZentik& z = Client("https");
    // Time for the client comes from this variable, so two minutes pass without waiting. It is
    // declared before the clock, whose callback refers to it.
    std::uint32_t now = 1000;
    TScopedTickSource clock([&now] { return now; });
    auto tick = [&z, &now] {
        now += 120000; // the default refresh: the summary and the service list are read anew
        (void)z.GetUserInfo(true);
        ASSERT_TRUE(z.RefreshUserReports()) << z.LastError;
        const int services = z.GetServiceList();
        ASSERT_GT(services, 0) << z.LastError;
        for (int i = 1; i <= services; ++i) {
            TService service;
            if (z.GetServiceRow(i, service) && !service.Link.empty())
                z.GetServiceInfo(service.Link);
        }
    };
    for (int i = 0; i < 3; ++i)
        tick();
    const TZentik::TTransportCounts& counts = z.TransportCounts();
    // Each of three ticks makes at least four requests: heartbeat, summary, service list and the
    // details of one service.
    EXPECT_GE(counts.Requests, 3 * 4);
    EXPECT_EQ(counts.NewConnections, 1);
    EXPECT_EQ(counts.FullHandshakes, 1);

    // Without kept connections or TLS sessions, as at a new start: one more connection and handshake, shared again.
    THttpClient::CloseKeptConnections();
    // Copied because counts is a reference and moves on with the next tick.
    const std::int64_t before = counts.Requests;
    tick();
    EXPECT_GT(counts.Requests, before);
    EXPECT_EQ(counts.NewConnections, 2);
    EXPECT_EQ(counts.FullHandshakes, 2);
}

// The pages read with the client's own primitives, as the later readers will read them.
TEST(DemoPages, ReadWithTheClientsPrimitives) {
    // A fixed moment, so the dates on the pages can be checked as constants.
    demo::TDemoState state = demo::DefaultState(EncodeDateTime(2026, 12, 15, 14, 0));
    const demo::TDemoSubscriber& s = state.Subscribers[0];
    // Brings a page to the form the client's readers work on: Windows-1251 without line feeds.
    auto asClient = [](const std::string& utf8) { return TZentik::StripLineFeeds(Utf8ToWin1251(utf8)); };
    TZentik z(TFormatSettings::Russian());

    const std::string list = asClient(demo::ServiceListPage(s));
    ASSERT_EQ(TZentik::CountRows(list), 3);
    ASSERT_EQ(TZentik::CountCells(list), 7);
    // GetCell takes the column first and then the row, both counted from 1: the payments page
    // below has two rows, and its cell 7, 2 is column 7 of the second.
    const std::string nameCell = TZentik::GetCell(3, 1, list);
    EXPECT_NE(nameCell.find(" cmd=user_service_info&amp;service_id=1"), std::string::npos);
    TPeriod period = z.PeriodFromText(TZentik::GetCell(5, 1, list));
    EXPECT_EQ(period.Start, EncodeDateTime(2026, 12, 1));
    // The end of the period is inclusive, the last second of the day.
    EXPECT_EQ(period.End, EncodeDateTime(2026, 12, 31, 23, 59, 59));
    EXPECT_EQ(TZentik::GetCell(6, 1, list), "450");

    std::string detail = asClient(demo::ServiceDetailPage(s.Services[0])).substr(12);
    // The page holds several tables. Cutting it at M_IP_GROUPS keeps the rows of the later ones
    // out of the count.
    const std::size_t ip = detail.find("M_IP_GROUPS");
    EXPECT_EQ(TZentik::CountRows(detail.substr(0, ip)), 2);
    EXPECT_DOUBLE_EQ(z.FloatFromText(TZentik::GetCell(2, 1, detail.substr(0, ip))), 1234.567);
    EXPECT_NE(detail.find("M_BORDERS"), std::string::npos);
    EXPECT_NE(detail.find("M_PREPAID"), std::string::npos);

    const std::string payments =
        asClient(demo::PaymentsPage(s, EncodeDateTime(2026, 11, 1), EncodeDateTime(2026, 12, 16)));
    ASSERT_EQ(TZentik::CountRows(payments), 2);
    EXPECT_EQ(z.DateTimeFromText(TZentik::GetCell(1, 2, payments)), EncodeDateTime(2026, 12, 10, 9, 15));
    EXPECT_EQ(z.MoneyFromText(TZentik::GetCell(3, 2, payments)), Currency::FromUnits(500));
    EXPECT_EQ(TZentik::GetCell(7, 2, payments), "Card id:700100200");

    const std::string messages =
        asClient(demo::MessagesPage(s, EncodeDateTime(2026, 12, 13, 16, 45), EncodeDateTime(2026, 12, 15, 14, 0)));
    EXPECT_EQ(TZentik::CountRows(messages), 1) << "the start minute is included";
    const std::string traffic =
        asClient(demo::TrafficPage(s, EncodeDateTime(2026, 12, 1), EncodeDateTime(2026, 12, 2)));
    EXPECT_EQ(TZentik::CountRows(traffic), 3);
    EXPECT_EQ(z.MoneyFromText(TZentik::GetCell(3, 3, traffic)), Currency::FromRaw(9000));
}

TEST(DemoState, SurvivesItsJsonForm) {
    demo::TDemoState state = demo::DefaultState(EncodeDateTime(2026, 12, 15, 14, 0));
    const std::string text = demo::StateToJson(state);
    // The state is compared through its text: writing, reading and writing again must give the
    // same JSON.
    EXPECT_EQ(demo::StateToJson(demo::StateFromJson(text)), text);
    // A subscriber with nothing but a login is refused rather than filled up with defaults. Wrong
    // syntax ends in the same exception type, so a caller can catch both at once.
    EXPECT_THROW(demo::StateFromJson("{\"subscribers\":[{\"login\":\"a\"}]}"), std::runtime_error);
    EXPECT_THROW(demo::StateFromJson("not json"), std::runtime_error);
}

// The demo's history is what zentik would have kept while running: it ends at the balance the cabinet shows, so the
// window adds no row of its own, and rises with the payments the cabinet lists.
TEST(DemoHistoryTest, TwoMonthsEndAtTodaysBalanceAndRiseWithThePayments) {
    TSandbox box;
    const TDateTime now = EncodeDateTime(2026, 12, 15, 13, 0, 0);
    const demo::TDemoState state = demo::DefaultState(now);
    // Writes the files that DataModuleCreate loads below, so it has to come first.
    demo::SeedHistory(box.Path().string(), state, now, 60);

    TDM dm(box.Path().string());
    dm.DataModuleCreate();
    const std::vector<TBalancePoint> points = BalancePoints(dm.ADODSBalanceHistory, 100234);
    ASSERT_EQ(points.size(), 63u); // the first look, sixty charges, two payments
    EXPECT_EQ(points.back().Balance, Currency::FromRaw(12345600));
    // The last point already has this balance, so no row is added.
    EXPECT_FALSE(RecordBalance(dm.ADODSBalanceHistory, 100234, Currency::FromRaw(12345600), Currency{}, now));
    int rises = 0;
    // Charges lower the balance and payments raise it, so the rises count the payments: two.
    for (std::size_t i = 1; i < points.size(); ++i)
        rises += points[i].Balance > points[i - 1].Balance;
    EXPECT_EQ(rises, 2);
    EXPECT_EQ(dm.ADODSPayments.RecordCount(), 2);
    EXPECT_GT(dm.ADODSTrafficHistory.RecordCount(), 250);

    const TForecast f = MakeForecast(points, now);
    EXPECT_EQ(f.Kind, TForecast::TKind::Daily);
    EXPECT_NEAR(f.SpendPerDay.ToDouble(), 21.67, 0.5);
    // About 1234.56 left at 21.67 a day lasts some 57 days, which lies within 3 of 56.
    EXPECT_NEAR(f.DaysLeft, 56, 3);
}

} // namespace
} // namespace zentik
