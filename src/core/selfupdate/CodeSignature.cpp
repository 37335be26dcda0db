// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/selfupdate/CodeSignature.h"

#include "core/base/AtomicFile.h"
#include "core/platform/ProgramFolder.h"
#include "core/selfupdate/AppUpdater.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>

namespace zentik {
namespace {

// Trailer: <original><CMS DER><DER length, 4 bytes big-endian><magic line>.
constexpr std::string_view kMagic = "~Zentik signature appended~\n";
static_assert(kMagic.size() == 28);
constexpr std::size_t kLengthSize = 4;
constexpr std::size_t kTrailerSize = kLengthSize + kMagic.size();

// The version line of a setup program, near its start so that it is found without reading the program's archive.
constexpr std::string_view kVersionTag = "# Zentik-Setup-Version: ";
constexpr std::size_t kVersionLineReach = 4096;

template <auto FreeFn> struct TFreeWith {
    template <typename T> void operator()(T* ptr) const noexcept { FreeFn(ptr); }
};

void FreeCertificates(STACK_OF(X509) * certs) {
    sk_X509_pop_free(certs, X509_free);
}
// For stacks that borrow their certificates.
void FreeStackOnly(STACK_OF(X509) * certs) {
    sk_X509_free(certs);
}
void FreeOpenSslBytes(unsigned char* bytes) {
    OPENSSL_free(bytes);
}

using TBioPtr = std::unique_ptr<BIO, TFreeWith<&BIO_free_all>>;
using TCmsPtr = std::unique_ptr<CMS_ContentInfo, TFreeWith<&CMS_ContentInfo_free>>;
using TKeyPtr = std::unique_ptr<EVP_PKEY, TFreeWith<&EVP_PKEY_free>>;
using TX509Ptr = std::unique_ptr<X509, TFreeWith<&X509_free>>;
using TCertificatesPtr = std::unique_ptr<STACK_OF(X509), TFreeWith<&FreeCertificates>>;
using TBorrowedCertificatesPtr = std::unique_ptr<STACK_OF(X509), TFreeWith<&FreeStackOnly>>;
using TStorePtr = std::unique_ptr<X509_STORE, TFreeWith<&X509_STORE_free>>;
using TStoreContextPtr = std::unique_ptr<X509_STORE_CTX, TFreeWith<&X509_STORE_CTX_free>>;
using TOpenSslBytesPtr = std::unique_ptr<unsigned char, TFreeWith<&FreeOpenSslBytes>>;

enum class TTrailerState { Absent, Damaged, Present };

struct TTrailer {
    TTrailerState State = TTrailerState::Absent;
    std::string_view Content; // the original bytes
    std::string_view Der;     // the CMS signature
};

TTrailer ParseTrailer(std::string_view file) {
    TTrailer trailer;
    if (file.size() < kTrailerSize || file.substr(file.size() - kMagic.size()) != kMagic) {
        return trailer;
    }
    const auto* field = reinterpret_cast<const unsigned char*>(file.data() + file.size() - kTrailerSize);
    const std::uint32_t length = (std::uint32_t{field[0]} << 24) | (std::uint32_t{field[1]} << 16) |
                                 (std::uint32_t{field[2]} << 8) | std::uint32_t{field[3]};
    const std::size_t available = file.size() - kTrailerSize;
    if (length == 0 || length > available) {
        trailer.State = TTrailerState::Damaged;
        return trailer;
    }
    trailer.State = TTrailerState::Present;
    trailer.Content = file.substr(0, available - length);
    trailer.Der = file.substr(available - length, length);
    return trailer;
}

std::string ReasonText(unsigned long code) {
    if (code == 0) {
        return "unknown OpenSSL error";
    }
    if (ERR_SYSTEM_ERROR(code)) {
        return std::strerror(ERR_GET_REASON(code));
    }
    if (const char* reason = ERR_reason_error_string(code)) {
        return reason;
    }
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof(buffer));
    return buffer;
}

// The oldest queued error is usually the root cause; the queue is emptied so nothing leaks into later calls.
std::string OpenSslReason() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    return ReasonText(code);
}

