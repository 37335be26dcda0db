// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/platform/TKeyring.h"

#include <sys/stat.h>

#include <dbus/dbus.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/dh.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/param_build.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

namespace zentik {

namespace {

// Stores, finds and deletes passwords in the desktop's Secret Service over D-Bus. Each TKeyring
// method opens a TLink of its own: Connect comes first, and OpenSession must succeed before a
// secret is read or written, while searching and deleting do without it. The link fills its
// requests with the Append helpers, sends them through Call, which checks the form of the reply,
// and takes the reply apart with the Read helpers. TKeyAgreement yields the session key with which
// Crypt handles the secrets. Steps the user must confirm go through Prompt and Wait. Reasons for
// failure land directly in FLastError, which the link holds by reference.
constexpr const char* kBusName = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";
// Used only when the service cannot answer ReadAlias; see DefaultCollection.
constexpr const char* kDefaultAliasPath = "/org/freedesktop/secrets/aliases/default";
constexpr const char* kServiceInterface = "org.freedesktop.Secret.Service";
constexpr const char* kCollectionInterface = "org.freedesktop.Secret.Collection";
constexpr const char* kItemInterface = "org.freedesktop.Secret.Item";
constexpr const char* kSessionInterface = "org.freedesktop.Secret.Session";
constexpr const char* kPromptInterface = "org.freedesktop.Secret.Prompt";
// The one error that makes Store unlock the collection and try again.
constexpr const char* kIsLocked = "org.freedesktop.Secret.Error.IsLocked";
constexpr const char* kNoSuchObject = "org.freedesktop.Secret.Error.NoSuchObject";
// The items were written through libsecret's schema, which adds its name as an attribute of its own: it stays part
// of every item and every search, so that old and new items are the same ones.
constexpr const char* kSchema = "org.zentik.CabinetPassword";
// This name fixes the group, the key derivation and the cipher together. TKeyAgreement and Crypt
// implement exactly these, so none of the three can change alone.
constexpr const char* kAlgorithm = "dh-ietf1024-sha256-aes128-cbc-pkcs7";
// Limits the wait for a method's reply. The time a user spends on a prompt is not covered by it,
// since that answer comes as a signal.
constexpr int kReplyTimeoutMs = 25000;
// 1024 bits / 8 = 128 bytes, the length of the prime and so of the padded shared secret.
constexpr std::size_t kPrimeSize = 128;
constexpr std::size_t kKeySize = 16;
// The AES block, which is also the length of the IV and the most that padding can add.
constexpr std::size_t kBlockSize = 16;

// The free function is part of the type, so an owned pointer is no bigger than a plain one;
// unique_ptr does not call it for null.
template <class T, void (*Free)(T*)> struct TFree {
    void operator()(T* p) const { Free(p); }
};
template <class T, void (*Free)(T*)> using TOwned = std::unique_ptr<T, TFree<T, Free>>;
using TMessage = TOwned<DBusMessage, dbus_message_unref>;
using TBignum = TOwned<BIGNUM, BN_free>;
using TPkey = TOwned<EVP_PKEY, EVP_PKEY_free>;
using TPkeyCtx = TOwned<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using TCipherCtx = TOwned<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
using TKdf = TOwned<EVP_KDF, EVP_KDF_free>;
using TKdfCtx = TOwned<EVP_KDF_CTX, EVP_KDF_CTX_free>;

// Key material and plain text: wiped before the memory is given back. Never resized, so no copy is left behind.
class TWiped {
public:
    explicit TWiped(std::size_t size) : FBytes(size) {}
    // A copy would be a second place holding the secret.
    TWiped(const TWiped&) = delete;
    TWiped& operator=(const TWiped&) = delete;
    ~TWiped() {
        // The data pointer of an empty vector may be null.
        if (!FBytes.empty())
            OPENSSL_cleanse(FBytes.data(), FBytes.size());
    }
    unsigned char* Data() { return FBytes.data(); }
    std::size_t Size() const { return FBytes.size(); }

private:
    std::vector<unsigned char> FBytes;
};

// libdbus would otherwise launch a bus of its own for an X display.
std::string SessionBusAddress() {
    // A variable that is set but empty counts as unset, here and for the runtime folder below.
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
        return address;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime)
        return {};
    const std::string socket = std::string(runtime) + "/bus";
    struct stat st {};
    // Only an existing socket is turned into an address; otherwise the empty result makes Connect
    // report that there is no session bus.
    if (::stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode))
        return {};
    // Characters with a meaning in D-Bus addresses, or not allowed there, must be escaped: a space
    // in the folder name becomes %20.
    char* escaped = dbus_address_escape_value(socket.c_str());
    if (!escaped)
        return {};
    std::string address = std::string("unix:path=") + escaped;
    dbus_free(escaped);
    return address;
}

// D-Bus takes only UTF-8 text without NUL bytes; libdbus aborts the program on anything else.
bool IsText(const std::string& text) {
    // The search for NUL has to look at the whole std::string, because the UTF-8 check sees a C
    // string and stops at the first NUL.
    return text.find('\0') == std::string::npos && dbus_validate_utf8(text.c_str(), nullptr);
}

