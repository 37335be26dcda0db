// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestPki.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <memory>
#include <stdexcept>

namespace zentik::test {
namespace {

// Builds short-lived X.509 certificates and EC keys with OpenSSL and hands them out as PEM text. A
// CA signs itself, while a leaf starts from the CA's PEM pair, which is parsed again and checked
// for a matching key before use. Both then take the same path: a new key, the basic fields, the
// extensions, the signature as the last change, and the conversion to PEM. No state is kept
// between calls, so the PEM pair is the only link from a CA to its leaves. A failed OpenSSL call
// becomes a std::runtime_error, and the unique_ptr aliases free what was built so far.
template <auto FreeFn> struct TFreeWith {
    template <typename T> void operator()(T* ptr) const noexcept { FreeFn(ptr); }
};

using TBioPtr = std::unique_ptr<BIO, TFreeWith<&BIO_free_all>>;
using TBignumPtr = std::unique_ptr<BIGNUM, TFreeWith<&BN_free>>;
using TKeyPtr = std::unique_ptr<EVP_PKEY, TFreeWith<&EVP_PKEY_free>>;
using TX509Ptr = std::unique_ptr<X509, TFreeWith<&X509_free>>;
using TExtensionPtr = std::unique_ptr<X509_EXTENSION, TFreeWith<&X509_EXTENSION_free>>;

constexpr long kBackdateSeconds = 60L * 60; // tolerate clock skew between the test and whatever verifies
constexpr long kCaLifetimeSeconds = 7L * 24 * 60 * 60;
constexpr long kLeafLifetimeSeconds = 24L * 60 * 60;
constexpr int kSerialBits = 127; // stays positive and below the 20-octet limit once DER-encoded

enum class TLeafKind { Server, CodeSigning };

// Drains the whole OpenSSL error queue so the message shows the root cause, not just the last symptom.
[[noreturn]] void ThrowOpenSsl(const std::string& what) {
    std::string message = "TestPki: " + what + " failed";
    // ERR_get_error removes the oldest entry at each call, so the loop ends with an empty queue
    // and a later failure does not report these errors again. With nothing queued the message
    // simply ends in "failed".
    for (unsigned long code = ERR_get_error(); code != 0; code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof(buffer));
        message += ": ";
        message += buffer;
    }
    throw std::runtime_error(message);
}

// Takes the outcome as a bool because OpenSSL calls signal success differently: some return 1,
// some a non-null pointer, X509_sign a positive size. Each caller turns its own convention into
// `ok`.
void Check(bool ok, const std::string& what) {
    if (!ok) {
        ThrowOpenSsl(what);
    }
}

TKeyPtr MakeEcKey() {
    TKeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    Check(key != nullptr, "EC P-256 key generation");
    return key;
}

TBioPtr NewMemoryBio() {
    TBioPtr bio(BIO_new(BIO_s_mem()));
    Check(bio != nullptr, "BIO_new");
    return bio;
}

std::string BioContents(BIO* bio) {
    char* data = nullptr;
    // The pointer leads into the BIO's own memory, so the bytes must be copied into the string
    // while the BIO is still alive.
    const long size = BIO_get_mem_data(bio, &data);
    Check(size >= 0 && (size == 0 || data != nullptr), "BIO_get_mem_data");
    return std::string(data, static_cast<std::size_t>(size));
}

std::string ToPem(X509* cert) {
    TBioPtr bio = NewMemoryBio();
    Check(PEM_write_bio_X509(bio.get(), cert) == 1, "PEM_write_bio_X509");
    return BioContents(bio.get());
}

std::string ToPem(EVP_PKEY* key) {
    TBioPtr bio = NewMemoryBio();
    // The null cipher is what leaves the key unencrypted; KeyFromPem relies on that, as it passes
    // no passphrase.
    Check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "PEM_write_bio_PrivateKey");
    return BioContents(bio.get());
}

// The BIO reads straight from the string's buffer without copying it, so `pem` must stay alive and
// unchanged for as long as the BIO is used.
TBioPtr ReadOnlyBio(const std::string& pem) {
    TBioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    Check(bio != nullptr, "BIO_new_mem_buf");
    return bio;
}

