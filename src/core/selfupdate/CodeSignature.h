// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Code signatures on downloaded setup programs. A signed file is the original bytes followed by a detached CMS
// (PKCS#7) signature over them in DER, the length of that DER as 4 bytes big-endian, and the line
// "~Zentik signature appended~\n". The signer's certificate (and any intermediates) travel inside the CMS, so
// checking needs only a root, and only the update roots shipped with the program count: those built in and those of
// the provider's bundle installed beside the programs. The system's trusted roots, SSL_CERT_FILE and SSL_CERT_DIR
// play no part (they serve TLS only). The signer must be for code signing and valid now.
namespace zentik {

struct TSignatureCheck {
    bool Valid = false;
    std::string Error;   // why the file is refused, in plain English; empty when valid
    std::string Version; // the version the signed bytes carry; empty when they name none
};

// The file name of the provider's bundle of update roots, in the folder of the running executable.
inline constexpr std::string_view kProviderUpdateRootsName = "update-ca.pem";

// The PEM bundle built in at build time (ZENTIK_UPDATE_CA).
std::string_view BuiltInUpdateRoots();
// Where the provider's bundle is looked for: kProviderUpdateRootsName beside the running executable; empty (no
// bundle) when the executable's path is unknown. A missing file adds nothing; one that cannot be read or holds no
// certificate makes every check fail with the reason. One that another user could have planted or could change (see
// CheckTrustedFile: a symbolic link, or it or its folder not this user's or root's, or writable by others) adds
// nothing either, and a check that then finds no trusted root names it in its reason.
std::string ProviderUpdateRootsPath();

// Looks for the provider's bundle at `path` instead, for the lifetime of the object (tests).
class TScopedProviderUpdateRoots {
public:
    explicit TScopedProviderUpdateRoots(std::string path);
    ~TScopedProviderUpdateRoots();
    TScopedProviderUpdateRoots(const TScopedProviderUpdateRoots&) = delete;
    TScopedProviderUpdateRoots& operator=(const TScopedProviderUpdateRoots&) = delete;

private:
    std::string FPrevious;
};

// Checks the signature appended to the file at `path`. When it is valid, `Version` is what the signed bytes name on
// a line "# Zentik-Setup-Version: 1.2.3.4" that starts within their first 4096 bytes (the first such line).
TSignatureCheck VerifyCodeSignature(const std::string& path);
// Checks the signature appended to a file held in memory.
TSignatureCheck VerifyCodeSignatureBytes(std::string_view signedFile);

// Checks a downloaded setup program as the updater installs it: the signature as above, and the version inside the
// signed bytes newer than `runningVersion` and, when `announcedVersion` is not empty, equal to it (both compared as
// VersionIsLower does), so that an older signed setup program cannot be replayed.
TSignatureCheck VerifySetupProgram(std::string_view signedFile, std::string_view runningVersion,
                                   std::string_view announcedVersion);

// The file with a SHA-256 signature by `certPem`/`keyPem` appended; `certPem` may carry intermediates after the
// signer's certificate, and `chainPem` more of them; all are embedded. Throws std::runtime_error on failure.
std::string SignCodeBytes(std::string_view file, const std::string& certPem, const std::string& keyPem,
                          const std::string& chainPem = "");

// The original bytes of a signed file, or std::nullopt when no well-formed signature trailer is appended.
std::optional<std::string_view> UnsignedPart(std::string_view signedFile);

} // namespace zentik