TBioPtr ReadOnlyBio(std::string_view bytes) {
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
        return nullptr;
    }
    return TBioPtr(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

// The detached content for CMS_verify, behind a pass-through filter: given a bare memory BIO, CMS_verify copies it
// into a temporary one that it does not free when the signature names a digest it cannot set up.
TBioPtr ContentBio(std::string_view bytes) {
    TBioPtr memory = ReadOnlyBio(bytes);
    TBioPtr filter(BIO_new(BIO_f_null()));
    if (!memory || !filter) {
        return nullptr;
    }
    BIO_push(filter.get(), memory.release());
    return filter;
}

// Explains a failed CMS_verify: a changed file or signature shows up as a verification failure.
std::string ExplainVerifyFailure() {
    unsigned long first = 0;
    bool mismatch = false;
    bool signerMissing = false;
    for (unsigned long code = ERR_get_error(); code != 0; code = ERR_get_error()) {
        if (first == 0) {
            first = code;
        }
        if (ERR_GET_LIB(code) != ERR_LIB_CMS) {
            continue;
        }
        const int reason = ERR_GET_REASON(code);
        mismatch = mismatch || reason == CMS_R_VERIFICATION_FAILURE || reason == CMS_R_CONTENT_VERIFY_ERROR;
        signerMissing = signerMissing || reason == CMS_R_SIGNER_CERTIFICATE_NOT_FOUND;
    }
    if (mismatch) {
        return "the signature does not match the file";
    }
    if (signerMissing) {
        return "the signature does not carry the signer's certificate";
    }
    return "the appended signature cannot be checked: " + ReasonText(first);
}

std::string& ProviderUpdateRootsOverride() {
    static std::string path;
    return path;
}

bool IsNoStartLine(unsigned long code) {
    return ERR_GET_LIB(code) == ERR_LIB_PEM && ERR_GET_REASON(code) == PEM_R_NO_START_LINE;
}

// Every certificate in a PEM text, in order (other PEM blocks are skipped); nullptr with the reason when a
// certificate block is broken.
TCertificatesPtr ParseCertificates(std::string_view pem, std::string& reason) {
    ERR_clear_error(); // the end of the read loop is told by the queue
    TCertificatesPtr certs(sk_X509_new_null());
    TBioPtr bio = ReadOnlyBio(pem);
    if (!certs || !bio) {
        reason = OpenSslReason();
        return nullptr;
    }
    while (TX509Ptr cert{PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)}) {
        if (sk_X509_push(certs.get(), cert.get()) <= 0) {
            reason = OpenSslReason();
            return nullptr;
        }
        cert.release();
    }
    // The read loop ends on "no start line" after the last certificate; anything else is a broken PEM block.
    if (const unsigned long code = ERR_peek_last_error(); code != 0 && !IsNoStartLine(code)) {
        reason = OpenSslReason();
        return nullptr;
    }
    ERR_clear_error();
    return certs;
}

// Adds the certificates of a PEM bundle to the store as roots; false after saying why when it holds none.
bool AddRoots(X509_STORE* store, std::string_view pem, const std::string& what, std::string& error) {
    std::string reason;
    TCertificatesPtr certs = pem.empty() ? TCertificatesPtr(sk_X509_new_null()) : ParseCertificates(pem, reason);
    if (!certs) {
        error = "cannot use " + what + ": " + reason;
        return false;
    }
    if (sk_X509_num(certs.get()) == 0) {
        error = "cannot use " + what + ": it holds no certificate";
        return false;
    }
    for (int i = 0; i < sk_X509_num(certs.get()); ++i) {
        if (X509_STORE_add_cert(store, sk_X509_value(certs.get(), i)) != 1) {
            error = "cannot use " + what + ": " + OpenSslReason();
            return false;
        }
    }
    return true;
}

// The update roots: the bundle built in and the provider's beside the programs when there is one. The store starts
// empty, so nothing of the system's trust (nor SSL_CERT_FILE / SSL_CERT_DIR) comes in. A bundle that another user
// could have put there or could change (a link, or it or its folder writable by others) is left out as if absent, and
// `ignored` says so, for a refusal to explain itself.
bool LoadUpdateRoots(X509_STORE* store, std::string& error, std::string& ignored) {
    if (!AddRoots(store, BuiltInUpdateRoots(), "the built-in update roots", error)) {
        return false;
    }
    const std::string path = ProviderUpdateRootsPath();
    if (path.empty()) {
        return true;
    }
    TFileTrust trust = TFileTrust::Trusted;
    std::string why;
    // Read from what was judged: a bundle swapped in after the check is never the one read.
    TFileDescriptor file(OpenTrustedFile(path, trust, &why));
    if (trust == TFileTrust::Missing) {
        return true;
    }
    if (trust == TFileTrust::SymbolicLink || trust == TFileTrust::OthersMayChange) {
        ignored = "the update roots in " + path + " are ignored: " + why;
        return true;
    }
    std::string bundle;
    if (trust != TFileTrust::Trusted || !ReadAll(file.Get(), bundle)) {
        if (trust == TFileTrust::Trusted) {
            why = std::strerror(errno);
        }
        error = "cannot use the update roots in " + path + ": " + why;
        return false;
    }
    return AddRoots(store, bundle, "the update roots in " + path, error);
}

