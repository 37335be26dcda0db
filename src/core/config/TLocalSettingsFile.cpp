// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/config/TLocalSettingsFile.h"

#include <exception>

#include "core/platform/TAutorun.h"
#include "core/platform/TDataProtection.h"
#include "core/platform/TKeyring.h"
#include "core/platform/TRegistry.h"

namespace zentik {

// Ties a registry, a password protection, an autorun entry and an optional keyring to one settings
// store, so that the tray program handles them as a single object. Open makes these parts first
// and the store last, since the store is made from them; Load, MarkEdited and Save then work
// through that store. ReadStoredCredentials makes a second registry and store for the length of
// the call and shares the other parts. Load does not check for a store, so Open must come before
// it.
TLocalSettingsFile::TLocalSettingsFile(TLocalSettingsFileOptions options) : FOptions(std::move(options)) {}

// Defined here because the header merely forward-declares the owned types, and unique_ptr needs
// them complete to delete them.
TLocalSettingsFile::~TLocalSettingsFile() = default;

void TLocalSettingsFile::Open(TLocalSettingsStore::TLog log) {
    // The lambda keeps its own copy of the log function, as the original is moved into the store
    // at the end of Open.
    FRegistry = std::make_unique<TRegistry>(FOptions.RegistryFile.empty() ? TRegistry::DefaultFileName()
                                                                          : FOptions.RegistryFile,
                                            [log](const std::string& line) {
                                                if (log)
                                                    log("WARNING " + line);
                                            });
    FProtection = FOptions.KeyFile.empty()
                      ? std::make_unique<TDataProtection>()
                      : std::make_unique<TDataProtection>(FOptions.KeyFile, FOptions.MachineIdFile);
    FAutorun = FOptions.AutostartFile.empty() ? std::make_unique<TAutorun>()
                                              : std::make_unique<TAutorun>(FOptions.AutostartFile);
    if (FOptions.Keyring)
        FKeyring = std::make_unique<TKeyring>();
    FStore = std::make_unique<TLocalSettingsStore>(*FRegistry, *FProtection, *FAutorun, std::move(log));
    FStore->UseKeyring(FKeyring.get());
}

std::string TLocalSettingsFile::PasswordPlace() const {
    return FStore ? PasswordPlaceText(FStore->PasswordForm(), FStore->KeyringAnswers()) : std::string();
}

bool TLocalSettingsFile::Load(TLocalSettings& settings) {
    return FStore->LoadFromIniLocal(settings);
}

bool TLocalSettingsFile::ReadStoredCredentials(std::string& login, std::string& password) const {
    if (!FProtection || !FAutorun)
        return false;
    try {
        TRegistry registry(FOptions.RegistryFile.empty() ? TRegistry::DefaultFileName() : FOptions.RegistryFile);
        TLocalSettingsStore store(registry, *FProtection, *FAutorun);
        store.UseKeyring(FKeyring.get(), true);
        TLocalSettings stored;
        if (!store.LoadFromIniLocal(stored))
            return false;
        // Written after a successful load, so a false return leaves the caller's strings as they
        // were.
        login = std::move(stored.Login);
        password = std::move(stored.Password);
        return true;
    } catch (const std::exception&) {
        return false; // a value of another type: the file is not what this program wrote
    }
}

void TLocalSettingsFile::MarkEdited(std::string_view name) {
    if (FStore)
        FStore->MarkEdited(name);
}

void TLocalSettingsFile::Save(const TLocalSettings& settings, const std::string& executablePath) {
    if (!FStore)
        return;
    FStore->SaveToIniLocal(settings, executablePath);
    (void)FRegistry->Flush(); // a failure is logged by the registry
}

} // namespace zentik
