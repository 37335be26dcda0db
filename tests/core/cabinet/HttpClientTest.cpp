// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "TestCabinet.h"
#include "TestSandbox.h"
#include "core/cabinet/THttpClient.h"
#include "core/cabinet/UnitZentik.h"
#include "core/cabinet/UnitZentikMoney.h"

namespace zentik {
namespace {

// A plain loopback server with the routes each test needs.
class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        FServer.Get("/r1", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("r2"); });
        FServer.Get("/r2",
                    [this](const httplib::Request&, httplib::Response& res) { res.set_redirect(Url("/final?x=1")); });
        FServer.Get("/final", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string("bytes\0\xFF\r\n", 9), "application/octet-stream");
        });
        FServer.Get("/loop", [](const httplib::Request& req, httplib::Response& res) {
            res.set_redirect("loop?n=" + std::to_string(std::stoi(req.get_param_value("n")) + 1));
        });
        FServer.Get("/nocontent", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
        FServer.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            res.set_content("late", "text/plain");
        });
        FServer.Get("/sized", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(100000, 'x'), "application/octet-stream");
        });
        FServer.Get("/unsized", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
                if (offset < 30000)
                    sink.write(std::string(10000, 'y').data(), 10000);
                else
                    sink.done();
                return true;
            });
        });
        // A hostile or broken provider: a page without end, one announced at 2 GB, one dripped a byte every 0.3 s,
        // and a server that takes the request and never answers.
        FServer.Get("/endless", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("text/html", [](size_t, httplib::DataSink& sink) {
                const std::string block(64 * 1024, 'z');
                return sink.write(block.data(), block.size());
            });
        });
        FServer.Get("/announced", [](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(std::size_t{2} << 30, "text/html", [](size_t, size_t, httplib::DataSink& sink) {
                const std::string block(64 * 1024, 'a');
                return sink.write(block.data(), block.size());
            });
        });
        FServer.Get("/drip/?", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("text/html", [this](size_t, httplib::DataSink& sink) {
                Pause(300);
                return !FStopping && sink.write("d", 1);
            });
        });
        FServer.Get("/silent", [this](const httplib::Request&, httplib::Response& res) {
            Pause(20000);
            res.set_content("too late", "text/plain");
        });
        FServer.Get("/port", [this](const httplib::Request& req, httplib::Response& res) {
            const std::lock_guard lock(FPortsLock);
            FPorts.insert(req.remote_port);
            res.set_content("ok", "text/plain");
        });
        FServer.set_keep_alive_max_count(100); // as a web server does (Apache's default)
        FPort = FServer.bind_to_any_port("127.0.0.1");
        FThread = std::thread([this] { FServer.listen_after_bind(); });
        test::WaitUntilRunning(FServer);
    }
    void TearDown() override {
        FStopping = true;
        THttpClient::CloseKeptConnections(); // the server's stop would wait for a kept connection to run out
        FServer.stop();
        FThread.join();
    }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(FPort) + path; }
    // Sleeps in short steps, so that the server can stop meanwhile.
    void Pause(int ms) const {
        for (int slept = 0; slept < ms && !FStopping; slept += 20)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::size_t ConnectionsSeen() {
        const std::lock_guard lock(FPortsLock);
        return FPorts.size();
    }

    std::atomic<bool> FStopping{false};
    std::mutex FPortsLock;
    std::set<int> FPorts; // the client ports the server saw: one a connection
    httplib::Server FServer;
    int FPort = 0;
    std::thread FThread;
};

TEST_F(HttpClientTest, FollowsRedirectsAndShowsEachTargetAsReceived) {
    std::vector<std::pair<std::string, int>> seen;
    THttpOptions options;
    options.OnRedirect = [&](const std::string& target, int n) { seen.emplace_back(target, n); };
    THttpResponse r = THttpClient(options).Get(Url("/r1"));
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(r.Status, 200);
    EXPECT_EQ(r.StatusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(r.Body, std::string("bytes\0\xFF\r\n", 9));
    EXPECT_EQ(r.ContentType, "application/octet-stream"); // of the final answer
    EXPECT_EQ(r.Url, Url("/final?x=1"));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair(std::string("r2"), 1)); // relative, as the server wrote it
    EXPECT_EQ(seen[1], std::make_pair(Url("/final?x=1"), 2));
}

TEST_F(HttpClientTest, StopsAfterFifteenRedirects) {
    int calls = 0;
    THttpOptions options;
    options.OnRedirect = [&](const std::string&, int) { ++calls; };
    THttpResponse r = THttpClient(options).Get(Url("/loop?n=0"));
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(r.Error, "Too many redirects: more than 15");
    EXPECT_EQ(calls, 15);
}

