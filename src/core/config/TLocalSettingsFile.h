// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/config/TLocalSettings.h"

namespace zentik {

class TAutorun;
class TDataProtection;
class TKeyring;
class TRegistry;

// Where the subscriber's settings live: the registry file, the protection of the stored password and the autorun
// entry. Empty names stand for the user's own files.
struct TLocalSettingsFileOptions {
    std::string RegistryFile;
    std::string KeyFile, MachineIdFile;
    std::string AutostartFile;
    // The desktop's keyring is asked whenever one answers on the session bus; false keeps the password in the file.
    bool Keyring = true;
};

// The subscriber's settings file as the tray program uses it: opened once the event log can take its warnings, then
// loaded, marked as edited value by value, and saved whole.
class TLocalSettingsFile {
public:
    explicit TLocalSettingsFile(TLocalSettingsFileOptions options);
    ~TLocalSettingsFile();

    // Reads the registry file; `log` receives its warnings and the store's lines.
    void Open(TLocalSettingsStore::TLog log);
    bool IsOpen() const { return FStore != nullptr; }
    // As TLocalSettingsStore::LoadFromIniLocal; after Open.
    bool Load(TLocalSettings& settings);
    // The login and password the file holds now, as another program (zentik-cli) may have stored them since the
    // load; false when there is no web root or the file cannot be read. This run's load and save are not touched.
    bool ReadStoredCredentials(std::string& login, std::string& password) const;
    // A value the user changed in this run; nothing before Open.
    void MarkEdited(std::string_view name);
    // Writes the values read or edited in this run and the registry file with them; nothing before Open.
    void Save(const TLocalSettings& settings, const std::string& executablePath);
    // Where the saved password rests, for the settings page; after Load.
    std::string PasswordPlace() const;

private:
    TLocalSettingsFileOptions FOptions;
    std::unique_ptr<TRegistry> FRegistry;
    std::unique_ptr<TDataProtection> FProtection;
    std::unique_ptr<TAutorun> FAutorun;
    std::unique_ptr<TKeyring> FKeyring;
    std::unique_ptr<TLocalSettingsStore> FStore;
};

} // namespace zentik
