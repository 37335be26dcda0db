// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/platform/TDataProtection.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <vector>

#include "core/base/AtomicFile.h"
#include "core/base/StringUtils.h"
#include "core/base/UserFolders.h"

namespace zentik {

namespace {

// Encrypts texts into self-contained blobs and decrypts them again, under a key that is derived
// anew on each call and not kept. Both directions read the master key from the key file, mix it
// with the machine id through HKDF and run AES-256-GCM. Protect alone creates a missing key file;
// Unprotect fails instead, since a new key could not open an old blob. The object holds nothing
// but two paths, so a changed key file or machine id makes earlier blobs unreadable. Callers get a
// result only after every step has succeeded.
constexpr std::string_view kMagic = "ZDP1";
// With the 4-byte magic, the cipher text starts at byte 16 and the tag takes the last 16 bytes, so
// a 5-byte text makes a blob of 37. Changing one of these sizes makes stored blobs unreadable.
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kKeySize = 32;
// Part of the key derivation: another text here yields another key, and blobs already stored no
// longer open.
constexpr std::string_view kInfo = "zentik data protection v1";
constexpr std::array<const char*, 2> kMachineIdFiles = {"/etc/machine-id", "/var/lib/dbus/machine-id"};

struct TCipherCtxDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct TKdfDeleter {
    void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
};
struct TKdfCtxDeleter {
    void operator()(EVP_KDF_CTX* ctx) const { EVP_KDF_CTX_free(ctx); }
};
using TCipherCtx = std::unique_ptr<EVP_CIPHER_CTX, TCipherCtxDeleter>;
using TKdf = std::unique_ptr<EVP_KDF, TKdfDeleter>;
using TKdfCtx = std::unique_ptr<EVP_KDF_CTX, TKdfCtxDeleter>;

// Key material is wiped when it goes out of scope so that it does not linger in freed stack or heap memory.
struct TSecretKey {
    std::array<unsigned char, kKeySize> Bytes{};

    TSecretKey() = default;
    TSecretKey(const TSecretKey&) = delete;
    TSecretKey& operator=(const TSecretKey&) = delete;
    // OPENSSL_cleanse rather than memset, which a compiler may drop for memory that is about to
    // die.
    ~TSecretKey() { OPENSSL_cleanse(Bytes.data(), Bytes.size()); }
};

// Wipes a buffer that may hold plain text (also unverified plain text) when it goes out of scope.
struct TWipeOnExit {
    // A reference, so the wiper has to be declared after the string it guards: it is then
    // destroyed first, while the buffer still exists.
    std::string& Text;
    ~TWipeOnExit() { OPENSSL_cleanse(Text.data(), Text.size()); }
};

// Missing is kept apart from Unreadable because only a missing key may be created. Replacing a key
// that exists but cannot be read would lose every blob made with it.
enum class EKeyState { Ok, Missing, Unreadable };

EKeyState ReadKeyFile(const std::string& path, TSecretKey& key) {
    if (path.empty())
        return EKeyState::Unreadable;
    // Checking the opened descriptor instead of the path makes sure that the file checked is the
    // file read.
    TFileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.Get() < 0)
        return errno == ENOENT ? EKeyState::Missing : EKeyState::Unreadable;
    struct stat info {};
    if (::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != static_cast<off_t>(kKeySize))
        return EKeyState::Unreadable;
    // One byte more than the key lets a file that grew after fstat still count as the wrong size.
    std::array<unsigned char, kKeySize + 1> buffer{};
    std::size_t total = 0;
    // A read may return fewer bytes than asked for, so it is repeated until end of file or a full
    // buffer; an interrupted read is simply tried again.
    while (total < buffer.size()) {
        ssize_t n = ::read(file.Get(), buffer.data() + total, buffer.size() - total);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            OPENSSL_cleanse(buffer.data(), buffer.size());
            return EKeyState::Unreadable;
        }
        if (n == 0)
            break;
        total += static_cast<std::size_t>(n);
    }
    // A total of 33 means the file grew after fstat, one below 32 that it shrank; both are refused
    // and leave `key` untouched.
    bool ok = total == kKeySize;
    if (ok)
        std::copy_n(buffer.begin(), kKeySize, key.Bytes.begin());
    OPENSSL_cleanse(buffer.data(), buffer.size());
    return ok ? EKeyState::Ok : EKeyState::Unreadable;
}

