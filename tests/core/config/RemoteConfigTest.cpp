// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <httplib.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include "TestCabinet.h"
#include "TestSandbox.h"
#include "core/cabinet/THttpClient.h"
#include "core/cabinet/UnitZentik.h"
#include "core/config/TRemoteConfig.h"
#include "core/config/UnitFunctions.h"

namespace zentik {
namespace {

using namespace zentik::test;

// A web root serving the files the test puts into Files; every request is recorded.
class RemoteConfigTest : public ::testing::Test {
protected:
    // Brings up the web root and resets what Load() needs. The handler runs on the server's
    // threads and shares Files and Requests with the test, so a test changes or reads them only
    // between loads.
    void SetUp() override {
        FServer.Get("/root/(.*)", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(FLock);
            // Recorded before the lookup, so a request answered with 404 shows up in Requests too.
            Requests.push_back(req.path);
            // The key is what follows "/root/", compared exactly: "/root/ivanov.ini" finds only
            // "ivanov.ini", so Files needs the spelling the loader requests, not that of the
            // login.
            auto it = Files.find(req.matches[1]);
            if (it == Files.end())
                res.status = 404;
            else
                res.set_content(it->second, "text/plain; charset=windows-1251");
        });
        // Leads to a file the test may well serve, so a client that followed the redirect would
        // succeed and be noticed.
        FServer.Get("/moved/default.ini",
                    [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/root/default.ini"); });
        // Binding apart from listening makes the port known before the thread starts, so Root() is
        // valid from here on.
        FPort = FServer.bind_to_any_port("127.0.0.1");
        FThread = std::thread([this] { FServer.listen_after_bind(); });
        // TearDown's stop() has to find a running server, or the join there could wait for a
        // thread that never ends.
        WaitUntilRunning(FServer);
        Zentik.LogFileName = Box.File("zentik.log");
        // At level 2 the log holds whole downloaded pages, which the first test looks for; level 1
        // leaves them out.
        Zentik.DebugLevel = 2;
        Zentik.Login = "Ivanov";
        // Fixed addresses keep the list of candidates the same on every machine.
        Options.LocalAddresses = [] { return std::vector<std::string>{"10.0.0.1", "192.168.1.5"}; };
    }
    void TearDown() override {
        THttpClient::CloseKeptConnections(); // the server's stop would wait for a kept connection to run out
        FServer.stop();
        FThread.join();
    }
    std::string Root(const std::string& folder = "root") const {
        return "http://127.0.0.1:" + std::to_string(FPort) + "/" + folder;
    }
    bool Load(const std::string& folder = "root") {
        // The loader changes WebRoot in place by adding the final slash, so it is set afresh for
        // each load. Zentik, Config, Requests and the log are not reset, and carry over between
        // loads of one test.
        WebRoot = Root(folder);
        return LoadFromIniRemote(WebRoot, Zentik, Config, Options);
    }
    bool Logged(const std::string& line) const {
        // The blank before and the line break after make the text match up to the very end of a
        // log line. The whole log is searched, so a line left by an earlier load of the same test
        // matches as well.
        return ReadFile(Zentik.LogFileName).find(" " + line + "\r\n") != std::string::npos;
    }

    // Declared first and so destroyed last: the folder of the log file outlives the objects below.
    TSandbox Box;
    std::map<std::string, std::string> Files;
    std::vector<std::string> Requests;
    TZentik Zentik;
    TRemoteConfig Config;
    TRemoteConfigOptions Options;
    std::string WebRoot;
    httplib::Server FServer;
    int FPort = 0;
    std::thread FThread;
    std::mutex FLock;
};

// Walks the search order. 10.0.0.1.ini is missing, 192.168.1.5.ini answers without any
// configuration and is passed over, and ivanov.ini has an [Options] section and ends the search.
TEST_F(RemoteConfigTest, TriesAddressesLoginAndDefaultAndTheFirstConfigurationWins) {
    Files["192.168.1.5.ini"] = "no options here";
    Files["ivanov.ini"] = "[Options]\r\nHTTPNativeURL=http://cabinet/cgi-bin/\r\n";
    Files["default.ini"] = "[Options]\r\nHTTPNativeURL=http://default/\r\n";
    ASSERT_TRUE(Load());
    EXPECT_EQ(WebRoot, Root() + "/") << "the web root gets its final slash";
    // default.ini is served but never requested, as the search has already ended. The login is
    // requested in lower case.
    EXPECT_EQ(Requests, (std::vector<std::string>{"/root/10.0.0.1.ini", "/root/192.168.1.5.ini", "/root/ivanov.ini"}));
    // The candidates are listed in full, tried or not, and keep the login's own spelling.
    EXPECT_EQ(Config.Candidates,
              (std::vector<std::string>{"10.0.0.1.ini", "192.168.1.5.ini", "Ivanov.ini", "default.ini"}));
    EXPECT_EQ(Zentik.HTTPNativeURL, "http://cabinet/cgi-bin/");
    EXPECT_TRUE(Logged("Start downloading remote config: Ivanov.ini"));
    EXPECT_TRUE(Logged("Try Get " + Root() + "/ivanov.ini"));
    EXPECT_TRUE(Logged("ERROR Exception on HTTP.Get:HTTP/1.1 404 Not Found"));
    EXPECT_TRUE(Logged("ERROR Get " + Root() + "/10.0.0.1.ini"));
    EXPECT_TRUE(Logged("Complete downloading remote config: Ivanov.ini"));
    // Searched for directly, because Logged() wants the line to end after the text, and here the
    // page's first line follows a lone carriage return.
    EXPECT_NE(ReadFile(Zentik.LogFileName).find(" Complete Get " + Root() + "/ivanov.ini = \r[Options]"),
              std::string::npos);
    EXPECT_TRUE(Logged("Read from remote config [Options]->HTTPNativeURL=http://cabinet/cgi-bin/"));
}

TEST_F(RemoteConfigTest, NothingAnswersOrTheLastAnswerIsUsedAsItIs) {
    Options.LocalAddresses = [] { return std::vector<std::string>{}; };
    // An empty login still gives a candidate, named just ".ini".
    Zentik.Login = "";
    EXPECT_FALSE(Load());
    EXPECT_TRUE(Logged("ERROR remote configs not available"));
    EXPECT_EQ(Requests, (std::vector<std::string>{"/root/.ini", "/root/default.ini"}));
    // Defaults are filled in only once some answer is accepted; after a failed load AppName is
    // still empty.
    EXPECT_FALSE(Config.Read);
    EXPECT_EQ(Config.AppName, "");

    // The same kind of page was passed over in the test above, where a later candidate had a
    // configuration. Here nothing better follows, so it is accepted and every key takes its
    // default.
    Files["default.ini"] = "just some page";
    ASSERT_TRUE(Load());
    EXPECT_EQ(Config.AppName, "Zentik");
    EXPECT_EQ(Config.RefreshTime, 120000);
    EXPECT_EQ(Zentik.HTTPNativeURL, "");
    EXPECT_TRUE(Config.VisibleTabs.News);

    // A failure to list the addresses is logged and costs only those candidates; the search goes
    // on with the login and the default.
    Options.LocalAddresses = []() -> std::vector<std::string> { throw std::runtime_error("no resolver"); };
    ASSERT_TRUE(Load());
    EXPECT_TRUE(Logged("ERROR get IP-adress list : no resolver"));

    // default.ini is still served under /root, so following the redirect would have made this load
    // succeed.
    EXPECT_FALSE(Load("moved")) << "a redirect is a failure";
}

TEST_F(RemoteConfigTest, ReadsEveryKeyByTheRules) {
    // Each odd line stands for one rule. The key before any section belongs to none, " #" starts a
    // remark after a value, and the second [OPTIONS] at the end must not override the first.
    Files["default.ini"] = "; provider configuration\r\n"
                           "HTTPNativeURL=http://before-any-section/\r\n"
                           "[application]\r\n"
                           "AppName=\r\n"
                           "LastVersion = 1.2.3.4   # the newest\r\n"
                           "[Options]\r\n"
                           "WebSessionTimeout=3000\r\n"
                           "HTTPNativeURL = https://cabinet.example/cgi-bin/ #note\r\n"
                           "HTTPNativePort=$1BB\r\n"
                           "HTTPMoneyPort=65979\r\n"
                           "RefreshTime=0x1D4C0\r\n"
                           "GetHTTPInterval=soon\r\n"
                           "[Debug]\r\nDebugLevel=1\r\n"
                           "[HttpResource]\r\nRSSPortal=http://news/rss\r\n"
                           "[HttpResourceDescription]\r\nBillingPortal=\xCA\xE0\xE1\xE8\xED\xE5\xF2\r\n"
                           "[VisibleTrafficClass]\r\nInternet\r\nLocal=1\r\n# hidden\r\n"
                           "[VisibleTabs]\r\nNews=TRUE\r\nInfo=true\r\nReports=1\r\nMessages=yes\r\nSetting=\r\n"
                           "[EchoRequest]\r\nEnable=true\r\nAllowIP=127.0.0.1\r\n"
                           "[MessageCheck]\r\nCheckInterval=60000\r\nShowBalloonHint=False\r\n"
                           "[OPTIONS]\r\nRefreshTime=5\r\n";
    ASSERT_TRUE(Load());
    EXPECT_EQ(Config.AppName, "") << "present with nothing after \"=\"";
    EXPECT_EQ(Config.LastVersion, "1.2.3.4");
    EXPECT_EQ(Config.WebSessionTimeout, 3000);
    // One key sets two fields: the time-out goes to Config and to the client's settings in Zentik.
    EXPECT_EQ(Zentik.ReadTimeout, 3000);
    EXPECT_EQ(Config.WebSessionTimeoutMax, 60000);
    EXPECT_EQ(Zentik.HTTPNativeURL, "https://cabinet.example/cgi-bin/");
    // "$" marks a hexadecimal number: $1BB = 256 + 176 + 11 = 443.
    EXPECT_EQ(Zentik.HTTPNativePort, 443);
    // Ports keep their low 16 bits: 65979 - 65536 = 443.
    EXPECT_EQ(Config.HTTPMoneyPort, 443);
    // 0x1D4C0 is 120000; the 5 from the repeated section is not taken.
    EXPECT_EQ(Config.RefreshTime, 120000);
    // "soon" is no number, so the default is used.
    EXPECT_EQ(Zentik.GetHTTPInterval, 5000);
    EXPECT_EQ(Zentik.DebugLevel, 1);
    EXPECT_EQ(Config.RSSPortal, "http://news/rss");
    // Windows-1251 bytes pass through unconverted.
    EXPECT_EQ(Config.BillingPortalDescription, "\xCA\xE0\xE1\xE8\xED\xE5\xF2");
    // This section is a list of whole lines: "Local=1" is not split at the "=", and the line
    // starting with "#" is dropped.
    EXPECT_EQ(Config.VisibleTrafficClass, (std::vector<std::string>{"Internet", "Local=1"}));
    EXPECT_TRUE(Config.MonitorTrafficClass.empty());
    // Only the word true, in either case, switches a tab on; "1", "yes" and an empty value switch
    // it off.
    EXPECT_TRUE(Config.VisibleTabs.News);
    EXPECT_TRUE(Config.VisibleTabs.Info);
    EXPECT_FALSE(Config.VisibleTabs.Reports);
    EXPECT_FALSE(Config.VisibleTabs.Messages);
    EXPECT_FALSE(Config.VisibleTabs.Setting);
    EXPECT_TRUE(Config.VisibleTabs.Credit) << "an absent key shows its tab";
    EXPECT_TRUE(Config.EchoEnable);
    EXPECT_EQ(Config.EchoPort, 7);
    EXPECT_EQ(Config.CheckInterval, 60000);
    EXPECT_FALSE(Config.ShowBalloonHint);
    // Level 1 from [Debug] on: no more whole pages, steps still.
    EXPECT_TRUE(Logged("Complete processing remote config"));
}

// A time-out of zero or less would switch the wait off, so that a silent cabinet held the program for ever; one
// beyond what an exchange may take is a mistake too. Both fall back to the default, and the log says so.
TEST_F(RemoteConfigTest, TimeOutsOutsideTheirRangeFallBackToTheDefault) {
    // The rows sit on both sides of each limit: 0 and 30001 are just outside 1..30000, while 1 and
    // 30000 are just inside.
    const struct {
        const char* Session;
        const char* Report;
        std::int32_t ReadTimeout, ReportTimeout;
        bool Warned;
    } cases[] = {
        {"0", "0", 1000, 60000, true},
        {"-500", "-1", 1000, 60000, true},
        {"30001", "300001", 1000, 60000, true},
        {"2147483647", "86400000", 1000, 60000, true},
        {"1", "1", 1, 1, false},
        {"30000", "300000", 30000, 300000, false},
    };
    for (const auto& c : cases) {
        Files["default.ini"] = std::string("[Options]\r\nWebSessionTimeout=") + c.Session +
                               "\r\nWebSessionTimeoutMax=" + c.Report + "\r\nHTTPNativeURL=http://c/\r\n";
        ASSERT_TRUE(Load()) << c.Session;
        EXPECT_EQ(Zentik.ReadTimeout, c.ReadTimeout) << c.Session;
        EXPECT_EQ(Config.WebSessionTimeout, c.ReadTimeout) << c.Session;
        EXPECT_EQ(Config.WebSessionTimeoutMax, c.ReportTimeout) << c.Report;
        // The log gathers the lines of all rounds, so each row needs values of its own; a repeated
        // one would find the warning of an earlier row.
        const bool warned = Logged(std::string("WARNING remote config [Options] WebSessionTimeout=") + c.Session +
                                   " is outside 1..30000 ms: the default 1000 ms is used");
        EXPECT_EQ(warned, c.Warned) << c.Session;
        EXPECT_EQ(Logged(std::string("WARNING remote config [Options] WebSessionTimeoutMax=") + c.Report +
                         " is outside 1..300000 ms: the default 60000 ms is used"),
                  c.Warned)
            << c.Report;
    }
}

TEST_F(RemoteConfigTest, OddBodiesAreReadWithoutHarm) {
    std::string big = "[Options]\r\nRefreshTime=1000\r\n";
    static const char odd[] = "\0\0\xFF garbage =\x01\r\n";
    // The explicit length keeps the zero bytes, at which a plain C string would end, and leaves
    // out the terminator.
    big += std::string(odd, sizeof odd - 1);
    // The current size goes into the key, so no two keys are alike while the body grows to 2 MiB.
    while (big.size() < 2 * 1024 * 1024)
        big += "Key" + std::to_string(big.size()) + "=" + std::string(100, '\0') + "\n";
    Files["default.ini"] = big;
    ASSERT_TRUE(Load());
    EXPECT_EQ(Config.RefreshTime, 1000);
    EXPECT_EQ(Config.AppName, "Zentik");
}

// The machine's own addresses, not what the host name resolves to (127.0.1.1 on Debian), name the first files tried.
TEST_F(RemoteConfigTest, WithoutGivenAddressesTheInterfacesOwnAreTriedFirst) {
    // Depends on the machine and may be empty; the expected candidates are built from this same
    // list, so the interfaces must not change before the load.
    const std::vector<std::string> addresses = GetLocalIPList();
    for (const auto& a : addresses) {
        in_addr parsed{};
        ASSERT_EQ(::inet_pton(AF_INET, a.c_str(), &parsed), 1) << a << " is not a dotted IPv4 address";
        EXPECT_NE(ntohl(parsed.s_addr) >> 24, 127u) << a << " is a loopback address";
    }
    Options.LocalAddresses = nullptr;
    Files["default.ini"] = "[Options]\r\n";
    ASSERT_TRUE(Load());
    std::vector<std::string> expected;
    for (const auto& a : addresses)
        expected.push_back(a + ".ini");
    expected.push_back("Ivanov.ini");
    expected.push_back("default.ini");
    EXPECT_EQ(Config.Candidates, expected);
}

// Which of the interfaces getifaddrs lists give an address, in its order.
TEST(LocalIPListTest, UpNonLoopbackIPv4InterfacesInTheirOrderEachAddressOnce) {
    struct TEntry {
        const char* Name;
        int Family; // AF_UNSPEC: no address at all
        const char* Address;
        unsigned Flags;
    };
    const TEntry entries[] = {
        {"lo", AF_INET, "127.0.0.1", IFF_UP | IFF_LOOPBACK},
        {"eth0", AF_INET6, "fe80::1", IFF_UP},
        {"eth0", AF_INET, "192.168.1.5", IFF_UP},
        {"wg0", AF_UNSPEC, nullptr, IFF_UP},
        {"docker0", AF_INET, "172.17.0.1", 0},    // down
        {"dummy0", AF_INET, "127.0.1.1", IFF_UP}, // a loopback address on another interface
        {"eth1", AF_INET, "10.0.0.7", IFF_UP | IFF_BROADCAST},
        {"eth0:1", AF_INET, "192.168.1.5", IFF_UP}, // the same address again
        {"wlan0", AF_INET, "100.64.3.2", IFF_UP},
    };
    // A list, because its elements stay where they are as more are added; ifa_addr points into
    // them.
    std::list<sockaddr_storage> storage;
    // Sized once and never grown, so the ifa_next pointers between its elements stay valid.
    std::vector<ifaddrs> list(std::size(entries));
    for (std::size_t i = 0; i < list.size(); ++i) {
        const TEntry& e = entries[i];
        list[i] = ifaddrs{};
        list[i].ifa_next = i + 1 < list.size() ? &list[i + 1] : nullptr;
        list[i].ifa_name = const_cast<char*>(e.Name);
        list[i].ifa_flags = e.Flags;
        // ifa_addr stays null, as getifaddrs reports an interface without an address.
        if (e.Family == AF_UNSPEC)
            continue;
        sockaddr_storage& address = storage.emplace_back();
        std::memset(&address, 0, sizeof address);
        address.ss_family = static_cast<sa_family_t>(e.Family);
        // inet_pton writes 4 bytes for IPv4 and 16 for IPv6, and the two structures hold them at
        // different offsets.
        void* bytes = e.Family == AF_INET ? static_cast<void*>(&reinterpret_cast<sockaddr_in&>(address).sin_addr)
                                          : static_cast<void*>(&reinterpret_cast<sockaddr_in6&>(address).sin6_addr);
        ASSERT_EQ(::inet_pton(e.Family, e.Address, bytes), 1) << e.Address;
        list[i].ifa_addr = reinterpret_cast<sockaddr*>(&address);
    }
    // The order is that of the list, not sorted, and the repeat on eth0:1 is dropped.
    EXPECT_EQ(InterfaceIPv4Addresses(list.data()), (std::vector<std::string>{"192.168.1.5", "10.0.0.7", "100.64.3.2"}));
    EXPECT_TRUE(InterfaceIPv4Addresses(nullptr).empty());
}

// The password travels unprotected to a plain-http cabinet anywhere but on this machine.
TEST(UnprotectedAddressTest, PlainHttpOffThisMachineIsUnprotected) {
    const struct {
        const char* Address;
        bool Unprotected;
    } cases[] = {
        {"http://cabinet.provider.example/cgi-bin/", true},
        {"HTTP://10.0.0.1:8080/cgi-bin/", true},
        {"cabinet.provider.example/cgi-bin/", true}, // no scheme: plain http
        {"http://user@10.0.0.1/", true},
        {"http://127.0.0.1:8080/cgi-bin/", false},
        {"http://127.1.2.3/", false},
        {"http://localhost/cgi-bin/", false},
        {"http://[::1]:8080/", false},
        {"https://cabinet.provider.example/cgi-bin/", false},
        {" HTTPS://cabinet/ ", false},
        {"", false},
        {"http://127.0.0.1.evil.example/", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsUnprotectedAddress(c.Address), c.Unprotected) << c.Address;
}

} // namespace
} // namespace zentik
