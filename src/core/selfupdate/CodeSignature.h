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
    std::string Error; // why the file is refused, in plain English; empty when valid
};

// Checks the signature appended to the file at `path`.
TSignatureCheck VerifyCodeSignature(const std::string& path);
// Checks the signature appended to a file held in memory.
TSignatureCheck VerifyCodeSignatureBytes(std::string_view signedFile);

// The file with a SHA-256 signature by `certPem`/`keyPem` appended; `certPem` may carry intermediates after the
// signer's certificate, and `chainPem` more of them; all are embedded. Throws std::runtime_error on failure.
std::string SignCodeBytes(std::string_view file, const std::string& certPem, const std::string& keyPem,
                          const std::string& chainPem = "");

// The original bytes of a signed file, or std::nullopt when no well-formed signature trailer is appended.
std::optional<std::string_view> UnsignedPart(std::string_view signedFile);

} // namespace zentik
