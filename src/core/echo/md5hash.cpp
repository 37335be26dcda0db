// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/echo/md5hash.h"

#include <openssl/evp.h>

namespace zentik {

// Hashes bytes with OpenSSL's one-call digest and writes each result byte as two hexadecimal
// digits, high half first, so a byte of 175 becomes "AF".
std::string MD5Hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 15];
    }
    return out;
}

} // namespace zentik
