// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <httplib.h>

#include <functional>
#include <utility>
#include <vector>

#include "TestCabinet.h"
#include "TestPki.h"
#include "TestSandbox.h"
#include "core/cabinet/THttpClient.h"
#include "core/cabinet/UnitZentik.h"
#include "core/config/TRemoteConfig.h"

namespace zentik {
namespace {

using namespace zentik::test;

// A cabinet behind HTTPS whose certificate comes from a private authority made for the test.
class TlsTest : public ::testing::Test {
protected:
    // Issues a server certificate from FCa for the given names and addresses, writes it and its
    // key as PEM files, and starts a new cabinet on them. `configure` runs after the server object
    // exists and before Start, so routes and limits are in place before the first connection. A
    // second call in one test replaces FCabinet, which destroys the previous cabinet.
    void StartCabinet(const std::vector<std::string>& dnsNames, const std::vector<std::string>& ips,
                      const std::function<void(httplib::Server&)>& configure = {}) {
        TPemPair server = MakeServerCert(FCa, "cabinet", dnsNames, ips);
        WriteTextFile(FBox.File("server.pem"), server.CertPem);
        WriteTextFile(FBox.File("server.key"), server.KeyPem);
        FCabinet = std::make_unique<TTestCabinet>(FBox.File("server.pem"), FBox.File("server.key"));
        // Calling an empty std::function throws, so the default argument has to be tested for.
        if (configure)
            configure(FCabinet->Server());
        FCabinet->Start();
    }
    // Reaches the same running cabinet under whichever host name the test passes, so the name
    // compared with the certificate is the test's choice. StartCabinet must come first: FCabinet
    // is null until then.
    bool ConnectTo(const std::string& host) {
        FZentik.HTTPNativeURL = FCabinet->BaseUrl(host);
        FZentik.Login = FCabinet->Account().Login;
        FZentik.Password = FCabinet->Account().Password;
        return FZentik.Connect();
    }

