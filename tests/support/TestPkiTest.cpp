// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestPki.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace zentik::test {
namespace {

// Checks the certificate helpers by parsing their PEM output afresh and asking OpenSSL what it
// holds and whether it verifies. Each test makes its own CA, so the tests share no state and can
// run in any order. The parse helpers throw on bad PEM, which gtest reports as a failure of the
// running test. Verify does a full chain check and returns the verdict as a number, so that a test
// can expect success or refusal. Checks that should pass are set beside near misses, such as a CA
// with the same name but another key.
template <auto FreeFn> struct TFreeWith {
    template <typename T> void operator()(T* ptr) const noexcept { FreeFn(ptr); }
};

using TBioPtr = std::unique_ptr<BIO, TFreeWith<&BIO_free_all>>;
using TKeyPtr = std::unique_ptr<EVP_PKEY, TFreeWith<&EVP_PKEY_free>>;
using TX509Ptr = std::unique_ptr<X509, TFreeWith<&X509_free>>;
using TStorePtr = std::unique_ptr<X509_STORE, TFreeWith<&X509_STORE_free>>;
using TStoreCtxPtr = std::unique_ptr<X509_STORE_CTX, TFreeWith<&X509_STORE_CTX_free>>;

TX509Ptr ParseCert(const std::string& pem) {
    TBioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) {
        throw std::runtime_error("BIO_new_mem_buf failed");
    }
    TX509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!cert) {
        throw std::runtime_error("not a PEM certificate");
    }
    return cert;
}

TKeyPtr ParseKey(const std::string& pem) {
    TBioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) {
        throw std::runtime_error("BIO_new_mem_buf failed");
    }
    TKeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    if (!key) {
        throw std::runtime_error("not a PEM private key");
    }
    return key;
}

// X509_V_OK is 0, so a failure that left no error code needs a value of its own or it would read
// as success. Negative numbers do not clash with the X509_V_* codes for certificate errors.
constexpr int kVerifyFailedWithoutReason = -1;

// Returns the X509_V_* verdict for `leaf` with only `trustedCa` as a trust anchor. Strict mode makes OpenSSL also
// reject structural mistakes (missing key identifiers, bad extensions) that a lenient verify would let through.
int Verify(const TPemPair& leaf, const TPemPair& trustedCa, int purpose) {
    TX509Ptr anchor = ParseCert(trustedCa.CertPem);
    TX509Ptr cert = ParseCert(leaf.CertPem);
    // The context uses the store and the leaf without owning them. Locals are destroyed in reverse
    // order, so the context goes first; keep it declared last.
    TStorePtr store(X509_STORE_new());
    TStoreCtxPtr ctx(X509_STORE_CTX_new());
    if (!store || !ctx || X509_STORE_add_cert(store.get(), anchor.get()) != 1 ||
        X509_STORE_CTX_init(ctx.get(), store.get(), cert.get(), nullptr) != 1) {
        throw std::runtime_error("cannot set up X509_STORE_CTX");
    }
    X509_STORE_CTX_set_flags(ctx.get(), X509_V_FLAG_X509_STRICT);
    // A purpose of 0 skips the usage check, so only the chain itself is judged. The CA and code
    // signing tests use that.
    if (purpose != 0 && X509_STORE_CTX_set_purpose(ctx.get(), purpose) != 1) {
        throw std::runtime_error("X509_STORE_CTX_set_purpose failed");
    }
    const int result = X509_verify_cert(ctx.get());
    const int error = X509_STORE_CTX_get_error(ctx.get());
    if (result == 1) {
        return X509_V_OK;
    }
    return error != X509_V_OK ? error : kVerifyFailedWithoutReason;
}

TEST(TestPki, CaIsSelfSignedAndMarkedAsCa) {
    const TPemPair ca = MakeCa("Zentik Test CA");
    TX509Ptr cert = ParseCert(ca.CertPem);
    TKeyPtr key = ParseKey(ca.KeyPem);

    EXPECT_EQ(X509_check_private_key(cert.get(), key.get()), 1);
    EXPECT_EQ(X509_self_signed(cert.get(), 1), 1); // 1 = also check the signature
    EXPECT_EQ(X509_check_ca(cert.get()), 1);       // 1 = basicConstraints CA:TRUE
    // Compares the whole mask, so an extra usage bit fails too. A missing extension also fails,
    // since OpenSSL then reports all bits set.
    EXPECT_EQ(X509_get_key_usage(cert.get()), static_cast<uint32_t>(KU_KEY_CERT_SIGN | KU_CRL_SIGN));
    EXPECT_EQ(EVP_PKEY_get_base_id(key.get()), EVP_PKEY_EC);
    // The CA is both the certificate under test and the only anchor, so this shows that it can
    // serve as a root under the strict rules.
    EXPECT_EQ(Verify(ca, ca, 0), X509_V_OK);
}

