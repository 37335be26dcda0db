// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/selfupdate/CodeSignature.h"

#include "core/platform/ProgramFolder.h"

#include "TestPki.h"
#include "TestSandbox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zentik {
namespace {

using test::TPemPair;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// The on-disk format, written out here on purpose so that a change to it breaks these tests.
constexpr std::string_view kMagic = "~Zentik signature appended~\n";
// A signed file is the content, the DER signature, the signature's length in 4 big-endian bytes,
// then the magic line, which is 28 bytes with its newline. The trailer is these last 32 bytes,
// found from the end of the file.
constexpr std::size_t kTrailerSize = 4 + 28;

// Openings of the messages, compared as prefixes or substrings: OpenSSL's own reason, a path or a
// note may follow, and these are the parts the tests hold fixed.
constexpr const char* kMismatch = "the signature does not match the file";
constexpr const char* kDamaged = "the appended signature is damaged";
constexpr const char* kUnsigned = "no signature appended";
constexpr const char* kUntrusted = "the signer is not trusted: ";
constexpr const char* kNotCodeSigning = "the signer's certificate is not for code signing";
constexpr const char* kNoVersion = "the signed file names no version";
constexpr const char* kBadRoots = "cannot use the update roots in ";

// A setup program's version line and how far into the file it is looked for.
constexpr std::string_view kVersionTag = "# Zentik-Setup-Version: ";
// A version line counts when it starts before this offset: the tests place one at byte 4095, which
// is found, and one at 4096, which is not.
constexpr std::size_t kVersionLineReach = 4096;

// In seconds, and a long because X509_gmtime_adj takes its offset as one.
constexpr long kDay = 24L * 60 * 60;

// A deleter with the free function as a template argument, so it has no state and adds nothing to
// the pointer's size. unique_ptr does not call it for null.
template <auto FreeFn> struct TFreeWith {
    template <typename T> void operator()(T* ptr) const noexcept { FreeFn(ptr); }
};

// Releases the stack and the certificates in it. CMS_get1_certs hands out references of the
// caller's own, so freeing the stack alone would leak them.
void FreeCertificates(STACK_OF(X509) * certs) {
    sk_X509_pop_free(certs, X509_free);
}

using TBioPtr = std::unique_ptr<BIO, TFreeWith<&BIO_free_all>>;
using TCmsPtr = std::unique_ptr<CMS_ContentInfo, TFreeWith<&CMS_ContentInfo_free>>;
using TKeyPtr = std::unique_ptr<EVP_PKEY, TFreeWith<&EVP_PKEY_free>>;
using TX509Ptr = std::unique_ptr<X509, TFreeWith<&X509_free>>;
using TExtensionPtr = std::unique_ptr<X509_EXTENSION, TFreeWith<&X509_EXTENSION_free>>;
using TCertificatesPtr = std::unique_ptr<STACK_OF(X509), TFreeWith<&FreeCertificates>>;
using TStorePtr = std::unique_ptr<X509_STORE, TFreeWith<&X509_STORE_free>>;

// The helpers below return values, and the ASSERT macros work only in functions returning void. An
// exception stops the test there instead, and its text names the step.
void Require(bool ok, const std::string& what) {
    if (!ok) {
        throw std::runtime_error("OpenSSL step failed in the test: " + what);
    }
}

// The BIO reads the caller's memory without copying it, so the bytes must outlive it. The length
// is passed explicitly because the content may hold NULs.
TBioPtr ReadOnlyBio(std::string_view bytes) {
    TBioPtr bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    Require(bio != nullptr, "BIO_new_mem_buf");
    return bio;
}

// The pointer leads into the BIO's own buffer, so the text is copied out while the BIO still
// lives. An empty buffer counts as a failed step.
std::string BioText(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    Require(size > 0 && data != nullptr, "BIO_get_mem_data");
    return std::string(data, static_cast<std::size_t>(size));
}

// Reads the first certificate in the text; what follows it is ignored.
TX509Ptr ParseCert(const std::string& pem) {
    TBioPtr bio = ReadOnlyBio(pem);
    TX509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    Require(cert != nullptr, "parsing a certificate");
    return cert;
}

// Meant for the unencrypted keys the tests make. The key returned does not depend on the BIO,
// which goes away here.
TKeyPtr ParseKey(const std::string& pem) {
    TBioPtr bio = ReadOnlyBio(pem);
    TKeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    Require(key != nullptr, "parsing a private key");
    return key;
}

// Borrows the certificate; the caller keeps ownership.
std::string CertPem(X509* cert) {
    TBioPtr bio(BIO_new(BIO_s_mem()));
    Require(bio != nullptr && PEM_write_bio_X509(bio.get(), cert) == 1, "writing a certificate");
    return BioText(bio.get());
}

// Some values are worked out from the certificates in the context: "hash" from the subject's
// public key and "keyid:always" from the issuer's key identifier. The subject's key must therefore
// be set before this is called. The certificate takes a copy of the extension, so the local one is
// still freed here.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    TExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    Require(extension != nullptr && X509_add_ext(cert, extension.get(), -1) == 1, OBJ_nid2sn(nid));
}

// What a test certificate looks like; a null extension is left out. The default is a code signing leaf.
struct TCertShape {
    // The rows override single fields with designated initialisers, which C++ accepts only in the
    // order of declaration; moving a field can stop them from compiling.
    std::string CommonName = "Zentik Setup Signer";
    const char* BasicConstraints = "critical,CA:FALSE";
    const char* KeyUsage = "critical,digitalSignature";
    const char* ExtendedKeyUsage = "codeSigning";
    // Starting an hour back keeps a new certificate valid from the first moment, even with small
    // differences between clocks or roundings.
    long NotBeforeSeconds = -60L * 60; // relative to now
    long NotAfterSeconds = kDay;
};

// A certificate with a fresh EC key, issued by `issuer`.
TPemPair Issue(const TPemPair& issuer, const TCertShape& shape) {
    TX509Ptr issuerCert = ParseCert(issuer.CertPem);
    TKeyPtr issuerKey = ParseKey(issuer.KeyPem);
    TKeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    Require(key != nullptr, "EC key generation");

    TX509Ptr cert(X509_new());
    Require(cert != nullptr && X509_set_version(cert.get(), X509_VERSION_3) == 1, "X509_new");
    // Certificates of one issuer are told apart by serial number, so it is random. The shift
    // leaves 63 bits, and the DER integer then needs no extra zero byte to stay positive.
    std::uint64_t serial = 0;
    Require(RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof(serial)) == 1, "RAND_bytes");
    Require(ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert.get()), serial >> 1) == 1, "serial");
    // The offset is added to the present time: -3 * kDay and -kDay make a certificate that was
    // valid for two days and expired yesterday.
    Require(X509_gmtime_adj(X509_getm_notBefore(cert.get()), shape.NotBeforeSeconds) != nullptr, "notBefore");
    Require(X509_gmtime_adj(X509_getm_notAfter(cert.get()), shape.NotAfterSeconds) != nullptr, "notAfter");
    // OpenSSL wants unsigned bytes; the length of -1 in the call below makes it measure the text
    // up to its NUL.
    const auto* cn = reinterpret_cast<const unsigned char*>(shape.CommonName.c_str());
    Require(X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_UTF8, cn, -1, -1, 0) == 1,
            "subject");
    Require(X509_set_issuer_name(cert.get(), X509_get_subject_name(issuerCert.get())) == 1, "issuer");
    // Has to come before the extensions, as the subject key identifier is a hash of this key.
    Require(X509_set_pubkey(cert.get(), key.get()) == 1, "public key");
    // The two key identifiers are added to every certificate, while a null in one of the first
    // three rows leaves that extension out altogether, which is not the same as an empty one.
    const std::pair<int, const char*> extensions[] = {
        {NID_basic_constraints, shape.BasicConstraints}, {NID_key_usage, shape.KeyUsage},
        {NID_ext_key_usage, shape.ExtendedKeyUsage},     {NID_subject_key_identifier, "hash"},
        {NID_authority_key_identifier, "keyid:always"},
    };
    for (const auto& [nid, value] : extensions) {
        if (value != nullptr) {
            AddExtension(cert.get(), issuerCert.get(), nid, value);
        }
    }
    // The signature covers the fields and extensions set above, so it comes last. X509_sign
    // returns the signature's size, hence the comparison with 0.
    Require(X509_sign(cert.get(), issuerKey.get(), EVP_sha256()) > 0, "X509_sign");

    TBioPtr keyBio(BIO_new(BIO_s_mem()));
    Require(keyBio != nullptr &&
                PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1,
            "writing a private key");
    // The caller gets text only; the OpenSSL objects end with this function.
    return TPemPair{CertPem(cert.get()), BioText(keyBio.get())};
}

