// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/platform/TKeyring.h"

#include <sys/stat.h>

#include <cstdlib>

#include <libsecret/secret.h>

namespace zentik {

namespace {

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
        : Table(g_hash_table_new(g_str_hash, g_str_equal)) {
        g_hash_table_insert(Table, const_cast<char*>("webroot"), const_cast<char*>(webRoot.c_str()));
        g_hash_table_insert(Table, const_cast<char*>("login"), const_cast<char*>(login.c_str()));
    }
    ~TAttributes() { g_hash_table_unref(Table); }
    TAttributes(const TAttributes&) = delete;
    TAttributes& operator=(const TAttributes&) = delete;
};

std::string TakeError(GError*& error, const char* otherwise) {
    std::string text = error && error->message ? error->message : otherwise;
    g_clear_error(&error);
    return text;
}

// The service proxy is libsecret's shared one: made once a Secret Service answers, kept for the run.
SecretService* Service(std::string& why) {
    if (!SessionBusNamed()) {
        why = "no session bus";
        return nullptr;
    }
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (!service)
        why = TakeError(error, "no Secret Service on the session bus");
    return service;
}

} // namespace

bool TKeyring::Available() {
    SecretService* service = Service(FLastError);
    if (service)
        g_object_unref(service);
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
    GList* items = secret_service_search_sync(service, PasswordSchema(), attributes.Table,
                                              static_cast<SecretSearchFlags>(flags), nullptr, &error);
    g_object_unref(service);
    if (error) {
        FLastError = TakeError(error, "the search failed");
        return TLookup::Unavailable;
    }
    TLookup found = TLookup::Absent;
    for (GList* at = items; at && found != TLookup::Found; at = at->next) {
        auto* item = static_cast<SecretItem*>(at->data);
        SecretValue* value = secret_item_get_locked(item) ? nullptr : secret_item_get_secret(item);
        if (!value) {
            found = TLookup::Locked;
            continue;
        }
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        password.assign(bytes, length);
        secret_value_unref(value);
        found = TLookup::Found;
    }
    g_list_free_full(items, g_object_unref);
    if (found == TLookup::Locked)
        FLastError = "the keyring is locked";
    return found;
}

bool TKeyring::Store(const std::string& webRoot, const std::string& login, const std::string& password) {
    SecretService* service = Service(FLastError);
    if (!service)
        return false;
    TAttributes attributes(webRoot, login);
    SecretValue* value = secret_value_new(password.data(), static_cast<gssize>(password.size()), "text/plain");
    const std::string label = "Zentik: " + login + " @ " + webRoot;
    GError* error = nullptr;
    const gboolean stored = secret_service_store_sync(service, PasswordSchema(), attributes.Table,
                                                      SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr, &error);
    secret_value_unref(value);
    g_object_unref(service);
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
    secret_service_clear_sync(service, PasswordSchema(), attributes.Table, nullptr, &error);
    g_object_unref(service);
    if (error) {
        FLastError = TakeError(error, "the item cannot be removed");
        return false;
    }
    return true;
}

} // namespace zentik