bool AppendString(DBusMessageIter* it, const char* text) {
    // libdbus wants the address of the value, and for a string the value is the pointer itself,
    // hence the pointer to a pointer.
    return dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &text);
}
bool AppendPath(DBusMessageIter* it, const char* path) {
    return dbus_message_iter_append_basic(it, DBUS_TYPE_OBJECT_PATH, &path);
}
bool AppendBool(DBusMessageIter* it, bool value) {
    // D-Bus booleans are 32 bits wide in memory, so the address of a C++ bool would not do.
    const dbus_bool_t flag = value ? TRUE : FALSE;
    return dbus_message_iter_append_basic(it, DBUS_TYPE_BOOLEAN, &flag);
}
// A container filled by `fill`; one that fails half-way is abandoned, as libdbus asks.
template <class TFill> bool AppendContainer(DBusMessageIter* it, int type, const char* signature, TFill fill) {
    DBusMessageIter sub;
    if (!dbus_message_iter_open_container(it, type, signature, &sub))
        return false;
    if (!fill(&sub)) {
        dbus_message_iter_abandon_container(it, &sub);
        return false;
    }
    return dbus_message_iter_close_container(it, &sub);
}
bool AppendBytes(DBusMessageIter* it, const unsigned char* data, std::size_t size) {
    // libdbus counts array elements in an int; a larger size would be cut off by the cast below.
    if (size > INT_MAX)
        return false;
    return AppendContainer(it, DBUS_TYPE_ARRAY, DBUS_TYPE_BYTE_AS_STRING, [&](DBusMessageIter* array) {
        // With no bytes to add, the array is just opened and closed, which sends a valid empty
        // one. The IV of plain transfer goes this way.
        return size == 0 || dbus_message_iter_append_fixed_array(array, DBUS_TYPE_BYTE, &data, static_cast<int>(size));
    });
}
bool AppendPaths(DBusMessageIter* it, const std::vector<std::string>& paths) {
    // The result is false as soon as one path cannot be added, and AppendContainer then abandons
    // the array.
    return AppendContainer(it, DBUS_TYPE_ARRAY, DBUS_TYPE_OBJECT_PATH_AS_STRING, [&](DBusMessageIter* array) {
        return std::all_of(paths.begin(), paths.end(),
                           [&](const std::string& path) { return AppendPath(array, path.c_str()); });
    });
}
bool AppendAttributes(DBusMessageIter* it, const std::string& webRoot, const std::string& login) {
    // The same three pairs go into searches and into new items. Adding or renaming one here would
    // stop a search from finding the items already stored.
    const std::array<std::pair<const char*, const char*>, 3> attributes = {
        {{"webroot", webRoot.c_str()}, {"login", login.c_str()}, {"xdg:schema", kSchema}}};
    // Arrays name the type of their elements when opened, here {ss}; the dict entries themselves
    // take no signature and must hold exactly a key and a value, in this order.
    return AppendContainer(it, DBUS_TYPE_ARRAY, "{ss}", [&](DBusMessageIter* dict) {
        return std::all_of(attributes.begin(), attributes.end(), [&](const auto& attribute) {
            return AppendContainer(dict, DBUS_TYPE_DICT_ENTRY, nullptr, [&](DBusMessageIter* entry) {
                return AppendString(entry, attribute.first) && AppendString(entry, attribute.second);
            });
        });
    });
}
// One entry of a{sv} whose value `fill` appends as `signature`.
template <class TFill> bool AppendProperty(DBusMessageIter* dict, const char* name, const char* signature, TFill fill) {
    return AppendContainer(dict, DBUS_TYPE_DICT_ENTRY, nullptr, [&](DBusMessageIter* entry) {
        return AppendString(entry, name) && AppendContainer(entry, DBUS_TYPE_VARIANT, signature, fill);
    });
}

bool AppendLabel(DBusMessageIter* dict, const char* property, const char* label) {
    return AppendProperty(dict, property, "s", [&](DBusMessageIter* v) { return AppendString(v, label); });
}
bool AppendItemProperties(DBusMessageIter* it, const std::string& label, const std::string& webRoot,
                          const std::string& login) {
    // The property names carry the full interface name as prefix, since the service reads them
    // from a single map.
    return AppendContainer(it, DBUS_TYPE_ARRAY, "{sv}", [&](DBusMessageIter* dict) {
        return AppendLabel(dict, "org.freedesktop.Secret.Item.Label", label.c_str()) &&
               AppendProperty(dict, "org.freedesktop.Secret.Item.Attributes", "a{ss}",
                              [&](DBusMessageIter* v) { return AppendAttributes(v, webRoot, login); });
    });
}
bool AppendCollectionProperties(DBusMessageIter* it, const char* label) {
    return AppendContainer(it, DBUS_TYPE_ARRAY, "{sv}", [&](DBusMessageIter* dict) {
        return AppendLabel(dict, "org.freedesktop.Secret.Collection.Label", label);
    });
}
// A secret as the service takes it: the session, the IV (none for plain transfer), the value and its type.
bool AppendSecret(DBusMessageIter* it, const std::string& session, const unsigned char* iv, std::size_t ivSize,
                  const unsigned char* value, std::size_t size) {
    // The order of the four fields is the type (oayays), the same that ReadSecret expects back.
    // The value is sent as bytes, so a password need not be valid UTF-8, unlike the web root and
    // login.
    return AppendContainer(it, DBUS_TYPE_STRUCT, nullptr, [&](DBusMessageIter* secret) {
        return AppendPath(secret, session.c_str()) && AppendBytes(secret, iv, ivSize) &&
               AppendBytes(secret, value, size) && AppendString(secret, "text/plain");
    });
}
// OpenSession's arguments: the algorithm and its input, our public key or, for plain transfer, an empty string.
bool AppendSessionRequest(DBusMessageIter* it, const char* algorithm, const std::vector<unsigned char>* publicKey) {
    return AppendString(it, algorithm) &&
           (publicKey
                ? AppendContainer(
                      it, DBUS_TYPE_VARIANT, "ay",
                      [&](DBusMessageIter* v) { return AppendBytes(v, publicKey->data(), publicKey->size()); })
                : AppendContainer(it, DBUS_TYPE_VARIANT, "s", [&](DBusMessageIter* v) { return AppendString(v, ""); }));
}