// Writes a fresh key to a temporary file and links it into place, so a reader never sees half a key and two
// programs creating the key at once end up sharing the one that landed first.
bool CreateKeyFile(const std::string& path, TSecretKey& key) {
    if (path.empty())
        return false;
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (!MakePrivateFolders(folder.string()))
        return false;
    if (RAND_bytes(key.Bytes.data(), static_cast<int>(key.Bytes.size())) != 1)
        return false;
    // The temporary file sits beside the key because neither link nor rename works across file
    // systems.
    std::string temporary = path + ".XXXXXX";
    TFileDescriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
    if (file.Get() < 0)
        return false;
    // The mode is set before the first key byte is written, and the data is synced before the file
    // gets its final name, so a crash cannot leave that name on unwritten data.
    bool written =
        ::fchmod(file.Get(), 0600) == 0 &&
        WriteAll(file.Get(), std::string_view(reinterpret_cast<const char*>(key.Bytes.data()), key.Bytes.size())) &&
        ::fsync(file.Get()) == 0;
    // Close stands first in the expression so that it also runs after a failed write.
    written = file.Close() && written;
    if (!written) {
        ::unlink(temporary.c_str());
        return false;
    }
    // Unlike rename, link fails with EEXIST when the name is taken, and this is what lets the
    // first creator win.
    int linked = ::link(temporary.c_str(), path.c_str());
    int linkError = errno;
    if (linked != 0 && linkError != EEXIST) {
        // File systems without hard links still get an atomic, if overwriting, rename.
        if (::rename(temporary.c_str(), path.c_str()) != 0) {
            ::unlink(temporary.c_str());
            return false;
        }
        SyncFolder(folder.string());
        return true;
    }
    ::unlink(temporary.c_str());
    // Another program was first: its key replaces the random one generated above, which was never
    // used.
    if (linked != 0)
        return ReadKeyFile(path, key) == EKeyState::Ok;
    SyncFolder(folder.string());
    return true;
}

// The text becomes the HKDF salt. A missing path or file gives an empty string, which is no error
// but a derivation without salt.
std::string ReadMachineId(const std::string& path) {
    if (path.empty())
        return {};
    TFileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.Get() < 0)
        return {};
    std::string text;
    std::array<char, 256> buffer{};
    // A machine id is 33 bytes; the cap only guards against pointing at something huge.
    while (text.size() < 4096) {
        ssize_t n = ::read(file.Get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer.data(), static_cast<std::size_t>(n));
    }
    return Trim(text);
}

// Both callers must pass the same master key and salt to arrive at the same key; nothing random
// enters here.
bool DeriveKey(const TSecretKey& master, const std::string& salt, TSecretKey& key) {
    TKdf kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    if (!kdf)
        return false;
    TKdfCtx ctx(EVP_KDF_CTX_new(kdf.get()));
    if (!ctx)
        return false;
    char digest[] = "SHA256";
    std::array<OSSL_PARAM, 5> params{};
    // With a salt, four parameters and the end marker fill all five slots; without one, the marker
    // lands in slot 3 and the last stays unused.
    std::size_t count = 0;
    params[count++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
    params[count++] = OSSL_PARAM_construct_octet_string(
        OSSL_KDF_PARAM_KEY, const_cast<unsigned char*>(master.Bytes.data()), master.Bytes.size());
    params[count++] =
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(kInfo.data()), kInfo.size());
    // An absent salt is HKDF's all-zero salt, which is what a machine without an id gets.
    if (!salt.empty())
        params[count++] =
            OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.data()), salt.size());
    params[count] = OSSL_PARAM_construct_end();
    return EVP_KDF_derive(ctx.get(), key.Bytes.data(), key.Bytes.size(), params.data()) == 1;
}

unsigned char* Bytes(std::string& text, std::size_t offset) {
    return reinterpret_cast<unsigned char*>(text.data()) + offset;
}
const unsigned char* Bytes(std::string_view text, std::size_t offset) {
    return reinterpret_cast<const unsigned char*>(text.data()) + offset;
}

} // namespace

// Without a data home the key path stays empty, which ReadKeyFile reports as Unreadable and not as
// Missing, so both operations fail and nothing is created.
TDataProtection::TDataProtection() {
    std::string dataHome = DataHome();
    if (!dataHome.empty())
        FKeyFile = dataHome + "/zentik/protect.key";
    for (const char* candidate : kMachineIdFiles) {
        if (::access(candidate, R_OK) == 0) {
            FMachineIdFile = candidate;
            break;
        }
    }
}

TDataProtection::TDataProtection(std::string keyFile, std::string machineIdFile)
    : FKeyFile(std::move(keyFile)), FMachineIdFile(std::move(machineIdFile)) {}

