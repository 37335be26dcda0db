#pragma once

#include <optional>
#include <string>
#include <string_view>

// Code signatures on downloaded setup programs. A signed file is the original bytes followed by a detached CMS
// (PKCS#7) signature over them in DER, the length of that DER as 4 bytes big-endian, and the line
// "~Zentik signature appended~\n". The signer's certificate (and any intermediates) travel inside the CMS, so
// checking needs only a trusted root: the system's, or the file named by SSL_CERT_FILE (and SSL_CERT_DIR).
namespace zentik {

struct TSignatureCheck {
    bool Valid = false;
    std::string Error;   // why the file is refused, in plain English; empty when valid
    std::string Version; // the version the signed bytes carry; empty when they name none
};

// Checks the signature appended to the file at `path`.
TSignatureCheck VerifyCodeSignature(const std::string& path);
// Checks the signature appended to a file held in memory.
TSignatureCheck VerifyCodeSignatureBytes(std::string_view signedFile);

// Checks a downloaded setup program as the updater installs it: the signature as above, and the version inside the
// signed bytes newer than `runningVersion` and, when `announcedVersion` is not empty, equal to it.
TSignatureCheck VerifySetupProgram(std::string_view signedFile, std::string_view runningVersion,
                                   std::string_view announcedVersion);

// The file with a SHA-256 signature by `certPem`/`keyPem` appended; `certPem` may carry intermediates after the
// signer's certificate, and `chainPem` more of them; all are embedded. Throws std::runtime_error on failure.
std::string SignCodeBytes(std::string_view file, const std::string& certPem, const std::string& keyPem,
                          const std::string& chainPem = "");

// The original bytes of a signed file, or std::nullopt when no well-formed signature trailer is appended.
std::optional<std::string_view> UnsignedPart(std::string_view signedFile);

} // namespace zentik