// The chain to an update root, at the current time; an empty result means trusted.
std::string CheckTrust(X509_STORE* store, X509* signer, STACK_OF(X509) * untrusted) {
    TStoreContextPtr context(X509_STORE_CTX_new());
    if (!context || X509_STORE_CTX_init(context.get(), store, signer, untrusted) != 1) {
        return "the signer cannot be checked: " + OpenSslReason();
    }
    if (X509_verify_cert(context.get()) == 1) {
        return {};
    }
    const int code = X509_STORE_CTX_get_error(context.get());
    const std::string reason = code != X509_V_OK ? X509_verify_cert_error_string(code) : OpenSslReason();
    return "the signer is not trusted: " + reason;
}

// The certificate must name code signing among its extended key usages, and allow digital signatures.
bool IsForCodeSigning(X509* cert) {
    const std::uint32_t flags = X509_get_extension_flags(cert);
    if ((flags & EXFLAG_INVALID) != 0 || (flags & EXFLAG_XKUSAGE) == 0 ||
        (X509_get_extended_key_usage(cert) & XKU_CODE_SIGN) == 0) {
        return false;
    }
    return (flags & EXFLAG_KUSAGE) == 0 || (X509_get_key_usage(cert) & KU_DIGITAL_SIGNATURE) != 0;
}

// What the first version line within reach names; empty when there is none.
std::string SignedVersion(std::string_view content) {
    const std::size_t reach = std::min(content.size(), kVersionLineReach);
    for (std::size_t start = 0; start < reach;) {
        const std::size_t end = content.find('\n', start);
        const std::string_view line = content.substr(start, end == std::string_view::npos ? end : end - start);
        if (line.starts_with(kVersionTag)) {
            return std::string(line.substr(kVersionTag.size()));
        }
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return {};
}

// Numbers of digits separated by single dots, as VersionIsLower reads them.
bool IsVersionText(std::string_view text) {
    return !text.empty() && text.front() != '.' && text.back() != '.' && text.find("..") == std::string_view::npos &&
           text.find_first_not_of("0123456789.") == std::string_view::npos;
}

// An empty result means the file carries a valid signature.
std::string CheckSignature(std::string_view signedFile) {
    const TTrailer trailer = ParseTrailer(signedFile);
    if (trailer.State == TTrailerState::Absent) {
        return "no signature appended";
    }
    if (trailer.State == TTrailerState::Damaged) {
        return "the appended signature is damaged: its length is out of range";
    }

    const auto* der = reinterpret_cast<const unsigned char*>(trailer.Der.data());
    const unsigned char* cursor = der;
    TCmsPtr cms(d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(trailer.Der.size())));
    if (!cms) {
        return "the appended signature is damaged: " + OpenSslReason();
    }
    if (cursor != der + trailer.Der.size()) {
        return "the appended signature is damaged: its length does not match its content";
    }
    if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) {
        return "the appended signature is damaged: it is not signed data";
    }
    if (CMS_is_detached(cms.get()) != 1) {
        return "the appended signature is damaged: it carries content of its own";
    }

    if (trailer.Content.size() > static_cast<std::size_t>(INT_MAX)) {
        return "the file is too large to check";
    }
    TBioPtr content = ContentBio(trailer.Content);
    if (!content) {
        return "the file cannot be checked: " + OpenSslReason();
    }
    // The signers' chains are checked below, against the trusted roots and for code signing.
    if (CMS_verify(cms.get(), nullptr, nullptr, content.get(), nullptr, CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
        return ExplainVerifyFailure();
    }
    TBorrowedCertificatesPtr signers(CMS_get0_signers(cms.get()));
    if (!signers || sk_X509_num(signers.get()) <= 0) {
        return "the signature names no signer";
    }
    TCertificatesPtr embedded(CMS_get1_certs(cms.get()));

    TStorePtr store(X509_STORE_new());
    if (!store) {
        return "the trusted certificates cannot be loaded: " + OpenSslReason();
    }
    std::string error;
    std::string ignored;
    if (!LoadUpdateRoots(store.get(), error, ignored)) {
        return error;
    }
    for (int i = 0; i < sk_X509_num(signers.get()); ++i) {
        X509* signer = sk_X509_value(signers.get(), i);
        error = CheckTrust(store.get(), signer, embedded.get());
        if (!error.empty()) {
            return ignored.empty() ? error : error + " (" + ignored + ")";
        }
        if (!IsForCodeSigning(signer)) {
            return "the signer's certificate is not for code signing";
        }
    }
    return {};
}