TEST_F(HttpClientTest, HandsBackARedirectWhenNotFollowing) {
    THttpOptions options;
    options.FollowRedirects = false;
    THttpResponse r = THttpClient(options).Get(Url("/r1"));
    ASSERT_TRUE(r.Ok);
    EXPECT_EQ(r.Status, 302);
}

TEST_F(HttpClientTest, ReportsOtherStatusesWithTheirStatusLine) {
    THttpResponse r = THttpClient({}).Get(Url("/nocontent"));
    ASSERT_TRUE(r.Ok);
    EXPECT_EQ(r.Status, 204);
    EXPECT_EQ(r.StatusLine, "HTTP/1.1 204 No Content");
    r = THttpClient({}).Get(Url("/missing"));
    ASSERT_TRUE(r.Ok);
    EXPECT_EQ(r.StatusLine, "HTTP/1.1 404 Not Found");
}

TEST_F(HttpClientTest, ASilentServerTimesOutWhileTheCallerStaysAlive) {
    int idleCalls = 0;
    THttpOptions options;
    options.ReadTimeoutMs = 200;
    options.OnIdle = [&] { ++idleCalls; };
    THttpResponse r = THttpClient(options).Get(Url("/slow"));
    EXPECT_FALSE(r.Ok);
    EXPECT_NE(r.Error.find("Timeout"), std::string::npos) << r.Error;
    EXPECT_NE(r.Error.find("timed out"), std::string::npos) << r.Error;
    EXPECT_GT(idleCalls, 10); // the event loop ran all along
}

TEST_F(HttpClientTest, ACancelledRequestEndsAtOnce) {
    THttpOptions options;
    options.ReadTimeoutMs = 5000;
    const auto start = std::chrono::steady_clock::now();
    options.Cancelled = [&] { return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(100); };
    THttpResponse r = THttpClient(options).Get(Url("/slow"));
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(r.Error, "Cancelled");
    EXPECT_TRUE(r.Body.empty()); // the server's late answer never came in
}

TEST_F(HttpClientTest, ABodyCanGoToASinkWithProgress) {
    const struct {
        const char* Path;
        std::int64_t Size, Announced;
    } cases[] = {{"/sized", 100000, 100000}, {"/unsized", 30000, -1}};
    for (const auto& c : cases) {
        std::string sink;
        std::int64_t last = 0, announced = 0;
        THttpOptions options;
        options.OnBody = [&](const char* data, std::size_t size) {
            sink.append(data, size);
            return true;
        };
        options.OnProgress = [&](std::int64_t received, std::int64_t total) {
            EXPECT_GT(received, last);
            last = received;
            announced = total;
        };
        const THttpResponse r = THttpClient(options).Get(Url(c.Path));
        ASSERT_TRUE(r.Ok) << r.Error;
        EXPECT_TRUE(r.Body.empty()) << c.Path;
        EXPECT_EQ(static_cast<std::int64_t>(sink.size()), c.Size) << c.Path;
        EXPECT_EQ(last, c.Size) << c.Path;
        EXPECT_EQ(announced, c.Announced) << c.Path;
    }
    // A sink that cannot take the bytes ends the request.
    THttpOptions refusing;
    refusing.OnBody = [](const char*, std::size_t) { return false; };
    const THttpResponse r = THttpClient(refusing).Get(Url("/sized"));
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(r.Error, "Writing the body failed");
}

TEST_F(HttpClientTest, AnErrorNeverQuotesTheAddress) {
    // Without a scheme the address is guessed to be http; its query must not reach the message all the same.
    THttpOptions options;
    options.ReadTimeoutMs = 200;
    THttpResponse r = THttpClient(options).Get("127.0.0.1:" + std::to_string(FPort) + "/slow?password=TopSecret");
    EXPECT_FALSE(r.Ok);
    EXPECT_NE(r.Error.find("timed out"), std::string::npos) << r.Error;
    EXPECT_EQ(r.Error.find("TopSecret"), std::string::npos) << r.Error;
}

TEST_F(HttpClientTest, ARefusedConnectionIsAnErrorWithoutTimeout) {
    THttpResponse r = THttpClient({}).Get("http://127.0.0.1:" + std::to_string(test::UnusedPort()) + "/");
    EXPECT_FALSE(r.Ok);
    EXPECT_FALSE(r.Error.empty());
    EXPECT_EQ(r.Error.find("Timeout"), std::string::npos) << r.Error;
    EXPECT_EQ(r.Status, 0);
}

TEST_F(HttpClientTest, OnlyHttpAndHttpsAreFetched) {
    THttpResponse r = THttpClient({}).Get("file:///etc/passwd");
    EXPECT_FALSE(r.Ok);
    EXPECT_TRUE(r.Body.empty());
}