// The iterator must stand on an object path. The text belongs to the message, so it is copied and
// outlives it.
std::string ReadPath(DBusMessageIter* it) {
    const char* path = nullptr;
    dbus_message_iter_get_basic(it, &path);
    return path ? path : "";
}
std::vector<std::string> ReadPaths(DBusMessageIter* it) {
    std::vector<std::string> paths;
    DBusMessageIter array;
    dbus_message_iter_recurse(it, &array);
    // Past the last element, and at once for an empty array, the type is no longer an object path
    // and the loop ends.
    for (; dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_OBJECT_PATH; dbus_message_iter_next(&array))
        paths.push_back(ReadPath(&array));
    return paths;
}
// The bytes of the "ay" at `it`, which stay the message's.
std::pair<const unsigned char*, std::size_t> ReadBytes(DBusMessageIter* it) {
    // An empty array gives a null pointer and size 0. Callers have to keep the reply alive while
    // they use the pointer.
    DBusMessageIter array;
    dbus_message_iter_recurse(it, &array);
    const unsigned char* data = nullptr;
    int size = 0;
    if (dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_BYTE)
        dbus_message_iter_get_fixed_array(&array, &data, &size);
    return {data, data ? static_cast<std::size_t>(size) : 0};
}

// The session's transport: Diffie-Hellman in the 1024-bit MODP group of IKE (generator 2), the shared secret as long
// as the prime, HKDF-SHA256 of it as the AES-128 key.
class TKeyAgreement {
public:
    // Our half: the public key, most significant byte first.
    bool Start(std::vector<unsigned char>& publicKey) {
        // A key that holds only the group's parameters serves as the template from which the
        // private and public halves are generated.
        TPkey domain = Key(EVP_PKEY_KEY_PARAMETERS, nullptr);
        TPkeyCtx ctx(domain ? EVP_PKEY_CTX_new_from_pkey(nullptr, domain.get(), nullptr) : nullptr);
        EVP_PKEY* key = nullptr;
        if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 || EVP_PKEY_generate(ctx.get(), &key) <= 0)
            return false;
        // FKey owns the pair from here on; Finish needs its private half, so Start has to run
        // first on the same object.
        FKey.reset(key);
        BIGNUM* raw = nullptr;
        if (EVP_PKEY_get_bn_param(FKey.get(), OSSL_PKEY_PARAM_PUB_KEY, &raw) <= 0)
            return false;
        TBignum value(raw);
        // Leading zero bytes are not counted, so the key is usually 128 bytes long but can be
        // shorter. Read as a number it stays the same.
        publicKey.resize(static_cast<std::size_t>(BN_num_bytes(value.get())));
        return BN_bn2bin(value.get(), publicKey.data()) == static_cast<int>(publicKey.size());
    }

    // The service's half in, the session key out.
    bool Finish(const unsigned char* peerKey, std::size_t peerSize, unsigned char* sessionKey) {
        // Refuses a call without Start, an answer that held no key and a key longer than the
        // prime.
        if (!FKey || !peerKey || peerSize == 0 || peerSize > kPrimeSize)
            return false;
        TBignum value(BN_bin2bn(peerKey, static_cast<int>(peerSize), nullptr));
        TPkey peer = value ? Key(EVP_PKEY_PUBLIC_KEY, value.get()) : TPkey();
        TPkeyCtx ctx(peer ? EVP_PKEY_CTX_new_from_pkey(nullptr, FKey.get(), nullptr) : nullptr);
        TWiped shared(kPrimeSize);
        std::size_t size = shared.Size();
        // The service pads the secret to the prime's length with leading zeros; so does HKDF's input here.
        if (!ctx || EVP_PKEY_derive_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_dh_pad(ctx.get(), 1) <= 0 ||
            EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) <= 0 ||
            EVP_PKEY_derive(ctx.get(), shared.Data(), &size) <= 0 || size == 0 || size > kPrimeSize)
            return false;
        // If the secret comes out short, it is moved to the end and the front filled with zeros:
        // with 127 bytes, one zero goes before them. The key derivation hashes all 128 bytes, so a
        // missing zero would give both sides different keys.
        if (size < kPrimeSize) {
            std::memmove(shared.Data() + (kPrimeSize - size), shared.Data(), size);
            std::memset(shared.Data(), 0, kPrimeSize - size);
        }
        TKdf kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
        TKdfCtx kdfCtx(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);
        if (!kdfCtx)
            return false;
        char digest[] = "SHA256";
        // No salt (HKDF's all-zero one) and no info.
        const std::array<OSSL_PARAM, 3> params = {
            OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
            OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, shared.Data(), shared.Size()),
            OSSL_PARAM_construct_end()};
        // Writes exactly 16 bytes, for which `sessionKey` must have room.
        return EVP_KDF_derive(kdfCtx.get(), sessionKey, kKeySize, params.data()) == 1;
    }