[[noreturn]] void FailSigning(const std::string& what) {
    ERR_clear_error();
    throw std::runtime_error("cannot sign: " + what);
}

[[noreturn]] void FailSigningWithReason(const std::string& what) {
    FailSigning(what + ": " + OpenSslReason());
}

// Every certificate in a PEM text, in order.
TCertificatesPtr ReadCertificates(const std::string& pem, const std::string& what) {
    std::string reason;
    TCertificatesPtr certs = ParseCertificates(pem, reason);
    if (!certs) {
        FailSigning(what + " is not valid PEM: " + reason);
    }
    return certs;
}

TKeyPtr ReadPrivateKey(const std::string& pem) {
    TBioPtr bio = ReadOnlyBio(pem);
    if (!bio) {
        FailSigningWithReason("reading the private key");
    }
    // Never prompt on the terminal for a pass phrase: an encrypted key is refused.
    pem_password_cb* noPassPhrase = [](char*, int, int, void*) -> int { return -1; };
    TKeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassPhrase, nullptr));
    if (!key) {
        FailSigningWithReason("the private key cannot be read (it must be unencrypted PEM)");
    }
    return key;
}

bool Contains(STACK_OF(X509) * certs, X509* cert) {
    for (int i = 0; i < sk_X509_num(certs); ++i) {
        if (X509_cmp(sk_X509_value(certs, i), cert) == 0) {
            return true;
        }
    }
    return false;
}