// Whatever a server sends, a request ends with a clear error, its memory bounded and its time too.
TEST_F(HttpClientTest, AHostileServerEndsTheRequestWithinItsBounds) {
    struct {
        const char* Path;
        int ReadTimeoutMs, DeadlineMs;
        const char* Error;
    } cases[] = {
        {"/endless", 500, kPageDeadlineMs, "The answer is larger than 8388608 bytes"},
        {"/announced", 500, kPageDeadlineMs, "The answer is larger than 8388608 bytes"},
        {"/drip", 500, 1500, "Timeout: no whole answer from 127.0.0.1:"},
        {"/silent", 0, 1000, "Timeout: no whole answer from 127.0.0.1:"}, // read time-out off: the deadline holds
        {"/silent", 200, 1000, "Read Timeout: no answer from 127.0.0.1:"},
    };
    for (const auto& c : cases) {
        THttpOptions options; // the bound every request has unless it sets another
        options.ReadTimeoutMs = c.ReadTimeoutMs;
        options.DeadlineMs = c.DeadlineMs;
        int idleCalls = 0;
        options.OnIdle = [&] { ++idleCalls; };
        const THttpResponse r = THttpClient(options).Get(Url(c.Path));
        EXPECT_FALSE(r.Ok) << c.Path;
        EXPECT_NE(r.Error.find(c.Error), std::string::npos) << c.Path << ": " << r.Error;
        EXPECT_TRUE(r.Body.empty()) << c.Path;
        EXPECT_EQ(r.Body.capacity() > 1024 * 1024, false) << c.Path << ": the refused body's memory is given back";
        EXPECT_GT(idleCalls, 0) << c.Path;
    }
    // A smaller bound of the caller's own (an image) holds the same way; one at the size exactly is whole.
    THttpOptions image;
    image.MaxBodyBytes = 100000;
    const THttpResponse exact = THttpClient(image).Get(Url("/sized"));
    ASSERT_TRUE(exact.Ok) << exact.Error;
    EXPECT_EQ(exact.Body.size(), 100000u);
    image.MaxBodyBytes = 99999;
    const THttpResponse over = THttpClient(image).Get(Url("/sized"));
    EXPECT_EQ(over.Error, "The answer is larger than 99999 bytes");
}

TEST_F(HttpClientTest, TheRequestsOfAThreadShareOneKeptConnection) {
    std::vector<int> opened;
    for (int i = 0; i < 5; ++i) {
        const THttpResponse r = THttpClient({}).Get(Url("/port"));
        ASSERT_TRUE(r.Ok) << r.Error;
        opened.push_back(r.NewConnections);
        EXPECT_EQ(r.FullHandshakes, 0); // plain http has none
    }
    EXPECT_EQ(opened, (std::vector<int>{1, 0, 0, 0, 0}));
    EXPECT_EQ(ConnectionsSeen(), 1u);
    // A redirect chain goes on over the same connection.
    const THttpResponse chain = THttpClient({}).Get(Url("/r1"));
    ASSERT_TRUE(chain.Ok) << chain.Error;
    EXPECT_EQ(chain.NewConnections, 0);

    // Another thread keeps connections of its own: nothing is shared across threads.
    std::thread([&] {
        const THttpResponse r = THttpClient({}).Get(Url("/port"));
        EXPECT_EQ(r.NewConnections, 1);
    }).join();
    EXPECT_EQ(ConnectionsSeen(), 2u);
}

// A page that keeps coming a byte at a time never lets the read time-out run out: the cabinet's page and the credit
// service's both end by the page deadline, with its error. Should they not, the server stops dripping after 45 s and
// the pages end without it.
TEST_F(HttpClientTest, APageThatKeepsComingEndsByThePageDeadline) {
    TZentik zentik(TFormatSettings::Russian());
    zentik.ReadTimeout = 2000;
    TZentikMoney money(TFormatSettings::Russian());
    money.ReadTimeout = 2000;
    std::atomic<bool> done{false};
    std::thread watchdog([&] {
        for (int waited = 0; waited < 45000 && !done; waited += 50)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        FStopping = true;
    });
    std::thread credit([&] { (void)money.GetPage(Url("/drip/"), ""); });
    (void)zentik.GetPage(Url("/drip/"), "", "");
    credit.join();
    done = true;
    watchdog.join();
    const std::string deadline = "within " + std::to_string(kPageDeadlineMs) + " ms";
    EXPECT_NE(zentik.LastError.find(deadline), std::string::npos) << zentik.LastError;
    EXPECT_NE(money.LastError.find(deadline), std::string::npos) << money.LastError;
    EXPECT_TRUE(zentik.AnswerLost());
}

} // namespace
} // namespace zentik