private:
    // The group's domain, with a public key when `publicKey` is given.
    static TPkey Key(int selection, const BIGNUM* publicKey) {
        // Start calls this without a public key for the bare group, Finish with the service's
        // number to make a key OpenSSL can use as the peer. An empty result stands for failure of
        // any step.
        TBignum prime(BN_get_rfc2409_prime_1024(nullptr));
        TBignum generator(BN_new());
        // The builder only refers to the numbers pushed into it until OSSL_PARAM_BLD_to_param
        // runs, so the prime and the generator must live at least that long.
        TOwned<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free> build(OSSL_PARAM_BLD_new());
        if (!prime || !generator || !build || !BN_set_word(generator.get(), 2) ||
            !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_FFC_P, prime.get()) ||
            !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_FFC_G, generator.get()) ||
            (publicKey && !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_PUB_KEY, publicKey)))
            return {};
        TOwned<OSSL_PARAM, OSSL_PARAM_free> params(OSSL_PARAM_BLD_to_param(build.get()));
        TPkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr));
        EVP_PKEY* key = nullptr;
        if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
            EVP_PKEY_fromdata(ctx.get(), &key, selection, params.get()) <= 0)
            return {};
        return TPkey(key);
    }

    TPkey FKey;
};

// AES-128-CBC with PKCS #7 padding; `out` holds at least the input and a block.
bool Crypt(bool encrypt, const unsigned char* key, const unsigned char* iv, const unsigned char* in, std::size_t size,
           unsigned char* out, std::size_t& outSize) {
    // One routine serves both directions. When decrypting, the final step checks and removes the
    // padding, so damaged data or a wrong key usually shows up there as a failure.
    TCipherCtx ctx(EVP_CIPHER_CTX_new());
    int length = 0;
    int last = 0;
    // Input and padding together must fit the int lengths OpenSSL uses.
    if (!ctx || size > INT_MAX - kBlockSize ||
        EVP_CipherInit_ex2(ctx.get(), EVP_aes_128_cbc(), key, iv, encrypt ? 1 : 0, nullptr) != 1 ||
        EVP_CipherUpdate(ctx.get(), out, &length, in, static_cast<int>(size)) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out + length, &last) != 1)
        return false;
    // Padding always adds 1 to 16 bytes when encrypting: 10 bytes become 16, and 16 become 32.
    outSize = static_cast<std::size_t>(length) + static_cast<std::size_t>(last);
    return true;
}

// Refused does not set a reason, so the callers supply their own text for it; with Failed the
// reason has already been written.
enum class TOutcome {
    Done,
    Refused, // the user dismissed the prompt, or the service would not
    Failed,  // why is said
};

// A private connection to the session bus for one call of TKeyring, closed at its end: a bus or a service that went
// away between two calls costs nothing but the call that finds it gone.
class TLink {
public:
    explicit TLink(std::string& why) : FWhy(why) {}
    TLink(const TLink&) = delete;
    TLink& operator=(const TLink&) = delete;
    ~TLink() {
        // Wiped first, so that the early return for a link that never connected does not skip it.
        OPENSSL_cleanse(FKey.data(), FKey.size());
        if (!FConnection)
            return;
        // Set only once the service has opened a session, so there is nothing to end after a mere
        // search.
        if (!FSession.empty()) {
            TMessage close(dbus_message_new_method_call(kBusName, FSession.c_str(), kSessionInterface, "Close"));
            if (close) {
                // A service that went away is not started again for it.
                dbus_message_set_no_reply(close.get(), TRUE);
                dbus_message_set_auto_start(close.get(), FALSE);
                if (dbus_connection_send(FConnection, close.get(), nullptr))
                    dbus_connection_flush(FConnection);
            }
        }
        // A private connection has to be closed explicitly before its last reference is dropped.
        dbus_connection_close(FConnection);
        dbus_connection_unref(FConnection);
    }

    // The name of the D-Bus error of the last failed call, if it was one.
    const std::string& ErrorName() const { return FErrorName; }

    bool Connect() {
        const std::string address = SessionBusAddress();
        if (address.empty()) {
            FWhy = "no session bus";
            return false;
        }
        DBusError error;
        dbus_error_init(&error);
        FConnection = dbus_connection_open_private(address.c_str(), &error);
        if (FConnection) {
            // Losing the bus must end the call with an error and not the whole program.
            dbus_connection_set_exit_on_disconnect(FConnection, FALSE);
            // If registering fails, the open connection stays in FConnection and the destructor
            // closes it.
            if (dbus_bus_register(FConnection, &error))
                return true;
        }
        TakeError(error);
        return false;
    }