// With pathlen:0 it may issue signers but no further authority below it. It carries no extended
// key usage, and it lasts two days, twice the default of a leaf.
TPemPair MakeIntermediateCa(const TPemPair& root, const std::string& commonName) {
    return Issue(root, {.CommonName = commonName,
                        .BasicConstraints = "critical,CA:TRUE,pathlen:0",
                        .KeyUsage = "critical,keyCertSign,cRLSign",
                        .ExtendedKeyUsage = nullptr,
                        .NotAfterSeconds = 2 * kDay});
}

// A CMS signature that carries its own copy of `content` instead of leaving it outside.
std::string AttachedSignatureDer(const std::string& content, const TPemPair& signer) {
    // Without the CMS_DETACHED flag, CMS_sign puts the content inside the structure. CMS_BINARY
    // keeps the bytes as they are; otherwise line ends would be converted as for mail text.
    TX509Ptr cert = ParseCert(signer.CertPem);
    TKeyPtr key = ParseKey(signer.KeyPem);
    TBioPtr data = ReadOnlyBio(content);
    TCmsPtr cms(CMS_sign(cert.get(), key.get(), nullptr, data.get(), CMS_BINARY));
    Require(cms != nullptr, "CMS_sign");
    // Starting from null makes i2d allocate the buffer itself, so it has to be released with
    // OPENSSL_free once the bytes are copied.
    unsigned char* der = nullptr;
    const int length = i2d_CMS_ContentInfo(cms.get(), &der);
    Require(length > 0, "i2d_CMS_ContentInfo");
    std::string bytes(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
    return bytes;
}

std::string EncryptedKeyPem(const std::string& keyPem, const std::string& passPhrase) {
    TKeyPtr key = ParseKey(keyPem);
    TBioPtr bio(BIO_new(BIO_s_mem()));
    // With no key string and no callback, the last argument is taken as a NUL-terminated pass
    // phrase. The cast is needed only because that parameter is a plain void pointer.
    Require(bio != nullptr && PEM_write_bio_PKCS8PrivateKey(bio.get(), key.get(), EVP_aes_256_cbc(), nullptr, 0,
                                                            nullptr, const_cast<char*>(passPhrase.c_str())) == 1,
            "encrypting a private key");
    return BioText(bio.get());
}

// A folder in the layout OpenSSL looks up by subject hash ("<hash>.0"), holding `ca`.
std::string HashedCaFolder(const test::TSandbox& sandbox, const TPemPair& ca) {
    const std::filesystem::path folder = sandbox.Path() / "certs";
    std::filesystem::create_directories(folder);
    TX509Ptr cert = ParseCert(ca.CertPem);
    // The name of the file must be the hash of the subject's name, or OpenSSL would not find the
    // certificate in the folder.
    const unsigned long hash = X509_NAME_hash_ex(X509_get_subject_name(cert.get()), nullptr, nullptr, nullptr);
    // The hash is padded to eight hex digits, so 0x1a2b gives "00001a2b.0"; the 0 numbers the
    // first certificate with that hash.
    char name[32];
    std::snprintf(name, sizeof(name), "%08lx.0", hash);
    test::WriteTextFile((folder / name).string(), ca.CertPem);
    return folder.string();
}

// Binary content shaped like a program: a header, then bytes of every value, NULs included.
std::string SamplePayload(std::size_t size) {
    std::string bytes(size, '\0');
    // A fixed start gives the same bytes on every run, so a failure can be repeated. It must not
    // be zero: shifts and exclusive-ors of zero stay zero, and the content would be nothing but
    // NULs.
    std::uint32_t state = 2463534242u;
    for (char& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<char>(state & 0xFF);
    }
    // Overwrites two bytes without changing the size, as long as the payload has at least two.
    bytes.replace(0, 2, "MZ");
    return bytes;
}

// A setup program as make-setup-file writes it: a shell header with its version line, then the programs' archive.
std::string SetupProgram(std::string_view version) {
    // The version line directly follows the 10 bytes of the first line, so it starts at byte 10.
    // The binary part brings NULs and stray line breaks, as a real archive would.
    return "#!/bin/sh\n" + std::string(kVersionTag) + std::string(version) +
           "\n# ZentikSetup: installs the programs.\nexit 0\n__ZENTIK_ARCHIVE_BELOW__\n" + SamplePayload(20000);
}

// The same with its version line starting at byte `offset` of the file (at least 11).
std::string SetupProgramWithVersionAt(std::size_t offset, std::string_view version) {
    // The first line takes 10 bytes, the filler offset - 11 and its newline 1, which adds up to
    // offset; for 4096 that is 4085 filler characters. substr(10) drops the second copy of the
    // first line. An offset below 11 would wrap round to a huge count.
    return "#!/bin/sh\n" + std::string(offset - 11, '#') + "\n" + SetupProgram(version).substr(10);
}

std::string BigEndian32(std::uint32_t value) {
    // Most significant byte first: 300 becomes 00 00 01 2C.
    return {static_cast<char>(value >> 24), static_cast<char>((value >> 16) & 0xFF),
            static_cast<char>((value >> 8) & 0xFF), static_cast<char>(value & 0xFF)};
}

std::uint32_t LengthField(std::string_view signedFile) {
    // The field starts 32 bytes before the end, so the file must be at least that long. The bytes
    // are read as unsigned because a char of 0x80 or more could be negative and spoil the sum.
    const auto* field = reinterpret_cast<const unsigned char*>(signedFile.data() + signedFile.size() - kTrailerSize);
    return (std::uint32_t{field[0]} << 24) | (std::uint32_t{field[1]} << 16) | (std::uint32_t{field[2]} << 8) |
           std::uint32_t{field[3]};
}

std::string WithLengthField(std::string signedFile, std::uint32_t length) {
    // Changes the four length bytes only; the signature and the magic line stay valid, so a
    // refusal is down to the length.
    signedFile.replace(signedFile.size() - kTrailerSize, 4, BigEndian32(length));
    return signedFile;
}

std::string WithByteFlipped(std::string bytes, std::size_t at) {
    // Flipping one bit guarantees a different byte whatever was there, which writing a fixed value
    // would not. An offset past the end throws.
    bytes.at(at) = static_cast<char>(bytes.at(at) ^ 0x01);
    return bytes;
}

class CodeSignatureTest : public ::testing::Test {
protected:
    // The members build on one another from the top down: the root file needs the sandbox and the
    // root, and the override needs the root file. Destruction goes the other way, so the override
    // ends before the sandbox.
    test::TSandbox FSandbox;
    TPemPair FRoot = test::MakeCa("Zentik Test Root");
    TPemPair FSigner = test::MakeCodeSigningCert(FRoot, "Zentik Setup Signer");
    // The test's root is the provider's bundle beside the programs; the built-in roots are the build's.
    std::string FRootFile = test::WriteTextFile(FSandbox.File("root.pem"), FRoot.CertPem);
    TScopedProviderUpdateRoots FProviderRoots{FRootFile};
    std::string FPayload = SamplePayload(20000);

    static std::string Sign(std::string_view file, const TPemPair& signer, const std::string& chain = "") {
        return SignCodeBytes(file, signer.CertPem, signer.KeyPem, chain);
    }

    // Checks the bytes in memory and as a file on disk; both ways must give the same answer.
    TSignatureCheck Check(const std::string& bytes) {
        // The two ways must agree word for word on the error too. A check is valid exactly when it
        // has no error text, which is tested here once for the many callers.
        const TSignatureCheck fromBytes = VerifyCodeSignatureBytes(bytes);
        // One file name serves every call, so each check replaces the file of the one before.
        const TSignatureCheck fromFile = VerifyCodeSignature(test::WriteTextFile(FSandbox.File("check.bin"), bytes));
        EXPECT_EQ(fromFile.Valid, fromBytes.Valid);
        EXPECT_EQ(fromFile.Error, fromBytes.Error);
        EXPECT_EQ(fromBytes.Valid, fromBytes.Error.empty()) << fromBytes.Error;
        return fromBytes;
    }
};

// --- The format ---------------------------------------------------------------------------------------------------

TEST_F(CodeSignatureTest, AppendsDetachedSha256SignatureLengthAndMagicLine) {
    const std::string signedFile = Sign(FPayload, FSigner);

    // Stops here if the file is too short: the positions taken from its end below would otherwise
    // wrap round.
    ASSERT_GT(signedFile.size(), FPayload.size() + kTrailerSize);
    EXPECT_EQ(signedFile.substr(0, FPayload.size()), FPayload);
    EXPECT_EQ(std::string_view(signedFile).substr(signedFile.size() - kMagic.size()), kMagic);
    const std::uint32_t length = LengthField(signedFile);
    // Content, signature and trailer must account for the whole file, 20000 + length + 32 bytes,
    // with no padding between them.
    ASSERT_EQ(FPayload.size() + length + kTrailerSize, signedFile.size());

    const auto* der = reinterpret_cast<const unsigned char*>(signedFile.data() + FPayload.size());
    // d2i moves the pointer it is given past what it has read, so a copy goes in and the start is
    // kept for comparison.
    const unsigned char* cursor = der;
    TCmsPtr cms(d2i_CMS_ContentInfo(nullptr, &cursor, length));
    ASSERT_NE(cms, nullptr);
    EXPECT_EQ(cursor, der + length) << "the length field must cover exactly the DER";
    EXPECT_EQ(OBJ_obj2nid(CMS_get0_type(cms.get())), NID_pkcs7_signed);
    EXPECT_EQ(CMS_is_detached(cms.get()), 1);

    // get0 functions lend pointers into the structure, so neither the signer nor the algorithm
    // below is freed.
    CMS_SignerInfo* signerInfo = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.get()), 0);
    ASSERT_NE(signerInfo, nullptr);
    X509_ALGOR* digest = nullptr;
    CMS_SignerInfo_get0_algs(signerInfo, nullptr, nullptr, &digest, nullptr);
    ASSERT_NE(digest, nullptr);
    const ASN1_OBJECT* digestOid = nullptr;
    X509_ALGOR_get0(&digestOid, nullptr, nullptr, digest);
    EXPECT_EQ(OBJ_obj2nid(digestOid), NID_sha256);

    // The signer's certificate travels inside, and the signature covers exactly the original bytes.
    TX509Ptr signerCert = ParseCert(FSigner.CertPem);
    // Unlike the borrowed signer, this stack belongs to the caller, hence the owning pointer.
    TCertificatesPtr embedded(CMS_get1_certs(cms.get()));
    ASSERT_NE(embedded, nullptr);
    bool signerEmbedded = false;
    for (int i = 0; i < sk_X509_num(embedded.get()); ++i) {
        signerEmbedded = signerEmbedded || X509_cmp(sk_X509_value(embedded.get(), i), signerCert.get()) == 0;
    }
    EXPECT_TRUE(signerEmbedded);
    TBioPtr content = ReadOnlyBio(FPayload);
    // Skipping the signer's chain leaves the question whether the signature fits these bytes. No
    // certificates are passed in, so the signer has to be found among the embedded ones.
    EXPECT_EQ(CMS_verify(cms.get(), nullptr, nullptr, content.get(), nullptr, CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY),
              1);

    const std::optional<std::string_view> original = UnsignedPart(signedFile);
    ASSERT_TRUE(original.has_value());
    EXPECT_EQ(*original, FPayload);
}