TEST(TestPki, ServerCertVerifiesOnlyAgainstItsOwnCa) {
    const TPemPair ca = MakeCa("Zentik Test CA");
    const TPemPair otherCa = MakeCa("Zentik Test CA"); // same name, different key: must still be rejected
    const TPemPair server = MakeServerCert(ca, "localhost", {"localhost"}, {"127.0.0.1"});

    TX509Ptr cert = ParseCert(server.CertPem);
    TKeyPtr key = ParseKey(server.KeyPem);
    EXPECT_EQ(X509_check_private_key(cert.get(), key.get()), 1);
    EXPECT_EQ(X509_check_ca(cert.get()), 0);

    EXPECT_EQ(Verify(server, ca, X509_PURPOSE_SSL_SERVER), X509_V_OK);
    EXPECT_NE(Verify(server, otherCa, X509_PURPOSE_SSL_SERVER), X509_V_OK);
    // Right CA, wrong use: a TLS server certificate must not pass as a client certificate.
    EXPECT_NE(Verify(server, ca, X509_PURPOSE_SSL_CLIENT), X509_V_OK);

    // Same CA and same arguments, so only the random parts can differ. Issuer and serial together
    // identify a certificate, so two leaves of one CA must not share a serial.
    const TPemPair sibling = MakeServerCert(ca, "localhost", {"localhost"}, {"127.0.0.1"});
    TX509Ptr siblingCert = ParseCert(sibling.CertPem);
    EXPECT_NE(ASN1_INTEGER_cmp(X509_get0_serialNumber(cert.get()), X509_get0_serialNumber(siblingCert.get())), 0);
}

TEST(TestPki, ServerCertMatchesOnlyItsOwnNames) {
    const TPemPair ca = MakeCa("Zentik Test CA");
    const TPemPair server = MakeServerCert(ca, "localhost", {"localhost", "cabinet.test"}, {"127.0.0.1", "::1"});
    TX509Ptr cert = ParseCert(server.CertPem);

    // These functions return 1 for a match, 0 for none and a negative number for an error.
    // Comparing with the exact value keeps an error from passing as a mismatch below.
    EXPECT_EQ(X509_check_host(cert.get(), "localhost", 0, 0, nullptr), 1);
    EXPECT_EQ(X509_check_host(cert.get(), "cabinet.test", 0, 0, nullptr), 1);
    EXPECT_EQ(X509_check_ip_asc(cert.get(), "127.0.0.1", 0), 1);
    EXPECT_EQ(X509_check_ip_asc(cert.get(), "::1", 0), 1);

    EXPECT_EQ(X509_check_host(cert.get(), "example.org", 0, 0, nullptr), 0);
    EXPECT_EQ(X509_check_ip_asc(cert.get(), "127.0.0.2", 0), 0);
    EXPECT_TRUE(X509_get_extended_key_usage(cert.get()) & XKU_SSL_SERVER);
    // OpenSSL reports all bits set when the extension is missing, so the check for the server bit
    // alone would pass without one. This second check rules that out.
    EXPECT_FALSE(X509_get_extended_key_usage(cert.get()) & XKU_CODE_SIGN);

    // No names at all, then a name with a comma: both are refused by SubjectAltNames, hence
    // std::invalid_argument and not the std::runtime_error of an OpenSSL failure.
    EXPECT_THROW(MakeServerCert(ca, "localhost", {}, {}), std::invalid_argument);
    EXPECT_THROW(MakeServerCert(ca, "localhost", {"a,b"}, {}), std::invalid_argument);
}

TEST(TestPki, CodeSigningCertCarriesOnlyCodeSigningUsage) {
    const TPemPair ca = MakeCa("Zentik Test CA");
    const TPemPair signer = MakeCodeSigningCert(ca, "Zentik Update Signer");
    TX509Ptr cert = ParseCert(signer.CertPem);
    TKeyPtr key = ParseKey(signer.KeyPem);

    EXPECT_EQ(X509_check_private_key(cert.get(), key.get()), 1);
    EXPECT_TRUE(X509_get_extended_key_usage(cert.get()) & XKU_CODE_SIGN);
    // Needed beside the check above for the same reason as in the server test: a certificate
    // without the extension would seem to have the code signing bit.
    EXPECT_FALSE(X509_get_extended_key_usage(cert.get()) & XKU_SSL_SERVER);
    EXPECT_TRUE(X509_get_key_usage(cert.get()) & KU_DIGITAL_SIGNATURE);
    EXPECT_EQ(Verify(signer, ca, 0), X509_V_OK);
    EXPECT_NE(Verify(signer, ca, X509_PURPOSE_SSL_SERVER), X509_V_OK);
}

TEST(TestPki, RejectsUnusableCa) {
    const TPemPair ca = MakeCa("Zentik Test CA");
    const TPemPair otherCa = MakeCa("Zentik Test CA");

    // Both halves parse well here, and the two CAs even share a name, so only the comparison of
    // the key with the certificate can refuse the pair. The next two cases already fail while
    // parsing.
    EXPECT_THROW(MakeCodeSigningCert(TPemPair{ca.CertPem, otherCa.KeyPem}, "signer"), std::runtime_error);
    EXPECT_THROW(MakeCodeSigningCert(TPemPair{"garbage", ca.KeyPem}, "signer"), std::runtime_error);
    EXPECT_THROW(MakeCodeSigningCert(TPemPair{ca.CertPem, "garbage"}, "signer"), std::runtime_error);
}

TEST(TestPki, WriteTextFileRoundTripsAndReportsFailure) {
    const std::filesystem::path dir = ::testing::TempDir();
    const std::string path = (dir / "zentik_TestPki_WriteTextFile.pem").string();
    const TPemPair ca = MakeCa("Zentik Test CA");

    EXPECT_EQ(WriteTextFile(path, ca.CertPem), path);
    std::ifstream in(path, std::ios::binary);
    // Read in binary mode, as it was written, so the comparison covers the exact bytes including
    // line ends.
    const std::string readBack((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    std::filesystem::remove(path);
    EXPECT_EQ(readBack, ca.CertPem);

    // Opening a file for writing does not create its parent folder, so this fails at the open
    // step.
    EXPECT_THROW(WriteTextFile((dir / "zentik-no-such-dir" / "x.pem").string(), "x"), std::runtime_error);
}

} // namespace
} // namespace zentik::test
