// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <httplib.h>

#include <thread>
#include <utility>
#include <vector>

#include "TestCabinet.h"
#include "TestSandbox.h"
#include "core/cabinet/THttpClient.h"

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
        FPort = FServer.bind_to_any_port("127.0.0.1");
        FThread = std::thread([this] { FServer.listen_after_bind(); });
        test::WaitUntilRunning(FServer);
    }
    void TearDown() override {
        FServer.stop();
        FThread.join();
    }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(FPort) + path; }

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

} // namespace
} // namespace zentik