TEST_F(CodeSignatureTest, UnsignedPartIsNothingWithoutAWellFormedTrailer) {
    // Just a trailer, claiming a signature of no bytes over no content.
    const std::string zeroLength = BigEndian32(0) + std::string(kMagic);
    // The largest length the field can hold. Added to the 32 trailer bytes in 32-bit arithmetic it
    // would wrap to 31 and seem to fit.
    const std::string hugeLength = FPayload + BigEndian32(0xFFFFFFFF) + std::string(kMagic);
    const std::string signedFile = Sign(FPayload, FSigner);
    const struct {
        const char* Name;
        std::string Bytes;
    } cases[] = {
        {"empty", ""},
        {"unsigned", FPayload},
        {"magic line only", std::string(kMagic)},
        {"zero length", zeroLength},
        {"length beyond the file", hugeLength},
        {"last byte cut", signedFile.substr(0, signedFile.size() - 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The trailer alone decides here: nothing is verified, and a malformed one gives no value,
        // which differs from the empty view of a signed empty file.
        EXPECT_EQ(UnsignedPart(c.Bytes), std::nullopt);
    }
}

// --- Verification ---------------------------------------------------------------------------------------------------

TEST_F(CodeSignatureTest, ValidSignaturesVerifyInMemoryAndOnDisk) {
    // The last content ends with a trailer of its own, whose length 5 matches the word before it.
    // Only the outermost trailer may be taken off, so the inner one has to come back as content.
    const struct {
        const char* Name;
        std::string Content;
    } cases[] = {
        {"empty file", ""},
        {"one byte", "x"},
        {"binary program", FPayload},
        {"content that ends like a trailer", "setup" + BigEndian32(5) + std::string(kMagic)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string signedFile = Sign(c.Content, FSigner);
        const TSignatureCheck check = Check(signedFile);
        EXPECT_TRUE(check.Valid) << check.Error;
        EXPECT_THAT(check.Error, IsEmpty());
        const std::optional<std::string_view> original = UnsignedPart(signedFile);
        ASSERT_TRUE(original.has_value());
        EXPECT_EQ(*original, c.Content);
    }
}

TEST_F(CodeSignatureTest, RefusesAlteredTruncatedAndForgedFiles) {
    const std::string signedFile = Sign(FPayload, FSigner);
    const std::size_t derStart = FPayload.size();
    const std::uint32_t derLength = LengthField(signedFile);
    // The most a signature could take up: everything in front of the trailer. One more would start
    // before the file.
    const std::uint32_t available = static_cast<std::uint32_t>(signedFile.size() - kTrailerSize);
    const std::string appended = signedFile.substr(derStart);
    const std::string garbage = SamplePayload(300);
    const std::string attached = AttachedSignatureDer(FPayload, FSigner);
    // The first SHA-256 identifier in the signature is the one the content digest is set up from.
    const std::string sha256Oid = "\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01";
    // The search starts at the signature, so a chance match in the payload cannot be taken for it.
    const std::size_t digestOid = signedFile.find(sha256Oid, derStart);
    ASSERT_NE(digestOid, std::string::npos);
    // The rows show which stage refuses. Without an intact magic line a file is simply unsigned. A
    // length that does not fit the file or does not cover exactly one detached structure is
    // damage: with the length set to everything available, the structure would begin at the
    // content's "MZ". Only a sound structure gets as far as the content, so an altered byte there,
    // or in the signature value at its very end, is a mismatch. The unknown digest comes from
    // turning the identifier's last byte from 01 to 00.
    const struct {
        const char* Name;
        std::string Bytes;
        const char* Error;
    } cases[] = {
        {"unsigned file", FPayload, kUnsigned},
        {"empty file", "", kUnsigned},
        {"magic line only", std::string(kMagic), kUnsigned},
        {"last byte of the magic line cut", signedFile.substr(0, signedFile.size() - 1), kUnsigned},
        {"magic line altered", WithByteFlipped(signedFile, signedFile.size() - 2), kUnsigned},
        {"first content byte altered", WithByteFlipped(signedFile, 0), kMismatch},
        {"middle content byte altered", WithByteFlipped(signedFile, FPayload.size() / 2), kMismatch},
        {"last content byte altered", WithByteFlipped(signedFile, FPayload.size() - 1), kMismatch},
        {"byte put in front", "M" + signedFile, kMismatch},
        {"signature moved to another file", "another program" + appended, kMismatch},
        {"signature value altered", WithByteFlipped(signedFile, derStart + derLength - 1), kMismatch},
        {"signature header altered", WithByteFlipped(signedFile, derStart), kDamaged},
        {"unknown digest algorithm", WithByteFlipped(signedFile, digestOid + sha256Oid.size() - 1),
         "the appended signature cannot be checked"},
        {"bytes after the signature",
         signedFile.substr(0, derStart + derLength) + "tail" + BigEndian32(derLength + 4) + std::string(kMagic),
         kDamaged},
        {"signature carrying its own copy",
         FPayload + attached + BigEndian32(static_cast<std::uint32_t>(attached.size())) + std::string(kMagic),
         kDamaged},
        {"zero length", WithLengthField(signedFile, 0), kDamaged},
        {"absurd length", WithLengthField(signedFile, 0xFFFFFFFF), kDamaged},
        {"length one past the start", WithLengthField(signedFile, available + 1), kDamaged},
        {"length over the whole file", WithLengthField(signedFile, available), kDamaged},
        {"length one short", WithLengthField(signedFile, derLength - 1), kDamaged},
        {"length one long", WithLengthField(signedFile, derLength + 1), kDamaged},
        {"signature cut in the middle",
         signedFile.substr(0, derStart + derLength / 2) + BigEndian32(derLength / 2) + std::string(kMagic), kDamaged},
        {"bare trailer", BigEndian32(0) + std::string(kMagic), kDamaged},
        {"length of one over nothing", BigEndian32(1) + std::string(kMagic), kDamaged},
        {"garbage instead of a signature", FPayload + garbage + BigEndian32(300) + std::string(kMagic), kDamaged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TSignatureCheck check = Check(c.Bytes);
        EXPECT_FALSE(check.Valid);
        // Prefixes only, because the reason OpenSSL adds can follow.
        EXPECT_THAT(check.Error, StartsWith(c.Error));
    }
}

TEST_F(CodeSignatureTest, AcceptsCodeSigningCertificatesOfEveryShape) {
    // A certificate without key usage is unrestricted in X.509 and passes. The extended usage is
    // treated more strictly: codeSigning must be listed, though others may stand beside it.
    const struct {
        const char* Name;
        TCertShape Shape;
    } cases[] = {
        {"code signing only", {}},
        {"code signing among other usages", {.ExtendedKeyUsage = "serverAuth,codeSigning,emailProtection"}},
        {"digital signature among other key usages", {.KeyUsage = "critical,digitalSignature,nonRepudiation"}},
        {"no key usage restriction", {.KeyUsage = nullptr}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The certificate is issued by the trusted root each time, so its shape is the one thing
        // that varies.
        const TSignatureCheck check = Check(Sign(FPayload, Issue(FRoot, c.Shape)));
        EXPECT_TRUE(check.Valid) << check.Error;
    }
}

TEST_F(CodeSignatureTest, RefusesSignersNotTrustedForCodeSigning) {
    // Same name as the trusted root but another key: trust must follow the key, not the name.
    const TPemPair impostorRoot = test::MakeCa("Zentik Test Root");
    // Its issuer is a trusted signer but no authority. That issuer is passed along as the chain,
    // so the refusal is not for want of finding it.
    const TPemPair subSigner = test::MakeCodeSigningCert(FSigner, "Signed by a signer");
    // Rows that fail on the chain or the dates expect the untrusted message, while those with a
    // good chain but the wrong purpose expect the other. A missing extended usage and the
    // catch-all anyExtendedKeyUsage both count as the wrong purpose. The root is refused for its
    // purpose too, although it is trusted as a root.
    const struct {
        const char* Name;
        TPemPair Signer;
        std::string Chain;
        std::string Error;
    } cases[] = {
        {"another CA with the same name", test::MakeCodeSigningCert(impostorRoot, "Zentik Setup Signer"), "",
         kUntrusted},
        {"issued by a code signing certificate", subSigner, FSigner.CertPem, kUntrusted},
        {"server certificate", test::MakeServerCert(FRoot, "setup.example", {"setup.example"}, {}), "",
         kNotCodeSigning},
        {"the root itself", FRoot, "", kNotCodeSigning},
        {"no extended key usage", Issue(FRoot, {.ExtendedKeyUsage = nullptr}), "", kNotCodeSigning},
        {"any extended key usage", Issue(FRoot, {.ExtendedKeyUsage = "anyExtendedKeyUsage"}), "", kNotCodeSigning},
        {"key usage without digital signature", Issue(FRoot, {.KeyUsage = "critical,keyEncipherment"}), "",
         kNotCodeSigning},
        {"expired certificate", Issue(FRoot, {.NotBeforeSeconds = -3 * kDay, .NotAfterSeconds = -kDay}), "",
         std::string(kUntrusted) + "certificate has expired"},
        {"certificate not valid yet", Issue(FRoot, {.NotBeforeSeconds = kDay, .NotAfterSeconds = 2 * kDay}), "",
         std::string(kUntrusted) + "certificate is not yet valid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TSignatureCheck check = Check(Sign(FPayload, c.Signer, c.Chain));
        EXPECT_FALSE(check.Valid);
        EXPECT_THAT(check.Error, StartsWith(c.Error));
    }
}

TEST_F(CodeSignatureTest, EmbeddedIntermediatesNeedOnlyTheRoot) {
    const TPemPair intermediate = MakeIntermediateCa(FRoot, "Zentik Test Intermediate");
    const TPemPair leaf = test::MakeCodeSigningCert(intermediate, "Zentik Setup Signer");
    // The intermediate may travel in the chain argument or behind the signer in the same PEM text,
    // and a repeated signer does no harm. Left out, the leaf names an issuer that nobody can
    // supply, since the verifier holds the root alone.
    const struct {
        const char* Name;
        std::string CertPem;
        std::string ChainPem;
        bool Valid;
    } cases[] = {
        {"intermediate as the chain", leaf.CertPem, intermediate.CertPem, true},
        {"intermediate after the signer", leaf.CertPem + intermediate.CertPem, "", true},
        {"signer repeated in the chain", leaf.CertPem, leaf.CertPem + intermediate.CertPem, true},
        {"intermediate left out", leaf.CertPem, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TSignatureCheck check = Check(SignCodeBytes(FPayload, c.CertPem, leaf.KeyPem, c.ChainPem));
        EXPECT_EQ(check.Valid, c.Valid) << check.Error;
        if (!c.Valid) {
            EXPECT_THAT(check.Error, StartsWith(std::string(kUntrusted) + "unable to get local issuer certificate"));
        }
    }
}

TEST_F(CodeSignatureTest, TrustsOnlyTheUpdateRootsNeverTheSystems) {
    const TPemPair otherRoot = test::MakeCa("Other");
    const TPemPair intermediate = MakeIntermediateCa(FRoot, "Zentik Test Intermediate");
    const TPemPair underIntermediate = test::MakeCodeSigningCert(intermediate, "Zentik Setup Signer");
    // The signature carries the intermediate with it, so the rows below differ only in what the
    // bundle trusts.
    const std::string underIntermediateFile =
        SignCodeBytes(FPayload, underIntermediate.CertPem + intermediate.CertPem, underIntermediate.KeyPem);
    const std::string signedFile = Sign(FPayload, FSigner);
    const std::string hashedFolder = HashedCaFolder(FSandbox, FRoot);
    const auto bundle = [this](const std::string& name, const std::string& text) {
        return test::WriteTextFile(FSandbox.File(name), text);
    };
    const std::string missing = FSandbox.File("missing.pem");
    const std::string empty = bundle("empty.pem", "");
    // Half of the PEM text under a proper closing line: it is recognised as a certificate but
    // cannot be decoded, unlike the empty file, which holds none.
    const std::string broken =
        bundle("broken.pem", FRoot.CertPem.substr(0, FRoot.CertPem.size() / 2) + "\n-----END CERTIFICATE-----\n");
    const std::string folder = FSandbox.File("folder.pem");
    // A folder where the bundle should be: it exists but cannot be read as a file, so it is
    // reported and not passed over as missing.
    std::filesystem::create_directories(folder);
    // A missing bundle leaves the built-in roots, so the signer is untrusted; one that exists but
    // cannot be used is an error of its own. In neither case do the variables TLS uses fill the
    // gap, even when they name the right root. A bundle may hold other certificates and even a
    // key, which is skipped. An intermediate alone does not suffice: the chain has to end at a
    // root.
    const struct {
        const char* Name;
        std::string File;
        std::string ProviderRoots;
        std::optional<std::string> CertFile; // the "system's" trust, as TLS reads it
        std::optional<std::string> CertDir;
        std::string Error; // empty: valid
    } cases[] = {
        {"root in the provider's bundle", signedFile, FRootFile, std::nullopt, std::nullopt, ""},
        {"root among others in the provider's bundle", signedFile,
         bundle("several.pem", otherRoot.CertPem + FSigner.KeyPem + FRoot.CertPem), std::nullopt, std::nullopt, ""},
        {"root and intermediate in the provider's bundle", underIntermediateFile,
         bundle("chain.pem", intermediate.CertPem + FRoot.CertPem), std::nullopt, std::nullopt, ""},
        {"only an intermediate in the provider's bundle", underIntermediateFile,
         bundle("intermediate.pem", intermediate.CertPem), std::nullopt, std::nullopt, kUntrusted},
        {"another root in the provider's bundle", signedFile, bundle("other.pem", otherRoot.CertPem), std::nullopt,
         std::nullopt, kUntrusted},
        {"no provider's bundle", signedFile, missing, std::nullopt, std::nullopt, kUntrusted},
        {"root in SSL_CERT_FILE", signedFile, missing, FRootFile, std::nullopt, kUntrusted},
        {"root in SSL_CERT_DIR", signedFile, missing, std::nullopt, hashedFolder, kUntrusted},
        {"root in SSL_CERT_FILE, another in the provider's bundle", signedFile, bundle("other.pem", otherRoot.CertPem),
         FRootFile, hashedFolder, kUntrusted},
        {"empty provider's bundle", signedFile, empty, FRootFile, std::nullopt,
         kBadRoots + empty + ": it holds no certificate"},
        {"broken provider's bundle", signedFile, broken, FRootFile, std::nullopt, kBadRoots + broken + ": "},
        {"folder in the provider's bundle's place", signedFile, folder, FRootFile, std::nullopt,
         kBadRoots + folder + ": " + std::strerror(EISDIR)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Overrides the fixture's bundle for this round only; this object and the two environment
        // settings are undone at the end of the loop body.
        TScopedProviderUpdateRoots providerRoots(c.ProviderRoots);
        test::TScopedEnv certFile("SSL_CERT_FILE", c.CertFile);
        test::TScopedEnv certDir("SSL_CERT_DIR", c.CertDir);
        const TSignatureCheck check = Check(c.File);
        // A row without an error text expects success, where the prefix comparison below would
        // hold for anything.
        EXPECT_EQ(check.Valid, c.Error.empty()) << check.Error;
        EXPECT_THAT(check.Error, StartsWith(c.Error));
    }
}

TEST_F(CodeSignatureTest, TheProvidersBundleIsLookedForBesideTheProgram) {
    TScopedProviderUpdateRoots defaultPlace("");
    // The fixture points the bundle into the sandbox, so the default place shows only under the
    // inner override above.
    EXPECT_EQ(ProviderUpdateRootsPath(), ExecutableFolder() + "/update-ca.pem");
}

// A bundle that another user could have put beside the programs, or could change, holding the very root that signed
// the file: it counts for nothing, as if absent, and the refusal names it. The same root in the user's own bundle
// makes the file valid.
TEST_F(CodeSignatureTest, ABundleAnotherUserCouldPlantOrChangeIsIgnored) {
    const std::string signedFile = Sign(FPayload, FSigner);
    // The mode is set after creation because the umask would take the shared folder's write bits
    // away.
    const auto folder = [this](const std::string& name, mode_t mode) {
        const std::string path = FSandbox.File(name);
        std::filesystem::create_directory(path);
        ::chmod(path.c_str(), mode);
        return path;
    };
    const auto bundle = [this](const std::string& path, mode_t mode) {
        test::WriteTextFile(path, FRoot.CertPem);
        ::chmod(path.c_str(), mode);
        return path;
    };
    const std::string own = folder("own", 0755);
    const std::string shared = folder("shared", 0777);
    const std::string link = own + "/link.pem";
    // The target is a good bundle in a good folder, so the link itself is the one possible ground
    // for refusing it.
    std::filesystem::create_symlink(bundle(own + "/target.pem", 0644), link);
    struct TCase {
        std::string Name;
        std::string ProviderRoots;
        std::string Why; // empty: the bundle counts and the file is valid
    };
    // The bundles hold the same root, so the file's validity depends on their owner, mode and
    // place alone. 0664 has the group's write bit 0020 and 0646 the others' bit 0002; the shared
    // folder has both although its bundle is 0644.
    std::vector<TCase> cases = {
        {"own bundle in an own folder", bundle(own + "/update-ca.pem", 0644), ""},
        {"a link to a good bundle", link, "it is a symbolic link"},
        {"its group may write it", bundle(own + "/group.pem", 0664), "other users may write it (mode 0664)"},
        {"others may write it", bundle(own + "/others.pem", 0646), "other users may write it (mode 0646)"},
        {"others may write its folder", bundle(shared + "/update-ca.pem", 0644),
         "other users may write its folder " + shared + " (mode 0777)"},
    };
    // The bundle is written in any case, but its row is added only if it could really be handed
    // over, which takes root.
    if (const std::string theirs = bundle(own + "/theirs.pem", 0644);
        ::geteuid() == 0 && ::chown(theirs.c_str(), 65534, 65534) == 0) {
        cases.push_back({"another user's bundle", theirs, "it belongs to another user (uid 65534)"});
    }
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TScopedProviderUpdateRoots providerRoots(c.ProviderRoots);
        const TSignatureCheck check = Check(signedFile);
        EXPECT_EQ(check.Valid, c.Why.empty()) << check.Error;
        if (!c.Why.empty()) {
            // With the bundle ignored the signer is merely untrusted; the note about the bundle
            // comes later in the same message, which is why it is looked for as a substring.
            EXPECT_THAT(check.Error, StartsWith(kUntrusted));
            EXPECT_THAT(check.Error, HasSubstr("the update roots in " + c.ProviderRoots + " are ignored: " + c.Why));
        }
    }
}

TEST_F(CodeSignatureTest, BuiltInRootsTrustTheBuildsSigner) {
    // The build's own signer is the demo's unless the build names other update roots.
    if (std::string_view(ZENTIK_UPDATE_CA) != std::string_view(ZENTIK_DEMO_PKI "/ca.pem")) {
        GTEST_SKIP() << "built with the update roots of " << ZENTIK_UPDATE_CA;
    }
    // Takes the fixture's bundle away, so a valid result can only come from the roots compiled in.
    TScopedProviderUpdateRoots noProviderRoots(FSandbox.File("missing.pem"));
    const std::string cert = test::ReadFile(ZENTIK_DEMO_PKI "/signer.pem");
    const std::string key = test::ReadFile(ZENTIK_DEMO_PKI "/signer.key");
    ASSERT_FALSE(cert.empty() || key.empty()) << "no demo signer in " << ZENTIK_DEMO_PKI;
    const TSignatureCheck check = Check(SignCodeBytes(FPayload, cert, key));
    EXPECT_TRUE(check.Valid) << check.Error;
    // The counterpart: the same setting has to refuse a signer that the fixture's bundle would
    // accept.
    EXPECT_FALSE(Check(Sign(FPayload, FSigner)).Valid) << "the test's root is in the provider's bundle only";
}

TEST_F(CodeSignatureTest, MissingFileIsReported) {
    const std::string path = FSandbox.File("nowhere.exe");
    // Called directly, as the fixture's Check writes the file before verifying it.
    const TSignatureCheck check = VerifyCodeSignature(path);
    EXPECT_FALSE(check.Valid);
    EXPECT_THAT(check.Error, StartsWith("cannot read " + path));
}

// --- The setup program's check ----------------------------------------------------------------------------------

// A setup program handed to the updater, what the updater runs and was told, and what the check must say.
struct TSetupCase {
    // One row serves both the library call and the command-line tool, so it holds plain inputs and
    // the texts expected from either. An empty announcement means that none was made.
    const char* Name;
    std::string File;
    std::string Running;
    std::string Announced;
    std::string Error;   // empty: installed
    std::string Version; // what the check reports as signed: nothing unless the signature holds
};

// Adds a misleading environment to the base fixture: the provider's root stays in force, while the
// variables TLS reads name a different one throughout these tests.
class SetupProgramTest : public CodeSignatureTest {
protected:
    // A root the "system" trusts (SSL_CERT_FILE, SSL_CERT_DIR, as TLS reads them), which the program does not.
    TPemPair FSystemRoot = test::MakeCa("Commercial Code Signing Root");
    test::TScopedEnv FCertFile{"SSL_CERT_FILE", test::WriteTextFile(FSandbox.File("system.pem"), FSystemRoot.CertPem)};
    // Both variables lead to the same root, once as a file and once as a folder looked up by hash,
    // so a verifier consulting either would wrongly accept its signer.
    test::TScopedEnv FCertDir{"SSL_CERT_DIR", HashedCaFolder(FSandbox, FSystemRoot)};

    // Every way a setup program is refused, each with its reason.
    std::vector<TSetupCase> Attacks() {
        const std::string good = Sign(SetupProgram("1.0.0.2"), FSigner);
        // The first occurrence is the one in the version line, which stands ahead of the archive.
        const std::size_t versionAt = good.find("1.0.0.2");
        std::string versionAltered = good;
        // The new text has the same 7 characters, so the trailer and its length stay right and
        // only the signed content differs.
        versionAltered.replace(versionAt, 7, "1.0.0.3");
        // The added space moves the tag away from the start of its line; nothing else changes.
        const std::string notAtLineStart = "#!/bin/sh\n " + SetupProgram("1.0.0.2").substr(10);
        const auto notNewer = [](const char* version, const char* running) {
            return std::string("the signed version ") + version + " is not newer than the running " + running;
        };
        return {
            {"unsigned", SetupProgram("1.0.0.2"), "1.0.0.1", "1.0.0.2", kUnsigned, ""},
            {"tampered archive", WithByteFlipped(good, good.find("__ZENTIK_ARCHIVE_BELOW__") + 100), "1.0.0.1",
             "1.0.0.2", kMismatch, ""},
            {"version line altered after signing", versionAltered, "1.0.0.1", "1.0.0.3", kMismatch, ""},
            {"signed under a root the system trusts",
             Sign(SetupProgram("1.0.0.2"), test::MakeCodeSigningCert(FSystemRoot, "Anyone")), "1.0.0.1", "1.0.0.2",
             kUntrusted, ""},
            {"expired signer",
             Sign(SetupProgram("1.0.0.2"), Issue(FRoot, {.NotBeforeSeconds = -3 * kDay, .NotAfterSeconds = -kDay})),
             "1.0.0.1", "1.0.0.2", std::string(kUntrusted) + "certificate has expired", ""},
            {"signer not for code signing",
             Sign(SetupProgram("1.0.0.2"), test::MakeServerCert(FRoot, "setup.example", {"setup.example"}, {})),
             "1.0.0.1", "1.0.0.2", kNotCodeSigning, ""},
            {"older signed version", Sign(SetupProgram("1.0.0.0"), FSigner), "1.0.0.1", "",
             notNewer("1.0.0.0", "1.0.0.1"), "1.0.0.0"},
            {"older signed version, by number", Sign(SetupProgram("0.5.9.0"), FSigner), "0.5.10.0", "",
             notNewer("0.5.9.0", "0.5.10.0"), "0.5.9.0"},
            {"older signed version, announced as it is", Sign(SetupProgram("1.0.0.0"), FSigner), "1.0.0.1", "1.0.0.0",
             notNewer("1.0.0.0", "1.0.0.1"), "1.0.0.0"},
            {"the running version again", good, "1.0.0.2", "1.0.0.2", notNewer("1.0.0.2", "1.0.0.2"), "1.0.0.2"},
            {"signed version other than the announced", good, "1.0.0.1", "1.0.0.3",
             "the signed version 1.0.0.2 differs from the announced 1.0.0.3", "1.0.0.2"},
            {"announcement that is no version", good, "1.0.0.1", "1.0.0.2 beta",
             "the signed version 1.0.0.2 differs from the announced 1.0.0.2 beta", "1.0.0.2"},
            {"no version line", Sign(FPayload, FSigner), "1.0.0.1", "1.0.0.2", kNoVersion, ""},
            {"empty version line", Sign(SetupProgram(""), FSigner), "1.0.0.1", "", kNoVersion, ""},
            {"version line out of reach", Sign(SetupProgramWithVersionAt(kVersionLineReach, "1.0.0.2"), FSigner),
             "1.0.0.1", "1.0.0.2", kNoVersion, ""},
            {"version line not at a line's start", Sign(notAtLineStart, FSigner), "1.0.0.1", "1.0.0.2", kNoVersion, ""},
            {"version that is no number", Sign(SetupProgram("1.0.0.2a"), FSigner), "1.0.0.1", "",
             "the signed version \"1.0.0.2a\" is not a version number", "1.0.0.2a"},
        };
    }
};

TEST_F(SetupProgramTest, RefusesEveryAttackWithItsReason) {
    for (const TSetupCase& c : Attacks()) {
        SCOPED_TRACE(c.Name);
        // Nothing is written to disk here: the setup program is checked as bytes in memory.
        const TSignatureCheck check = VerifySetupProgram(c.File, c.Running, c.Announced);
        EXPECT_FALSE(check.Valid);
        EXPECT_THAT(check.Error, StartsWith(c.Error));
        // Looked at even after a refusal, since a version reported for an unsigned or altered file
        // would pass for a signed one.
        EXPECT_EQ(check.Version, c.Version);
    }
}

TEST_F(SetupProgramTest, InstallsANewerSignedVersion) {
    // The last offset that still counts, 4095; the refused row among the attacks lies one byte
    // further.
    const std::string atReachsEnd = SetupProgramWithVersionAt(kVersionLineReach - 1, "1.0.0.2");
    const std::string twoLines = "#!/bin/sh\n" + std::string(kVersionTag) + "1.0.0.2\n" + SetupProgram("0.0.0.1");
    const TSetupCase cases[] = {
        {"announced", Sign(SetupProgram("1.0.0.2"), FSigner), "1.0.0.1", "1.0.0.2", "", "1.0.0.2"},
        {"nothing announced", Sign(SetupProgram("1.0.0.2"), FSigner), "1.0.0.1", "", "", "1.0.0.2"},
        {"newer by number", Sign(SetupProgram("0.5.10.0"), FSigner), "0.5.9.0", "0.5.10.0", "", "0.5.10.0"},
        {"announced with a part left out", Sign(SetupProgram("1.1.0.0"), FSigner), "1.0.0.1", "1.1", "", "1.1.0.0"},
        {"no version of its own", Sign(SetupProgram("0.0.0.1"), FSigner), "0.0.0.0", "0.0.0.1", "", "0.0.0.1"},
        {"version line at the end of the reach", Sign(atReachsEnd, FSigner), "1.0.0.1", "1.0.0.2", "", "1.0.0.2"},
        {"the first version line counts", Sign(twoLines, FSigner), "1.0.0.1", "1.0.0.2", "", "1.0.0.2"},
    };
    for (const TSetupCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TSignatureCheck check = VerifySetupProgram(c.File, c.Running, c.Announced);
        EXPECT_TRUE(check.Valid) << check.Error;
        EXPECT_THAT(check.Error, IsEmpty());
        EXPECT_EQ(check.Version, c.Version);
        // The plain signature check reads the same version.
        EXPECT_EQ(Check(c.File).Version, c.Version);
    }
}

// --- Signing ------------------------------------------------------------------------------------------------------

TEST_F(CodeSignatureTest, SigningRefusesUnusableCertificatesAndKeys) {
    // Issued by the same root, so its key is a perfectly good one that merely belongs to another
    // certificate.
    const TPemPair other = test::MakeCodeSigningCert(FRoot, "Someone else");
    // Proper first and last lines around a body that is not base64. This is a broken certificate,
    // reported differently from text that contains none.
    const std::string brokenPem = "-----BEGIN CERTIFICATE-----\nnot base64 at all!\n-----END CERTIFICATE-----\n";
    // Each row spoils one argument and keeps the others good, so the message has to name the right
    // one. An empty chain is allowed, but text without any certificate in it is an error.
    const struct {
        const char* Name;
        std::string CertPem;
        std::string KeyPem;
        std::string ChainPem;
        const char* Error;
    } cases[] = {
        {"key of another certificate", FSigner.CertPem, other.KeyPem, "", "does not belong to the certificate"},
        {"no certificate", "", FSigner.KeyPem, "", "holds no certificate"},
        {"broken certificate", brokenPem, FSigner.KeyPem, "", "the certificate is not valid PEM"},
        {"no key", FSigner.CertPem, "", "", "the private key cannot be read"},
        {"encrypted key", FSigner.CertPem, EncryptedKeyPem(FSigner.KeyPem, "secret"), "",
         "the private key cannot be read"},
        {"chain without certificates", FSigner.CertPem, FSigner.KeyPem, "just text", "chain PEM holds no certificate"},
        {"broken chain", FSigner.CertPem, FSigner.KeyPem, brokenPem, "the certificate chain is not valid PEM"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        try {
            SignCodeBytes(FPayload, c.CertPem, c.KeyPem, c.ChainPem);
            // Reached only when signing did not throw. It records the failure and lets the
            // remaining rows run.
            ADD_FAILURE() << "signed anyway";
        } catch (const std::runtime_error& e) {
            EXPECT_THAT(e.what(), StartsWith("cannot sign: "));
            EXPECT_THAT(e.what(), HasSubstr(c.Error));
        }
    }
}

// --- The sign-setup tool -------------------------------------------------------------------------------------------

struct TRunResult {
    // Stays -1 when the tool could not be started, a value no finished process gives.
    int ExitCode = -1;
    std::string Out;
    std::string Err;
};

// The tool runs as a program of its own: the test's root reaches it as --update-ca, and SSL_CERT_FILE names another.
class SignSetupToolTest : public SetupProgramTest {
protected:
    // The tool takes paths, so the fixture's PEM texts and setup program are put into the sandbox
    // as files before each test.
    std::string FCertPath = test::WriteTextFile(FSandbox.File("signer.pem"), FSigner.CertPem);
    std::string FKeyPath = test::WriteTextFile(FSandbox.File("signer.key"), FSigner.KeyPem);
    std::string FSetup = SetupProgram("1.0.0.2");
    std::string FInput = test::WriteTextFile(FSandbox.File("setup.exe"), FSetup);

    // Runs the tool with the test's environment; its output goes through files, so nothing can block.
    TRunResult Run(const std::vector<std::string>& arguments) {
        const std::string outPath = FSandbox.File("tool.out");
        const std::string errPath = FSandbox.File("tool.err");
        // The strings own the text that argv points into, so this vector must be complete before
        // the first pointer is taken and must live until the tool has been started.
        std::vector<std::string> words{SIGN_SETUP_PATH};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        // The tool finds the end of its arguments by this null pointer.
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // A tool that tried to read its input would get end of file at once instead of waiting at
        // the terminal.
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        // Truncated on each run, so what is read back belongs to this run alone.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = -1;
        // The current environment is passed on, and with it the certificate variables set by the
        // fixture. The function returns an error number and leaves errno out of it, hence the
        // comparison with 0.
        const int spawned = posix_spawn(&pid, SIGN_SETUP_PATH, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        TRunResult result;
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start " << SIGN_SETUP_PATH;
            return result;
        }
        int status = 0;
        // A signal may interrupt the wait before the tool has ended; the wait is then simply
        // repeated.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // A tool killed by a signal gets 128 plus its number, as in a shell: a segmentation fault,
        // signal 11, gives 139 and cannot be mistaken for a refusal with 1.
        result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        result.Out = test::ReadFile(outPath);
        result.Err = test::ReadFile(errPath);
        return result;
    }

    TRunResult SignWith(const std::string& certPath, const std::string& keyPath, const std::string& input,
                        const std::string& output) {
        return Run({"--cert", certPath, "--key", keyPath, input, output});
    }

    // The override inside the test process does not reach a separate program, so the root is
    // handed over on the command line.
    TRunResult Verify(const std::string& path) { return Run({"--verify", path, "--update-ca", FRootFile}); }
};

TEST_F(SignSetupToolTest, SignsIntoAnotherFileAndVerifiesIt) {
    // An uncommon mode, so that finding it on the output shows it was taken from the input and is
    // not some default.
    ASSERT_EQ(::chmod(FInput.c_str(), 0750), 0);
    const std::string output = FSandbox.File("out/setup-signed.exe");

    const TRunResult signing = SignWith(FCertPath, FKeyPath, FInput, output);
    ASSERT_EQ(signing.ExitCode, 0) << signing.Err;
    EXPECT_THAT(signing.Err, IsEmpty());

    const std::string signedFile = test::ReadFile(output);
    // The tool's output is checked by the library as well, so the tool's own word is not the only
    // evidence.
    const TSignatureCheck check = Check(signedFile);
    EXPECT_TRUE(check.Valid) << check.Error;
    ASSERT_TRUE(UnsignedPart(signedFile).has_value());
    EXPECT_EQ(*UnsignedPart(signedFile), FSetup);
    EXPECT_EQ(test::ReadFile(FInput), FSetup) << "the input must stay as it was";
    struct stat status {};
    ASSERT_EQ(::stat(output.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0750u);

    const TRunResult verifying = Verify(output);
    EXPECT_EQ(verifying.ExitCode, 0) << verifying.Err;
    // The whole output is compared, including the newline, so scripts can rely on it.
    EXPECT_EQ(verifying.Out, "valid, version 1.0.0.2\n");
}

TEST_F(SignSetupToolTest, ResigningInPlaceReplacesTheSignature) {
    // Issued by the trusted root but for a server: its chain is good and only its purpose is
    // wrong, which makes its signature easy to tell from the first one.
    const TPemPair server = test::MakeServerCert(FRoot, "setup.example", {"setup.example"}, {});
    const std::string serverCert = test::WriteTextFile(FSandbox.File("server.pem"), server.CertPem);
    const std::string serverKey = test::WriteTextFile(FSandbox.File("server.key"), server.KeyPem);

    // Input and output are the same path, so the signed file replaces the plain one.
    ASSERT_EQ(SignWith(FCertPath, FKeyPath, FInput, FInput).ExitCode, 0);
    // Signed again by a certificate that is not for code signing: if the first signature stayed, it would still pass.
    const TRunResult wrongSigner = SignWith(serverCert, serverKey, FInput, FInput);
    // Signing succeeds here because it does not judge what the certificate is for; that is left to
    // verification, which refuses the file next.
    ASSERT_EQ(wrongSigner.ExitCode, 0) << wrongSigner.Err;
    const TRunResult refused = Verify(FInput);
    EXPECT_EQ(refused.ExitCode, 1);
    EXPECT_THAT(refused.Err, HasSubstr(kNotCodeSigning));

    const TRunResult rightSigner = SignWith(FCertPath, FKeyPath, FInput, FInput);
    ASSERT_EQ(rightSigner.ExitCode, 0) << rightSigner.Err;
    const std::string signedFile = test::ReadFile(FInput);
    EXPECT_TRUE(Check(signedFile).Valid);
    const std::optional<std::string_view> original = UnsignedPart(signedFile);
    ASSERT_TRUE(original.has_value());
    EXPECT_EQ(*original, FSetup);
    // After one signature is taken off no second trailer may be left, although the file has been
    // signed three times.
    EXPECT_EQ(UnsignedPart(*original), std::nullopt) << "signed twice";
}

TEST_F(SignSetupToolTest, VerifyExplainsARefusal) {
    const std::string signedFile = Sign(FSetup, FSigner);
    const std::string good = test::WriteTextFile(FSandbox.File("good.exe"), signedFile);
    // Byte 100 lies in the content, well before the signature, so the result is a mismatch and not
    // damage.
    const std::string tampered = test::WriteTextFile(FSandbox.File("tampered.exe"), WithByteFlipped(signedFile, 100));
    const std::string missing = FSandbox.File("missing.exe");
    const std::string writable = test::WriteTextFile(FSandbox.File("writable.pem"), FRoot.CertPem);
    // Bits 0020 and 0002 are both set in 0666, so the bundle is ignored although it holds the
    // right root.
    ASSERT_EQ(::chmod(writable.c_str(), 0666), 0);
    // These are commands in proper form whose answer is no, so they exit with 1, and the reason
    // goes to the error output while the normal output stays empty. A missing bundle gives no
    // error of its own; it leaves the built-in roots, as if the option had not been given.
    const struct {
        const char* Name;
        std::vector<std::string> Arguments;
        std::string Error;
    } cases[] = {
        {"unsigned file", {"--verify", FInput, "--update-ca", FRootFile}, kUnsigned},
        {"tampered file", {"--verify", tampered, "--update-ca", FRootFile}, kMismatch},
        {"missing file", {"--verify", missing, "--update-ca", FRootFile}, "cannot read " + missing},
        {"without --update-ca, only the built-in roots", {"--verify", good}, kUntrusted},
        {"version not newer",
         {"--verify", good, "--update-ca", FRootFile, "--running", "1.0.0.2"},
         "the signed version 1.0.0.2 is not newer than the running 1.0.0.2"},
        {"version not announced",
         {"--verify", good, "--update-ca", FRootFile, "--announced", "1.0.0.10"},
         "the signed version 1.0.0.2 differs from the announced 1.0.0.10"},
        {"missing provider's bundle", {"--verify", good, "--update-ca", FSandbox.File("none.pem")}, kUntrusted},
        {"provider's bundle that others may write",
         {"--verify", good, "--update-ca", writable},
         "the update roots in " + writable + " are ignored: other users may write it (mode 0666)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TRunResult result = Run(c.Arguments);
        EXPECT_EQ(result.ExitCode, 1);
        EXPECT_THAT(result.Out, IsEmpty());
        EXPECT_THAT(result.Err, HasSubstr(c.Error));
    }
}

TEST_F(SignSetupToolTest, VerifyMakesTheUpdatersCheck) {
    // The same rows that the library call has to refuse, so the tool cannot be more lenient than
    // the updater without failing here.
    std::vector<TSetupCase> cases = Attacks();
    cases.push_back({"good", Sign(FSetup, FSigner), "1.0.0.1", "1.0.0.2", "", "1.0.0.2"});
    cases.push_back({"good, nothing announced", Sign(FSetup, FSigner), "1.0.0.1", "", "", "1.0.0.2"});
    for (const TSetupCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = test::WriteTextFile(FSandbox.File("candidate"), c.File);
        std::vector<std::string> arguments{"--verify", path, "--update-ca", FRootFile, "--running", c.Running};
        // Without an announcement the option is left out altogether and not passed with an empty
        // value.
        if (!c.Announced.empty()) {
            arguments.insert(arguments.end(), {"--announced", c.Announced});
        }
        const TRunResult result = Run(arguments);
        // The same inputs go to the library in this process, where the fixture's override stands
        // in for the --update-ca option.
        const TSignatureCheck updater = VerifySetupProgram(c.File, c.Running, c.Announced);
        if (c.Error.empty()) {
            EXPECT_EQ(result.ExitCode, 0) << result.Err;
            EXPECT_EQ(result.Out, "valid, version " + c.Version + "\n");
        } else {
            EXPECT_EQ(result.ExitCode, 1);
            EXPECT_THAT(result.Out, IsEmpty());
            EXPECT_THAT(result.Err, HasSubstr(c.Error));
            // Apart from the tool's name and the path, the message must equal the library's
            // exactly, so the two cannot drift apart in their reasons.
            EXPECT_EQ(result.Err, "sign-setup: " + path + ": " + updater.Error + "\n");
        }
    }
}

TEST_F(SignSetupToolTest, RefusesBadCommandLines) {
    const TPemPair other = test::MakeCodeSigningCert(FRoot, "Someone else");
    const std::string otherKey = test::WriteTextFile(FSandbox.File("other.key"), other.KeyPem);
    // No row may create this file; its absence is checked after each one.
    const std::string output = FSandbox.File("never.exe");
    const std::string usage = "Usage: sign-setup";
    // A command line that makes no sense exits with 64 and the usage text; one in proper form
    // whose files are no good exits with 1 and the reason. The modes do not mix: --verify takes
    // one file and no signing options, and --running is refused while signing.
    const struct {
        const char* Name;
        std::vector<std::string> Arguments;
        int ExitCode;
        std::string Error;
    } cases[] = {
        {"nothing", {}, 64, usage},
        {"no output", {"--cert", FCertPath, "--key", FKeyPath, FInput}, 64, usage},
        {"extra file", {"--cert", FCertPath, "--key", FKeyPath, FInput, output, output}, 64, usage},
        {"no key", {"--cert", FCertPath, FInput, output}, 64, usage},
        {"no certificate", {"--key", FKeyPath, FInput, output}, 64, usage},
        {"option without its file", {"--key", FKeyPath, FInput, output, "--cert"}, 64, usage},
        {"unknown option", {"--cert", FCertPath, "--key", FKeyPath, "--force", FInput, output}, 64, usage},
        {"verify without a file", {"--verify"}, 64, usage},
        {"verify with two files", {"--verify", FInput, output}, 64, usage},
        {"verify while signing", {"--verify", FInput, "--cert", FCertPath}, 64, usage},
        {"running version without its value", {"--verify", FInput, "--running"}, 64, usage},
        {"update roots without their file", {"--verify", FInput, "--update-ca"}, 64, usage},
        {"running version while signing",
         {"--cert", FCertPath, "--key", FKeyPath, "--running", "1.0.0.0", FInput, output},
         64,
         usage},
        {"key of another certificate",
         {"--cert", FCertPath, "--key", otherKey, FInput, output},
         1,
         "does not belong to the certificate"},
        {"missing input",
         {"--cert", FCertPath, "--key", FKeyPath, FSandbox.File("none.exe"), output},
         1,
         "cannot read " + FSandbox.File("none.exe")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TRunResult result = Run(c.Arguments);
        EXPECT_EQ(result.ExitCode, c.ExitCode);
        EXPECT_THAT(result.Err, HasSubstr(c.Error));
        // The name is shared by the rows, so a file left by one row would make the later ones fail
        // too; the first failure is the one to look at.
        EXPECT_FALSE(std::filesystem::exists(output));
    }
}

} // namespace
} // namespace zentik
