// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/platform/TKeyring.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#include <mutex>

#include <libsecret/secret.h>

namespace zentik {

namespace {

// libsecret, and GIO and GObject with it (about 1.3 MB resident), is loaded the first time a session bus is there to
// be asked, so that a run without one never carries it. The functions are those of the library's own headers.
struct TSecretApi {
#define ZENTIK_SECRET_FUNCTION(name) decltype(&::name) name = nullptr
    ZENTIK_SECRET_FUNCTION(secret_service_get_sync);
    ZENTIK_SECRET_FUNCTION(secret_service_search_sync);
    ZENTIK_SECRET_FUNCTION(secret_service_store_sync);
    ZENTIK_SECRET_FUNCTION(secret_service_clear_sync);
    ZENTIK_SECRET_FUNCTION(secret_item_get_locked);
    ZENTIK_SECRET_FUNCTION(secret_item_get_secret);
    ZENTIK_SECRET_FUNCTION(secret_value_new);
    ZENTIK_SECRET_FUNCTION(secret_value_get);
    ZENTIK_SECRET_FUNCTION(secret_value_unref);
    ZENTIK_SECRET_FUNCTION(g_object_unref);
    ZENTIK_SECRET_FUNCTION(g_list_free_full);
    ZENTIK_SECRET_FUNCTION(g_hash_table_new);
    ZENTIK_SECRET_FUNCTION(g_hash_table_insert);
    ZENTIK_SECRET_FUNCTION(g_hash_table_unref);
    ZENTIK_SECRET_FUNCTION(g_str_hash);
    ZENTIK_SECRET_FUNCTION(g_str_equal);
    ZENTIK_SECRET_FUNCTION(g_clear_error);
#undef ZENTIK_SECRET_FUNCTION
    std::string Missing; // why the library cannot be used; empty when it can
};

const TSecretApi& SecretApi() {
    static TSecretApi api;
    static std::once_flag loaded;
    std::call_once(loaded, [] {
        void* library = ::dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            const char* why = ::dlerror();
            api.Missing = why ? why : "libsecret-1.so.0 cannot be loaded";
            return;
        }
        auto find = [&](auto& function, const char* name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(library, name));
            if (!function && api.Missing.empty())
                api.Missing = std::string("libsecret-1.so.0 lacks ") + name;
        };
#define ZENTIK_SECRET_FIND(name) find(api.name, #name)
        ZENTIK_SECRET_FIND(secret_service_get_sync);
        ZENTIK_SECRET_FIND(secret_service_search_sync);
        ZENTIK_SECRET_FIND(secret_service_store_sync);
        ZENTIK_SECRET_FIND(secret_service_clear_sync);
        ZENTIK_SECRET_FIND(secret_item_get_locked);
        ZENTIK_SECRET_FIND(secret_item_get_secret);
        ZENTIK_SECRET_FIND(secret_value_new);
        ZENTIK_SECRET_FIND(secret_value_get);
        ZENTIK_SECRET_FIND(secret_value_unref);
        ZENTIK_SECRET_FIND(g_object_unref);
        ZENTIK_SECRET_FIND(g_list_free_full);
        ZENTIK_SECRET_FIND(g_hash_table_new);
        ZENTIK_SECRET_FIND(g_hash_table_insert);
        ZENTIK_SECRET_FIND(g_hash_table_unref);
        ZENTIK_SECRET_FIND(g_str_hash);
        ZENTIK_SECRET_FIND(g_str_equal);
        ZENTIK_SECRET_FIND(g_clear_error);
#undef ZENTIK_SECRET_FIND
        // The library stays loaded for the run: GLib's types cannot be unloaded.
    });
    return api;
}