void AppendBigEndian32(std::string& out, std::uint32_t value) {
    out.push_back(static_cast<char>((value >> 24) & 0xFF));
    out.push_back(static_cast<char>((value >> 16) & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
    out.push_back(static_cast<char>(value & 0xFF));
}

} // namespace

std::string ProviderUpdateRootsPath() {
    if (!ProviderUpdateRootsOverride().empty()) {
        return ProviderUpdateRootsOverride();
    }
    // Never a folder guessed from the working directory: without the executable's own path there is no bundle.
    const std::string folder = ExecutableFolder();
    if (folder.empty() || folder.front() != '/') {
        return {};
    }
    return folder + "/" + std::string(kProviderUpdateRootsName);
}

TScopedProviderUpdateRoots::TScopedProviderUpdateRoots(std::string path)
    : FPrevious(std::exchange(ProviderUpdateRootsOverride(), std::move(path))) {}

TScopedProviderUpdateRoots::~TScopedProviderUpdateRoots() {
    ProviderUpdateRootsOverride() = std::move(FPrevious);
}

TSignatureCheck VerifyCodeSignatureBytes(std::string_view signedFile) {
    ERR_clear_error();
    TSignatureCheck check;
    check.Error = CheckSignature(signedFile);
    check.Valid = check.Error.empty();
    if (check.Valid) {
        // Only signed bytes are read: the signature has vouched for them.
        check.Version = SignedVersion(*UnsignedPart(signedFile));
    }
    ERR_clear_error();
    return check;
}

TSignatureCheck VerifyCodeSignature(const std::string& path) {
    std::string bytes;
    if (!ReadWholeFile(path, bytes)) {
        const int error = errno;
        TSignatureCheck check;
        check.Error = "cannot read " + path + ": " + std::strerror(error);
        return check;
    }
    return VerifyCodeSignatureBytes(bytes);
}

std::string SignCodeBytes(std::string_view file, const std::string& certPem, const std::string& keyPem,
                          const std::string& chainPem) {
    ERR_clear_error();
    TCertificatesPtr certs = ReadCertificates(certPem, "the certificate");
    if (sk_X509_num(certs.get()) == 0) {
        FailSigning("the certificate PEM holds no certificate");
    }
    X509* signer = sk_X509_value(certs.get(), 0);
    TCertificatesPtr chain =
        chainPem.empty() ? TCertificatesPtr(sk_X509_new_null()) : ReadCertificates(chainPem, "the certificate chain");
    if (!chain || (!chainPem.empty() && sk_X509_num(chain.get()) == 0)) {
        FailSigning("the certificate chain PEM holds no certificate");
    }
    TKeyPtr key = ReadPrivateKey(keyPem);
    if (X509_check_private_key(signer, key.get()) != 1) {
        FailSigning("the private key does not belong to the certificate");
    }
    TBioPtr content = ReadOnlyBio(file);
    if (!content) {
        FailSigning("the file is too large");
    }

    constexpr unsigned kFlags = CMS_BINARY | CMS_DETACHED | CMS_PARTIAL | CMS_NOSMIMECAP;
    TCmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, kFlags));
    if (!cms) {
        FailSigningWithReason("preparing the signature");
    }
    if (CMS_add1_signer(cms.get(), signer, key.get(), EVP_sha256(), kFlags) == nullptr) {
        FailSigningWithReason("adding the signer");
    }
    // The signer's certificate is in already; intermediates follow once each, so only a root is needed to check.
    TBorrowedCertificatesPtr added(sk_X509_new_null());
    if (!added || sk_X509_push(added.get(), signer) <= 0) {
        FailSigningWithReason("collecting the certificates");
    }
    for (STACK_OF(X509) * source : {certs.get(), chain.get()}) {
        for (int i = 0; i < sk_X509_num(source); ++i) {
            X509* cert = sk_X509_value(source, i);
            if (Contains(added.get(), cert)) {
                continue;
            }
            if (CMS_add1_cert(cms.get(), cert) != 1 || sk_X509_push(added.get(), cert) <= 0) {
                FailSigningWithReason("embedding the certificate chain");
            }
        }
    }
    if (CMS_set_detached(cms.get(), 1) != 1 || CMS_final(cms.get(), content.get(), nullptr, kFlags) != 1) {
        FailSigningWithReason("signing");
    }

    unsigned char* derBytes = nullptr;
    const int derLength = i2d_CMS_ContentInfo(cms.get(), &derBytes);
    TOpenSslBytesPtr der(derBytes);
    if (derLength <= 0 || !der) {
        FailSigningWithReason("encoding the signature");
    }

    std::string signedFile;
    signedFile.reserve(file.size() + static_cast<std::size_t>(derLength) + kTrailerSize);
    signedFile.append(file);
    signedFile.append(reinterpret_cast<const char*>(der.get()), static_cast<std::size_t>(derLength));
    AppendBigEndian32(signedFile, static_cast<std::uint32_t>(derLength));
    signedFile.append(kMagic);
    ERR_clear_error();
    return signedFile;
}

TSignatureCheck VerifySetupProgram(std::string_view signedFile, std::string_view runningVersion,
                                   std::string_view announcedVersion) {
    TSignatureCheck check = VerifyCodeSignatureBytes(signedFile);
    const auto refuse = [&check](std::string why) {
        check.Valid = false;
        check.Error = std::move(why);
        return check;
    };
    if (!check.Valid) {
        return check;
    }
    const std::string& version = check.Version;
    if (version.empty()) {
        return refuse("the signed file names no version");
    }
    if (!IsVersionText(version)) {
        return refuse("the signed version \"" + version + "\" is not a version number");
    }
    // An older or the same version, validly signed once, must not be installed again.
    if (!VersionIsLower(runningVersion, version)) {
        return refuse("the signed version " + version + " is not newer than the running " +
                      std::string(runningVersion));
    }
    const bool announced =
        announcedVersion.empty() || (IsVersionText(announcedVersion) && !VersionIsLower(version, announcedVersion) &&
                                     !VersionIsLower(announcedVersion, version));
    if (!announced) {
        return refuse("the signed version " + version + " differs from the announced " + std::string(announcedVersion));
    }
    return check;
}

std::optional<std::string_view> UnsignedPart(std::string_view signedFile) {
    const TTrailer trailer = ParseTrailer(signedFile);
    if (trailer.State != TTrailerState::Present) {
        return std::nullopt;
    }
    return trailer.Content;
}

} // namespace zentik