TX509Ptr CertFromPem(const std::string& pem) {
    TBioPtr bio = ReadOnlyBio(pem);
    TX509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    Check(cert != nullptr, "parsing CA certificate PEM");
    return cert;
}

TKeyPtr KeyFromPem(const std::string& pem) {
    TBioPtr bio = ReadOnlyBio(pem);
    TKeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    Check(key != nullptr, "parsing CA private key PEM");
    return key;
}

// Fills in everything except extensions: version, random serial, validity window (from now + `fromSeconds` to
// now + `lifetimeSeconds`), subject, issuer and public key.
TX509Ptr NewCertificate(const std::string& commonName, X509_NAME* issuerName, EVP_PKEY* subjectKey,
                        long lifetimeSeconds, long fromSeconds = -kBackdateSeconds) {
    TX509Ptr cert(X509_new());
    Check(cert != nullptr, "X509_new");
    Check(X509_set_version(cert.get(), X509_VERSION_3) == 1, "X509_set_version");

    TBignumPtr serial(BN_new());
    Check(serial != nullptr, "BN_new");
    // The top bit is forced to one, so the serial is never zero and lies between 2^126 and 2^127 -
    // 1: always 16 octets, with the sign bit clear.
    Check(BN_rand(serial.get(), kSerialBits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY) == 1, "BN_rand");
    Check(BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) != nullptr, "setting the serial number");

    // Both offsets count from now, not from each other. A default leaf runs from -3600 to +86400
    // seconds, a window of 25 hours.
    Check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), fromSeconds) != nullptr, "setting notBefore");
    Check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), lifetimeSeconds) != nullptr, "setting notAfter");

    // This points at the name inside the certificate, so adding the CN below sets the subject
    // directly. The certificate keeps ownership and the pointer must not be freed.
    X509_NAME* subjectName = X509_get_subject_name(cert.get());
    const auto* cn = reinterpret_cast<const unsigned char*>(commonName.c_str());
    Check(X509_NAME_add_entry_by_txt(subjectName, "CN", MBSTRING_UTF8, cn, -1, -1, 0) == 1, "setting subject CN");
    // A null issuer means self-signed: the issuer is the subject just built.
    Check(X509_set_issuer_name(cert.get(), issuerName != nullptr ? issuerName : subjectName) == 1,
          "X509_set_issuer_name");
    // The certificate takes its own reference to the key, so the caller still owns `subjectKey`
    // and can write it out as PEM later.
    Check(X509_set_pubkey(cert.get(), subjectKey) == 1, "X509_set_pubkey");
    return cert;
}

// Extensions are added in order, so the subject key identifier must come before an authority key identifier that
// refers to it (the self-signed CA case).
void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    // The context tells OpenSSL where computed values come from: "hash" is taken from the public
    // key of `cert`, "keyid:always" from the subject key identifier of `issuer`. The public key
    // must therefore be set before this is called.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    TExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
    Check(extension != nullptr, std::string("building extension ") + OBJ_nid2sn(nid) + "=" + value);
    // X509_add_ext stores a copy, so `extension` is still ours to free; -1 appends it at the end.
    Check(X509_add_ext(cert, extension.get(), -1) == 1, std::string("adding extension ") + OBJ_nid2sn(nid));
}

// Must come after the last change to the certificate, since the signature covers all the fields
// and extensions. X509_sign returns the signature's size, hence the test for more than 0.
void Sign(X509* cert, EVP_PKEY* issuerKey) {
    Check(X509_sign(cert, issuerKey, EVP_sha256()) > 0, "X509_sign");
}

// The extension value is parsed by OpenSSL's config syntax, where a comma starts the next entry.
std::string SubjectAltNames(const std::vector<std::string>& dnsNames, const std::vector<std::string>& ipAddresses) {
    std::string result;
    auto append = [&result](const char* prefix, const std::string& name) {
        if (name.empty() || name.find_first_of(", \t\r\n") != std::string::npos) {
            throw std::invalid_argument("TestPki: unusable subjectAltName entry '" + name + "'");
        }
        if (!result.empty()) {
            result += ',';
        }
        result += prefix;
        result += name;
    };
    for (const std::string& name : dnsNames) {
        append("DNS:", name);
    }
    for (const std::string& address : ipAddresses) {
        append("IP:", address);
    }
    if (result.empty()) {
        throw std::invalid_argument("TestPki: a server certificate needs at least one DNS name or IP address");
    }
    return result;
}