const SecretSchema* PasswordSchema() {
    static const SecretSchema schema = {"org.zentik.CabinetPassword",
                                        SECRET_SCHEMA_NONE,
                                        {{"webroot", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"login", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    return &schema;
}

// GDBus would otherwise fall back to launching a bus of its own for an X display.
bool SessionBusNamed() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
        return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    return runtime && *runtime && ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

struct TAttributes {
    GHashTable* Table;
    TAttributes(const std::string& webRoot, const std::string& login)
        : Table(SecretApi().g_hash_table_new(SecretApi().g_str_hash, SecretApi().g_str_equal)) {
        SecretApi().g_hash_table_insert(Table, const_cast<char*>("webroot"), const_cast<char*>(webRoot.c_str()));
        SecretApi().g_hash_table_insert(Table, const_cast<char*>("login"), const_cast<char*>(login.c_str()));
    }
    ~TAttributes() { SecretApi().g_hash_table_unref(Table); }
    TAttributes(const TAttributes&) = delete;
    TAttributes& operator=(const TAttributes&) = delete;
};

std::string TakeError(GError*& error, const char* otherwise) {
    std::string text = error && error->message ? error->message : otherwise;
    SecretApi().g_clear_error(&error);
    return text;
}

// The service proxy is libsecret's shared one: made once a Secret Service answers, kept for the run.
SecretService* Service(std::string& why) {
    if (!SessionBusNamed()) {
        why = "no session bus";
        return nullptr;
    }
    if (!SecretApi().Missing.empty()) {
        why = SecretApi().Missing;
        return nullptr;
    }
    GError* error = nullptr;
    SecretService* service = SecretApi().secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (!service)
        why = TakeError(error, "no Secret Service on the session bus");
    return service;
}

} // namespace

bool TKeyring::Available() {
    SecretService* service = Service(FLastError);
    if (service)
        SecretApi().g_object_unref(service);
    return service != nullptr;
}

TKeyring::TLookup TKeyring::Lookup(const std::string& webRoot, const std::string& login, bool unlock,
                                   std::string& password) {
    password.clear();
    SecretService* service = Service(FLastError);
    if (!service)
        return TLookup::Unavailable;
    TAttributes attributes(webRoot, login);
    const int flags = SECRET_SEARCH_LOAD_SECRETS | (unlock ? SECRET_SEARCH_UNLOCK : 0);
    GError* error = nullptr;
    GList* items = SecretApi().secret_service_search_sync(service, PasswordSchema(), attributes.Table,
                                                          static_cast<SecretSearchFlags>(flags), nullptr, &error);
    SecretApi().g_object_unref(service);
    if (error) {
        FLastError = TakeError(error, "the search failed");
        return TLookup::Unavailable;
    }
    TLookup found = TLookup::Absent;
    for (GList* at = items; at && found != TLookup::Found; at = at->next) {
        auto* item = static_cast<SecretItem*>(at->data);
        SecretValue* value =
            SecretApi().secret_item_get_locked(item) ? nullptr : SecretApi().secret_item_get_secret(item);
        if (!value) {
            found = TLookup::Locked;
            continue;
        }
        gsize length = 0;
        const gchar* bytes = SecretApi().secret_value_get(value, &length);
        password.assign(bytes, length);
        SecretApi().secret_value_unref(value);
        found = TLookup::Found;
    }
    SecretApi().g_list_free_full(items, SecretApi().g_object_unref);
    if (found == TLookup::Locked)
        FLastError = "the keyring is locked";
    return found;
}

bool TKeyring::Store(const std::string& webRoot, const std::string& login, const std::string& password) {
    SecretService* service = Service(FLastError);
    if (!service)
        return false;
    TAttributes attributes(webRoot, login);
    SecretValue* value =
        SecretApi().secret_value_new(password.data(), static_cast<gssize>(password.size()), "text/plain");
    const std::string label = "Zentik: " + login + " @ " + webRoot;
    GError* error = nullptr;
    const gboolean stored = SecretApi().secret_service_store_sync(
        service, PasswordSchema(), attributes.Table, SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr, &error);
    SecretApi().secret_value_unref(value);
    SecretApi().g_object_unref(service);
    if (!stored)
        FLastError = TakeError(error, "the keyring did not take the password");
    return stored;
}

bool TKeyring::Clear(const std::string& webRoot, const std::string& login) {
    SecretService* service = Service(FLastError);
    if (!service)
        return false;
    TAttributes attributes(webRoot, login);
    GError* error = nullptr;
    SecretApi().secret_service_clear_sync(service, PasswordSchema(), attributes.Table, nullptr, &error);
    SecretApi().g_object_unref(service);
    if (error) {
        FLastError = TakeError(error, "the item cannot be removed");
        return false;
    }
    return true;
}

} // namespace zentik