    // Falls back to plain transfer only for a service that knows no other.
    bool OpenSession() {
        // Kept because the refused first attempt overwrites the reason, although falling back is
        // not a failure.
        const std::string why = FWhy;
        TKeyAgreement agreement;
        std::vector<unsigned char> publicKey;
        if (!agreement.Start(publicKey)) {
            FWhy = "no key for the keyring's session";
            return false;
        }
        TMessage reply =
            Call(NewCall(kServicePath, kServiceInterface, "OpenSession",
                         [&](DBusMessageIter* it) { return AppendSessionRequest(it, kAlgorithm, &publicKey); }),
                 "vo");
        // Only this one error leads to plain transfer. A timeout, a lost service or a malformed
        // answer fails the call instead of quietly sending passwords unencrypted.
        if (!reply && FErrorName == DBUS_ERROR_NOT_SUPPORTED) {
            FWhy = why;
            reply = Call(NewCall(kServicePath, kServiceInterface, "OpenSession",
                                 [&](DBusMessageIter* it) { return AppendSessionRequest(it, "plain", nullptr); }),
                         "vo");
            if (!reply)
                return false;
            DBusMessageIter it;
            dbus_message_iter_init(reply.get(), &it);
            // Plain transfer has no key to exchange, so the variant in front of the session path
            // is skipped.
            dbus_message_iter_next(&it);
            FSession = ReadPath(&it);
            FEncrypted = false;
            return true;
        }
        if (!reply)
            return false;
        DBusMessageIter it;
        DBusMessageIter output;
        dbus_message_iter_init(reply.get(), &it);
        dbus_message_iter_recurse(&it, &output);
        std::pair<const unsigned char*, std::size_t> peer{nullptr, 0};
        // The signature check covers only the outer variant, so its content is checked here.
        // Anything but bytes leaves `peer` empty, and Finish then refuses it.
        if (dbus_message_iter_get_arg_type(&output) == DBUS_TYPE_ARRAY &&
            dbus_message_iter_get_element_type(&output) == DBUS_TYPE_BYTE)
            peer = ReadBytes(&output);
        dbus_message_iter_next(&it);
        // Stored before the key is computed, so that the destructor closes the session even when
        // the agreement fails.
        FSession = ReadPath(&it);
        if (!agreement.Finish(peer.first, peer.second, FKey.data())) {
            FWhy = "no key agreed with the keyring";
            return false;
        }
        FEncrypted = true;
        return true;
    }

    bool Search(const std::string& webRoot, const std::string& login, std::vector<std::string>& unlocked,
                std::vector<std::string>& locked) {
        // Has to come before the message is built, as the Append helpers hand both texts to
        // libdbus unchecked.
        if (!CheckText(webRoot, login))
            return false;
        TMessage reply = Call(NewCall(kServicePath, kServiceInterface, "SearchItems",
                                      [&](DBusMessageIter* it) { return AppendAttributes(it, webRoot, login); }),
                              "aoao");
        if (!reply)
            return false;
        DBusMessageIter it;
        dbus_message_iter_init(reply.get(), &it);
        // The service answers with two lists, the unlocked items first and the locked ones second.
        unlocked = ReadPaths(&it);
        dbus_message_iter_next(&it);
        locked = ReadPaths(&it);
        return true;
    }

    // Unlocks an item or a collection, asking the user if the service wants to.
    TOutcome Unlock(const std::string& path) {
        TMessage reply = Call(NewCall(kServicePath, kServiceInterface, "Unlock",
                                      [&](DBusMessageIter* it) { return AppendPaths(it, {path}); }),
                              "aoo");
        if (!reply)
            return TOutcome::Failed;
        DBusMessageIter it;
        dbus_message_iter_init(reply.get(), &it);
        // The answer lists what could be unlocked at once, followed by the path of a prompt. The
        // path \"/\" means that no prompt is needed, and then an empty list is a refusal.
        const bool unlocked = !ReadPaths(&it).empty();
        dbus_message_iter_next(&it);
        const std::string prompt = ReadPath(&it);
        if (prompt == "/")
            return unlocked ? TOutcome::Done : TOutcome::Refused;
        // No result is asked for: the caller already knows the path, and only the outcome counts.
        return Prompt(prompt, nullptr);
    }

    bool ReadSecret(const std::string& item, std::string& password) {
        // The session path tells the service which key to encrypt the secret with, so OpenSession
        // must have succeeded on this link.
        TMessage reply = Call(NewCall(item.c_str(), kItemInterface, "GetSecret",
                                      [&](DBusMessageIter* it) { return AppendPath(it, FSession.c_str()); }),
                              "(oayays)");
        if (!reply)
            return false;
        DBusMessageIter it;
        DBusMessageIter secret;
        dbus_message_iter_init(reply.get(), &it);
        dbus_message_iter_recurse(&it, &secret);
        // Skips the session path, the first of the four fields; the content type at the end is not
        // read.
        dbus_message_iter_next(&secret);
        // Both pointers lead into `reply`, which therefore has to live until the password has been
        // copied.
        const auto [iv, ivSize] = ReadBytes(&secret);
        dbus_message_iter_next(&secret);
        const auto [value, size] = ReadBytes(&secret);
        if (!FEncrypted) {
            // Without the check an empty secret would hand a null pointer to assign; `password` is
            // left as the caller passed it, which Lookup has emptied.
            if (size > 0)
                password.assign(reinterpret_cast<const char*>(value), size);
            return true;
        }
        TWiped plain(size + kBlockSize);
        std::size_t plainSize = 0;
        // CBC output with padding is at least one block and always whole blocks, so 16 or 32 bytes
        // are plausible and 0 or 20 are not. The IV has to be one block as well.
        if (ivSize != kBlockSize || size == 0 || size % kBlockSize != 0 ||
            !Crypt(false, FKey.data(), iv, value, size, plain.Data(), plainSize)) {
            FWhy = "the keyring's answer cannot be decrypted";
            return false;
        }
        // The length comes from Crypt, after the padding is removed, and not from the size of the
        // buffer.
        password.assign(reinterpret_cast<const char*>(plain.Data()), plainSize);
        return true;
    }