bool TDataProtection::Protect(std::string_view plain, std::string& blob) {
    blob.clear();
    // OpenSSL takes lengths as int. Subtracting the 32 bytes of overhead keeps the whole blob
    // within INT_MAX too, the limit Unprotect sets.
    if (plain.size() >
        static_cast<std::size_t>(std::numeric_limits<int>::max()) - kMagic.size() - kNonceSize - kTagSize)
        return false;
    TSecretKey master;
    switch (ReadKeyFile(FKeyFile, master)) {
    case EKeyState::Ok:
        break;
    case EKeyState::Missing:
        if (!CreateKeyFile(FKeyFile, master))
            return false;
        break;
    case EKeyState::Unreadable:
        return false;
    }
    TSecretKey key;
    if (!DeriveKey(master, ReadMachineId(FMachineIdFile), key))
        return false;

    // Allocated at full size once, so that the nonce pointer stays valid while cipher text and tag
    // are written in place.
    std::string out(kMagic.size() + kNonceSize + plain.size() + kTagSize, '\0');
    out.replace(0, kMagic.size(), kMagic);
    unsigned char* nonce = Bytes(out, kMagic.size());
    // The derived key is the same on every call, so the nonce has to differ each time: GCM loses
    // its protection when a nonce repeats under one key.
    if (RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1)
        return false;
    TCipherCtx ctx(EVP_CIPHER_CTX_new());
    int length = 0;
    // The order matters: choose the cipher, set the nonce length, then give key and nonce. The
    // update without an output buffer authenticates the magic and has to precede the text.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.Bytes.data(), nonce) != 1 ||
        EVP_EncryptUpdate(ctx.get(), nullptr, &length, Bytes(kMagic, 0), static_cast<int>(kMagic.size())) != 1)
        return false;
    std::size_t cipherOffset = kMagic.size() + kNonceSize;
    int written = 0;
    // An empty text skips the update and still gives a valid 32-byte blob, whose tag covers the
    // magic.
    if (!plain.empty()) {
        if (EVP_EncryptUpdate(ctx.get(), Bytes(out, cipherOffset), &length, Bytes(plain, 0),
                              static_cast<int>(plain.size())) != 1)
            return false;
        written = length;
    }
    if (EVP_EncryptFinal_ex(ctx.get(), Bytes(out, cipherOffset + written), &length) != 1)
        return false;
    written += length;
    // The tag exists only after the final step, so it is fetched here and placed right behind the
    // cipher text.
    if (static_cast<std::size_t>(written) != plain.size() ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                            Bytes(out, cipherOffset + plain.size())) != 1)
        return false;
    blob = std::move(out);
    return true;
}

bool TDataProtection::Unprotect(std::string_view blob, std::string& plain) {
    plain.clear();
    // The length check must come before the sizes below are computed: a blob under 32 bytes would
    // make the unsigned subtraction wrap around.
    if (blob.size() < kMagic.size() + kNonceSize + kTagSize || blob.substr(0, kMagic.size()) != kMagic ||
        blob.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return false;
    TSecretKey master;
    if (ReadKeyFile(FKeyFile, master) != EKeyState::Ok)
        return false;
    TSecretKey key;
    if (!DeriveKey(master, ReadMachineId(FMachineIdFile), key))
        return false;

    const std::size_t cipherOffset = kMagic.size() + kNonceSize;
    // For a 37-byte blob: 37 - 16 - 16 = 5 bytes of cipher text.
    const std::size_t cipherSize = blob.size() - cipherOffset - kTagSize;
    // Copied out of the blob because OpenSSL takes the expected tag through a non-const pointer.
    std::array<unsigned char, kTagSize> tag{};
    std::copy_n(Bytes(blob, cipherOffset + cipherSize), kTagSize, tag.begin());
    std::string out(cipherSize, '\0');
    TWipeOnExit wipe{out};
    TCipherCtx ctx(EVP_CIPHER_CTX_new());
    int length = 0;
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.Bytes.data(), Bytes(blob, kMagic.size())) != 1 ||
        EVP_DecryptUpdate(ctx.get(), nullptr, &length, Bytes(kMagic, 0), static_cast<int>(kMagic.size())) != 1)
        return false;
    int written = 0;
    if (cipherSize > 0) {
        if (EVP_DecryptUpdate(ctx.get(), Bytes(out, 0), &length, Bytes(blob, cipherOffset),
                              static_cast<int>(cipherSize)) != 1)
            return false;
        written = length;
    }
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) != 1)
        return false;
    // The tag check happens here: nothing decrypted is handed out unless it passes.
    if (EVP_DecryptFinal_ex(ctx.get(), Bytes(out, 0) + written, &length) <= 0)
        return false;
    written += length;
    if (static_cast<std::size_t>(written) != cipherSize)
        return false;
    // Copied, not moved, so that `out` keeps its buffer and the wipe clears it on return.
    plain.assign(out);
    return true;
}

} // namespace zentik
