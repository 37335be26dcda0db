// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "TestCabinet.h"
#include "TestPki.h"
#include "TestSandbox.h"
#include "core/cabinet/UnitZentik.h"

namespace zentik {
namespace {

using namespace zentik::test;

// A cabinet behind HTTPS whose certificate comes from a private authority made for the test.
class TlsTest : public ::testing::Test {
protected:
    void StartCabinet(const std::vector<std::string>& dnsNames, const std::vector<std::string>& ips) {
        TPemPair server = MakeServerCert(FCa, "cabinet", dnsNames, ips);
        WriteTextFile(FBox.File("server.pem"), server.CertPem);
        WriteTextFile(FBox.File("server.key"), server.KeyPem);
        FCabinet = std::make_unique<TTestCabinet>(FBox.File("server.pem"), FBox.File("server.key"));
        FCabinet->Start();
    }
    bool ConnectTo(const std::string& host) {
        FZentik.HTTPNativeURL = FCabinet->BaseUrl(host);
        FZentik.Login = FCabinet->Account().Login;
        FZentik.Password = FCabinet->Account().Password;
        return FZentik.Connect();
    }

    TSandbox FBox;
    TPemPair FCa = MakeCa("Zentik Test Root");
    std::string FCaFile = WriteTextFile(FBox.File("ca.pem"), FCa.CertPem);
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
    StartCabinet({"cabinet.provider.invalid"}, {});
    EXPECT_FALSE(ConnectTo("127.0.0.1"));
    EXPECT_FALSE(FZentik.Connected);
    EXPECT_NE(FZentik.LastError.find("127.0.0.1"), std::string::npos) << FZentik.LastError;
    EXPECT_TRUE(FCabinet->Targets().empty()) << "nothing may reach a server that failed the check";
}

TEST_F(TlsTest, AnUntrustedAuthorityFails) {
    StartCabinet({"localhost"}, {"127.0.0.1"});
    TPemPair stranger = MakeCa("Zentik Test Root"); // same name, other key
    TScopedEnv otherTrust("SSL_CERT_FILE", WriteTextFile(FBox.File("other.pem"), stranger.CertPem));
    EXPECT_FALSE(ConnectTo("127.0.0.1"));
    EXPECT_NE(FZentik.LastError.find("certificate"), std::string::npos) << FZentik.LastError;
    EXPECT_TRUE(FCabinet->Targets().empty());
}

} // namespace
} // namespace zentik