    // The default keyring, made where there is none.
    bool DefaultCollection(std::string& collection) {
        TMessage reply = Call(NewCall(kServicePath, kServiceInterface, "ReadAlias",
                                      [&](DBusMessageIter* it) { return AppendString(it, "default"); }),
                              "o");
        if (!reply) {
            // A service without aliases may still serve the default keyring under its well-known path.
            collection = kDefaultAliasPath;
            return true;
        }
        DBusMessageIter it;
        dbus_message_iter_init(reply.get(), &it);
        collection = ReadPath(&it);
        // The path \"/\" means that the alias points to no collection, and only then is one
        // created.
        if (collection != "/")
            return true;
        reply =
            Call(NewCall(kServicePath, kServiceInterface, "CreateCollection",
                         [&](DBusMessageIter* it) {
                             return AppendCollectionProperties(it, "Default keyring") && AppendString(it, "default");
                         }),
                 "oo");
        if (!reply)
            return false;
        dbus_message_iter_init(reply.get(), &it);
        collection = ReadPath(&it);
        dbus_message_iter_next(&it);
        const std::string prompt = ReadPath(&it);
        // If the service needs the user's consent, the path just read is not yet the collection's;
        // Prompt puts the real one in its place when the user agrees.
        const TOutcome made = prompt == "/" ? TOutcome::Done : Prompt(prompt, &collection);
        if (made == TOutcome::Failed)
            return false;
        // Even a completed prompt need not name an object, so the path is checked before anyone
        // stores into it.
        if (made == TOutcome::Refused || collection.empty() || collection == "/") {
            FWhy = "no default keyring, and none was made";
            return false;
        }
        return true;
    }

    // Stores or replaces the item.
    TOutcome CreateItem(const std::string& collection, const std::string& webRoot, const std::string& login,
                        const std::string& password) {
        if (!CheckText(webRoot, login))
            return TOutcome::Failed;
        std::array<unsigned char, kBlockSize> iv{};
        // Room for the password and one block of padding: 10 bytes reserve 26, of which 16 are
        // used. For plain transfer the vector stays empty and `data` points at the password
        // itself.
        std::vector<unsigned char> value(FEncrypted ? password.size() + kBlockSize : 0);
        const unsigned char* data = reinterpret_cast<const unsigned char*>(password.data());
        std::size_t size = password.size();
        if (FEncrypted) {
            std::size_t encrypted = 0;
            // Each call draws a new IV, also when Store tries a second time, so equal passwords do
            // not give equal cipher text.
            if (RAND_bytes(iv.data(), static_cast<int>(iv.size())) != 1 ||
                !Crypt(true, FKey.data(), iv.data(), data, size, value.data(), encrypted)) {
                FWhy = "the password cannot be encrypted for the keyring";
                return TOutcome::Failed;
            }
            data = value.data();
            size = encrypted;
        }
        // For people looking at their keyring; searches go by the attributes and not by this text.
        const std::string label = "Zentik: " + login + " @ " + webRoot;
        TMessage reply =
            Call(NewCall(collection.c_str(), kCollectionInterface, "CreateItem",
                         [&](DBusMessageIter* it) {
                             // The closing `true` asks the service to replace an item with the
                             // same attributes, so storing again changes the password and adds no
                             // duplicate.
                             return AppendItemProperties(it, label, webRoot, login) &&
                                    AppendSecret(it, FSession, iv.data(), FEncrypted ? iv.size() : 0, data, size) &&
                                    AppendBool(it, true);
                         }),
                 "oo");
        if (!reply)
            return TOutcome::Failed;
        DBusMessageIter it;
        dbus_message_iter_init(reply.get(), &it);
        std::string item = ReadPath(&it);
        dbus_message_iter_next(&it);
        const std::string prompt = ReadPath(&it);
        if (prompt != "/")
            return Prompt(prompt, &item);
        // With neither a prompt nor an item path, the service has declined without reporting an
        // error.
        return item != "/" ? TOutcome::Done : TOutcome::Refused;
    }

    TOutcome Delete(const std::string& item) {
        // Delete takes no arguments, hence nullptr in place of a fill function.
        TMessage reply = Call(NewCall(item.c_str(), kItemInterface, "Delete", nullptr), "o");
        if (!reply) {
            // Gone meanwhile is gone.
            return FErrorName == kNoSuchObject || FErrorName == DBUS_ERROR_UNKNOWN_OBJECT ? TOutcome::Done
                                                                                          : TOutcome::Failed;
        }
        DBusMessageIter it;
        dbus_message_iter_init(reply.get(), &it);
        const std::string prompt = ReadPath(&it);
        return prompt == "/" ? TOutcome::Done : Prompt(prompt, nullptr);
    }

private:
    template <class TFill>
    static TMessage NewCall(const char* path, const char* interface, const char* method, TFill fill) {
        TMessage call(dbus_message_new_method_call(kBusName, path, interface, method));
        // Decided at compile time, as nullptr cannot be called like a function.
        if constexpr (!std::is_same_v<TFill, std::nullptr_t>) {
            DBusMessageIter it;
            if (call) {
                dbus_message_iter_init_append(call.get(), &it);
                // A message that was only partly filled must not be sent, so it is dropped and
                // Call reports the null.
                if (!fill(&it))
                    call.reset();
            }
        }
        return call;
    }