TPemPair MakeLeaf(const TPemPair& ca, const std::string& commonName, TLeafKind kind, const std::string& altNames,
                  long lifetimeSeconds = kLeafLifetimeSeconds, long fromSeconds = -kBackdateSeconds) {
    TX509Ptr caCert = CertFromPem(ca.CertPem);
    TKeyPtr caKey = KeyFromPem(ca.KeyPem);
    // Without this check a mixed-up pair would still yield a leaf, but one whose signature does
    // not verify against the issuer it names.
    Check(X509_check_private_key(caCert.get(), caKey.get()) == 1, "matching the CA key to the CA certificate");

    TKeyPtr key = MakeEcKey();
    TX509Ptr cert =
        NewCertificate(commonName, X509_get_subject_name(caCert.get()), key.get(), lifetimeSeconds, fromSeconds);
    AddExtension(cert.get(), caCert.get(), NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert.get(), caCert.get(), NID_key_usage, "critical,digitalSignature");
    AddExtension(cert.get(), caCert.get(), NID_ext_key_usage, kind == TLeafKind::Server ? "serverAuth" : "codeSigning");
    AddExtension(cert.get(), caCert.get(), NID_subject_key_identifier, "hash");
    // "always" makes this fail if the CA certificate has no subject key identifier to copy; MakeCa
    // adds one.
    AddExtension(cert.get(), caCert.get(), NID_authority_key_identifier, "keyid:always");
    if (!altNames.empty()) {
        AddExtension(cert.get(), caCert.get(), NID_subject_alt_name, altNames);
    }
    Sign(cert.get(), caKey.get());
    return TPemPair{ToPem(cert.get()), ToPem(key.get())};
}

} // namespace

// The null issuer makes NewCertificate reuse the subject name, and the certificate is passed to
// AddExtension as both subject and issuer, so its authority key identifier equals its own subject
// key identifier.
TPemPair MakeCa(const std::string& commonName) {
    TKeyPtr key = MakeEcKey();
    TX509Ptr cert = NewCertificate(commonName, nullptr, key.get(), kCaLifetimeSeconds);
    AddExtension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    AddExtension(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
    AddExtension(cert.get(), cert.get(), NID_authority_key_identifier, "keyid:always");
    Sign(cert.get(), key.get());
    return TPemPair{ToPem(cert.get()), ToPem(key.get())};
}

TPemPair MakeServerCert(const TPemPair& ca, const std::string& commonName, const std::vector<std::string>& dnsNames,
                        const std::vector<std::string>& ipAddresses) {
    // The names are checked while the arguments are evaluated, so a bad one throws
    // std::invalid_argument before the CA's PEM is looked at.
    return MakeLeaf(ca, commonName, TLeafKind::Server, SubjectAltNames(dnsNames, ipAddresses));
}

TPemPair MakeCodeSigningCert(const TPemPair& ca, const std::string& commonName) {
    return MakeLeaf(ca, commonName, TLeafKind::CodeSigning, std::string());
}

TPemPair MakeExpiredCodeSigningCert(const TPemPair& ca, const std::string& commonName) {
    constexpr long kDay = 24L * 3600;
    // The window runs from -259200 to -86400 seconds. The start has to be given as well: the
    // default of one hour ago would lie after the end.
    return MakeLeaf(ca, commonName, TLeafKind::CodeSigning, std::string(), -kDay, -3 * kDay);
}

std::string WriteTextFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        throw std::runtime_error("TestPki: cannot open '" + path + "' for writing");
    }
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing flushes the buffered bytes, so a write error that shows up only then, such as a full
    // disk, is caught by the check that follows.
    out.close();
    if (!out) {
        throw std::runtime_error("TestPki: cannot write '" + path + "'");
    }
    return path;
}

} // namespace zentik::test