    // The order of these members matters, as each initializer uses earlier ones: the CA file is
    // written into FBox from FCa, and FTrust takes its path.
    TSandbox FBox;
    TPemPair FCa = MakeCa("Zentik Test Root");
    std::string FCaFile = WriteTextFile(FBox.File("ca.pem"), FCa.CertPem);
    // OpenSSL takes its default trusted roots from SSL_CERT_FILE. Declared ahead of FZentik, it is
    // set before the client is constructed.
    TScopedEnv FTrust{"SSL_CERT_FILE", FCaFile};
    std::unique_ptr<TTestCabinet> FCabinet;
    TZentik FZentik;
};

TEST_F(TlsTest, ATrustedCertificateForTheHostWorks) {
    StartCabinet({"localhost"}, {"127.0.0.1"});
    EXPECT_TRUE(ConnectTo("127.0.0.1")) << FZentik.LastError;
    EXPECT_EQ(FZentik.SessionKey(), "user5?SKEY=Zk42secret");
    EXPECT_TRUE(ConnectTo("localhost")) << FZentik.LastError;
}

TEST_F(TlsTest, ACertificateForAnotherHostFails) {
    // The certificate is still signed by the trusted FCa, so the host name is the one thing left
    // to fail on.
    StartCabinet({"cabinet.provider.invalid"}, {});
    EXPECT_FALSE(ConnectTo("127.0.0.1"));
    EXPECT_FALSE(FZentik.Connected);
    EXPECT_NE(FZentik.LastError.find("127.0.0.1"), std::string::npos) << FZentik.LastError;
    EXPECT_TRUE(FCabinet->Targets().empty()) << "nothing may reach a server that failed the check";
}

TEST_F(TlsTest, AnUntrustedAuthorityFails) {
    StartCabinet({"localhost"}, {"127.0.0.1"});
    TPemPair stranger = MakeCa("Zentik Test Root"); // same name, other key
    // Replaces the path FTrust set. The trusted root now has the name of the server certificate's
    // issuer but another key, so matching by name is not enough and the signature has to decide.
    TScopedEnv otherTrust("SSL_CERT_FILE", WriteTextFile(FBox.File("other.pem"), stranger.CertPem));
    EXPECT_FALSE(ConnectTo("127.0.0.1"));
    EXPECT_NE(FZentik.LastError.find("certificate"), std::string::npos) << FZentik.LastError;
    EXPECT_TRUE(FCabinet->Targets().empty());
}

// A tick's requests go over one kept connection; where the server closes it after each answer, the next connection
// resumes the TLS session, so only the run's first connection makes a full handshake.
TEST_F(TlsTest, ConnectionsAreKeptAndTlsSessionsResumed) {
    using TSeen = std::vector<std::pair<int, int>>; // new connections, full handshakes
    // With a limit of 100 all four requests fit on the first connection, hence {0, 0} after {1,
    // 1}. With a limit of 1 each later request needs a new connection but resumes the session,
    // hence {1, 0}.
    const struct {
        int KeepAliveRequests;
        TSeen Expected;
    } cases[] = {
        {100, {{1, 1}, {0, 0}, {0, 0}, {0, 0}}},
        {1, {{1, 1}, {1, 0}, {1, 0}, {1, 0}}},
    };
    for (const auto& c : cases) {
        // Each case gets its own cabinet, which is why the second row starts with a full handshake
        // again and the target count below is 4, not 8.
        StartCabinet({"localhost"}, {"127.0.0.1"},
                     [&c](httplib::Server& server) { server.set_keep_alive_max_count(c.KeepAliveRequests); });
        TSeen seen;
        for (int i = 0; i < 4; ++i) {
            // The client is a temporary, built anew for each request, so the kept connection and
            // the TLS session have to outlive the THttpClient object.
            const THttpResponse r = THttpClient({}).Get(FCabinet->BaseUrl() + "user5?SKEY=x&cmd=user_info");
            ASSERT_TRUE(r.Ok) << r.Error;
            seen.emplace_back(r.NewConnections, r.FullHandshakes);
        }
        EXPECT_EQ(seen, c.Expected) << "keep-alive for " << c.KeepAliveRequests << " requests";
        EXPECT_EQ(FCabinet->Targets().size(), 4u);
    }
}

// A configuration fetched over https names no address the password or the subscriber would reach without it: one that
// does is refused whole, and the password goes nowhere.
TEST_F(TlsTest, AConfigurationFromAnHttpsWebRootNamesNoPlainHttpAddress) {
    // The handler holds this string by reference and reads it at each request, so a case changes
    // the served file by assigning to it, with no restart of the server.
    std::string ini;
    StartCabinet({"localhost"}, {"127.0.0.1"}, [&ini](httplib::Server& server) {
        server.Get("/root/default.ini",
                   [&ini](const httplib::Request&, httplib::Response& res) { res.set_content(ini, "text/plain"); });
    });
    const std::string cabinet = FCabinet->BaseUrl();
    const std::string plain = "http://127.0.0.1:" + std::to_string(FCabinet->Port()) + "/cgi-bin/";
    const struct {
        std::string Cabinet, Money, Portal;
        std::string Refused; // empty: the configuration is used
    } cases[] = {
        {cabinet, "https://money.example/", "https://portal.example/", ""},
        {plain, "https://money.example/", "", "[Options] HTTPNativeURL " + plain},
        {"127.0.0.1/cgi-bin/", "", "", "[Options] HTTPNativeURL 127.0.0.1/cgi-bin/"},
        {cabinet, "http://money.example/", "", "[Options] HTTPMoneyURL http://money.example/"},
        {cabinet, "", "HTTP://portal.example/", "[HttpResource] BillingPortal HTTP://portal.example/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Cabinet + " " + c.Money + " " + c.Portal);
        ini = "[Options]\nHTTPNativeURL=" + c.Cabinet + "\nHTTPMoneyURL=" + c.Money +
              "\n[HttpResource]\nBillingPortal=" + c.Portal + "\n";
        // A new client for each case, so the address accepted in the first row cannot linger and
        // hide a refusal in a later one.
        TZentik zentik;
        zentik.LogFileName = FBox.File("zentik.log");
        zentik.Login = FCabinet->Account().Login;
        zentik.Password = FCabinet->Account().Password;
        TRemoteConfig config;
        std::string root = "https://127.0.0.1:" + std::to_string(FCabinet->Port()) + "/root/";
        const bool used = LoadFromIniRemote(root, zentik, config, {[] { return std::vector<std::string>{}; }, {}});
        EXPECT_EQ(used, c.Refused.empty());
        EXPECT_EQ(config.Refused, c.Refused);
        if (c.Refused.empty()) {
            EXPECT_TRUE(zentik.Connect()) << zentik.LastError;
            continue;
        }
        // Holds for the money and portal rows as well, where the cabinet address itself was
        // acceptable: one bad address discards the good ones with it.
        EXPECT_EQ(zentik.HTTPNativeURL, "");
        EXPECT_EQ(config.HTTPMoneyURL, "");
        EXPECT_EQ(config.BillingPortal, "");
        EXPECT_FALSE(zentik.Connect());
        EXPECT_EQ(zentik.LastError, "HTTPNativeURL=NULL") << "no login is sent anywhere";
        EXPECT_NE(ReadFile(zentik.LogFileName)
                      .find("ERROR remote config refused: it came from " + root + " over https but names " + c.Refused),
                  std::string::npos);
        EXPECT_NE(ConfigFailureText(config).find(c.Refused), std::string::npos);
    }
}

} // namespace
} // namespace zentik