    // The reply to `call`, checked to have the `signature` the interface gives it; null once `why` is said.
    TMessage Call(TMessage call, const char* signature) {
        // Cleared on every call, so that a caller comparing the name later cannot mistake an older
        // error for the current one.
        FErrorName.clear();
        if (!call) {
            FWhy = "out of memory for a message to the keyring";
            return {};
        }
        DBusError error;
        dbus_error_init(&error);
        // Signals that arrive during this wait are not lost: they stay in the connection's queue,
        // from which Wait takes them.
        TMessage reply(dbus_connection_send_with_reply_and_block(FConnection, call.get(), kReplyTimeoutMs, &error));
        if (!reply) {
            TakeError(error);
            return {};
        }
        // The callers step through replies without checking each type, and reading a value of the
        // wrong type is undefined. This check is what lets them do so.
        if (!dbus_message_has_signature(reply.get(), signature)) {
            FWhy = "the Secret Service gave an answer of an unknown form";
            return {};
        }
        return reply;
    }

    void TakeError(DBusError& error) {
        // A call can fail without filling in an error; the name is then emptied, too, so that no
        // comparison matches.
        if (!dbus_error_is_set(&error)) {
            FErrorName.clear();
            FWhy = "the session bus cannot be reached";
            return;
        }
        // The name is copied before the error is freed. It also stands in as the reason when the
        // error carries no message.
        FErrorName = error.name ? error.name : "";
        if (FErrorName == DBUS_ERROR_SERVICE_UNKNOWN || FErrorName == DBUS_ERROR_NAME_HAS_NO_OWNER)
            FWhy = "no Secret Service on the session bus";
        else
            FWhy = error.message && *error.message ? error.message : FErrorName;
        dbus_error_free(&error);
    }

    bool CheckText(const std::string& webRoot, const std::string& login) {
        if (IsText(webRoot) && IsText(login))
            return true;
        // No call was made, so the error name of an earlier one must not be left for Store to
        // read.
        FErrorName.clear();
        FWhy = "the web root or the login is no valid UTF-8 text";
        return false;
    }

    bool AddMatch(const std::string& rule) {
        DBusError error;
        dbus_error_init(&error);
        // Passing an error makes libdbus wait for the bus to confirm the rule, so the rule is in
        // force when this returns.
        dbus_bus_add_match(FConnection, rule.c_str(), &error);
        if (!dbus_error_is_set(&error))
            return true;
        TakeError(error);
        return false;
    }

    // Shows the prompt and waits for its end, for as long as the user takes: only a bus or a service that goes away
    // ends the wait otherwise. `result` gets the object the prompt's operation made, if it says one.
    TOutcome Prompt(const std::string& prompt, std::string* result) {
        // Watched before the prompt is shown, so that no answer can pass unseen.
        const std::string completed = std::string("type='signal',sender='") + kBusName + "',interface='" +
                                      kPromptInterface + "',member='Completed',path='" + prompt + "'";
        // Reports a change of owner for the service's name, which is how a service that ends while
        // its prompt is open gets noticed.
        const std::string vanished = std::string("type='signal',sender='") + DBUS_SERVICE_DBUS + "',interface='" +
                                     DBUS_INTERFACE_DBUS + "',member='NameOwnerChanged',arg0='" + kBusName + "'";
        if (!AddMatch(completed))
            return TOutcome::Failed;
        TOutcome outcome = AddMatch(vanished) ? Wait(prompt, result) : TOutcome::Failed;
        // Both rules are dropped whatever the outcome, since one link can go through several
        // prompts, such as unlocking the collection and then creating the item.
        dbus_bus_remove_match(FConnection, vanished.c_str(), nullptr);
        dbus_bus_remove_match(FConnection, completed.c_str(), nullptr);
        return outcome;
    }

    TOutcome Wait(const std::string& prompt, std::string* result) {
        // The reply to this call only says that the prompt was started. The empty string is the
        // window id: there is no parent window to name.
        if (!Call(NewCall(prompt.c_str(), kPromptInterface, "Prompt",
                          [](DBusMessageIter* it) { return AppendString(it, ""); }),
                  ""))
            return TOutcome::Failed;
        for (;;) {
            // The queue is emptied before blocking, because the Completed signal may already have
            // arrived during the call above; blocking first could then wait forever.
            while (DBusMessage* raw = dbus_connection_pop_message(FConnection)) {
                TMessage message(raw);
                DBusMessageIter it;
                // The path is compared as well, so that the end of another prompt is not taken for
                // this one.
                if (dbus_message_is_signal(raw, kPromptInterface, "Completed") &&
                    dbus_message_has_path(raw, prompt.c_str()) && dbus_message_has_signature(raw, "bv")) {
                    dbus_bool_t dismissed = FALSE;
                    dbus_message_iter_init(raw, &it);
                    dbus_message_iter_get_basic(&it, &dismissed);
                    if (dismissed)
                        return TOutcome::Refused;
                    DBusMessageIter value;
                    dbus_message_iter_next(&it);
                    dbus_message_iter_recurse(&it, &value);
                    // Creating something yields an object path, unlocking a list of them. Only the
                    // first kind fits `result`, which otherwise keeps its value.
                    if (result && dbus_message_iter_get_arg_type(&value) == DBUS_TYPE_OBJECT_PATH)
                        *result = ReadPath(&value);
                    return TOutcome::Done;
                }
                if (dbus_message_is_signal(raw, DBUS_INTERFACE_LOCAL, "Disconnected")) {
                    FWhy = "the session bus went away";
                    return TOutcome::Failed;
                }
                if (dbus_message_is_signal(raw, DBUS_INTERFACE_DBUS, "NameOwnerChanged") &&
                    dbus_message_has_signature(raw, "sss")) {
                    const char* name = nullptr;
                    const char* owner = nullptr;
                    dbus_message_iter_init(raw, &it);
                    dbus_message_iter_get_basic(&it, &name);
                    dbus_message_iter_next(&it);
                    // The arguments are the name, the old owner and the new owner; the two steps
                    // pass over the old one.
                    dbus_message_iter_next(&it);
                    dbus_message_iter_get_basic(&it, &owner);
                    // An empty new owner means that nobody holds the name any more. A change to
                    // another owner does not end the wait.
                    if (name && owner && std::strcmp(name, kBusName) == 0 && !*owner) {
                        FWhy = "the Secret Service went away";
                        return TOutcome::Failed;
                    }
                }
            }
            // Blocks without a time limit until there is traffic, and returns false once the
            // connection is gone.
            if (!dbus_connection_read_write(FConnection, -1)) {
                FWhy = "the session bus went away";
                return TOutcome::Failed;
            }
        }
    }

    // Refers to the caller's text, which must outlive the link.
    std::string& FWhy;
    std::string FErrorName;
    DBusConnection* FConnection = nullptr;
    std::string FSession;
    // Chosen once by OpenSession; ReadSecret and CreateItem both follow it, so a link never mixes
    // plain and encrypted secrets.
    bool FEncrypted = false;
    std::array<unsigned char, kKeySize> FKey{};
};

} // namespace

// Goes through the whole session handshake, so a bus without a working service counts as
// unavailable. The link closes the session again on return.
bool TKeyring::Available() {
    TLink link(FLastError);
    return link.Connect() && link.OpenSession();
}

TKeyring::TLookup TKeyring::Lookup(const std::string& webRoot, const std::string& login, bool unlock,
                                   std::string& password) {
    // Emptied first, so that every result other than Found leaves no old password behind.
    password.clear();
    TLink link(FLastError);
    std::vector<std::string> unlocked;
    std::vector<std::string> locked;
    // The search runs before the session is opened: an absent item is reported without the cost of
    // a key agreement.
    if (!link.Connect() || !link.Search(webRoot, login, unlocked, locked))
        return TLookup::Unavailable;
    if (unlocked.empty() && locked.empty())
        return TLookup::Absent;
    if (!link.OpenSession())
        return TLookup::Unavailable;
    // The first unlocked item, else the first locked one, unlocked if asked for.
    const std::string& item = unlocked.empty() ? locked.front() : unlocked.front();
    // The order of the conditions matters: without `unlock` the service is not asked, so no prompt
    // can appear.
    if (unlocked.empty() && (!unlock || link.Unlock(item) != TOutcome::Done)) {
        FLastError = "the keyring is locked";
        return TLookup::Locked;
    }
    // An item that gives no secret counts as locked, as it always did; the reason stays for the log.
    return link.ReadSecret(item, password) ? TLookup::Found : TLookup::Locked;
}

bool TKeyring::Store(const std::string& webRoot, const std::string& login, const std::string& password) {
    TLink link(FLastError);
    std::string collection;
    // The session comes before the collection, so that the user is not asked to create a keyring
    // that could not be written to anyway.
    if (!link.Connect() || !link.OpenSession() || !link.DefaultCollection(collection))
        return false;
    TOutcome stored = link.CreateItem(collection, webRoot, login, password);
    // A locked keyring says so only when written to.
    if (stored == TOutcome::Failed && link.ErrorName() == kIsLocked) {
        // The whole collection is unlocked, not an item, because a new item needs a writable
        // collection.
        const TOutcome unlocked = link.Unlock(collection);
        if (unlocked == TOutcome::Refused)
            FLastError = "the keyring is locked";
        if (unlocked != TOutcome::Done)
            return false;
        // Tried just once more; if the collection is locked again by then, the call fails with the
        // service's reason.
        stored = link.CreateItem(collection, webRoot, login, password);
    }
    if (stored == TOutcome::Refused)
        FLastError = "the keyring did not take the password";
    return stored == TOutcome::Done;
}

// Finding nothing counts as success, since there is nothing left to delete. With locked matches
// the unlocked ones are still deleted, but the result is false.
bool TKeyring::Clear(const std::string& webRoot, const std::string& login) {
    TLink link(FLastError);
    std::vector<std::string> unlocked;
    std::vector<std::string> locked;
    if (!link.Connect() || !link.Search(webRoot, login, unlocked, locked))
        return false;
    bool cleared = true;
    for (const std::string& item : unlocked) {
        const TOutcome deleted = link.Delete(item);
        if (deleted == TOutcome::Refused)
            FLastError = "the keyring kept the item";
        // One failure makes the result false for good, yet the loop goes on and tries the
        // remaining items.
        cleared = deleted == TOutcome::Done && cleared;
    }
    // A locked item stays: removing it is no reason to ask the user to unlock the keyring.
    if (!locked.empty()) {
        FLastError = "the keyring is locked";
        return false;
    }
    return cleared;
}

} // namespace zentik
