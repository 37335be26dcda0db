// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "core/base/Currency.h"
#include "core/platform/TRegistry.h"

namespace zentik {

class TAutorun;
class TDataProtection;
class TKeyring;

inline constexpr const char* kParametersKey = "\\Software\\Tarvek\\Zentik\\Parameters\\";
inline constexpr const char* kWindowKey = "\\Software\\Tarvek\\Zentik\\Window\\";

// The subscriber's own settings. Before a load everything is empty, false or zero but SavePassword and the
// warning's days.
struct TLocalSettings {
    std::string WEBRoot;
    std::string Login;
    std::string Password;
    bool SavePassword = true;
    bool OffInternetOnClose = false;
    bool OnInternetOnOpen = false;
    bool StartupWindowsMinimize = false;
    bool AutoRun = false;
    bool ShowMonitorOnRun = false;
    std::int32_t MonitorPositionX = 0;
    std::int32_t MonitorPositionY = 0;
    std::int32_t MonitorBlend = 0;
    // The main window's stored edges; empty when not stored (the window keeps its designed place).
    std::optional<std::int32_t> MainFormPositionX;
    std::optional<std::int32_t> MainFormPositionY;
    // The low-balance warning: when the forecast says the money lasts fewer days than this (0: never), or when the
    // balance falls under the sum (the amount as "150.00"; empty: never).
    std::int32_t LowBalanceDays = 3;
    std::string LowBalanceSum;
};

// The sum of the low-balance warning; empty when none is set or it does not read as an amount.
std::optional<Currency> LowBalanceSum(const TLocalSettings& settings);
// A sum as the user types it ("150", "150,50" or "150.5") in the form it is kept in ("150.5"); "" for a blank text,
// empty for one that is no amount.
std::optional<std::string> LowBalanceSumText(std::string_view typed);

// How the stored password was found: in the settings file under the file key (Protected), in the older scrambled
// form, not readable here, in the keyring, or in a keyring that stayed locked.
enum class TPasswordForm { None, Protected, Older, Unreadable, Keyring, Locked };

// Where a saved password rests, as the subscriber reads it: "в связке ключей", or "в файле: …" and why.
std::string PasswordPlaceText(TPasswordForm form, bool keyringAnswers);

// One stored value: where it lives, its type, the field it fills, its default and whether a save writes it.
struct TSettingValue {
    using TField = std::variant<std::string TLocalSettings::*, bool TLocalSettings::*, std::int32_t TLocalSettings::*,
                                std::optional<std::int32_t> TLocalSettings::*>;
    const char* Key;
    const char* Name;
    TRegDataType Type;
    TField Field;
    std::int32_t Default; // for numbers and flags (non-zero = true)
    bool Written;
};

// Every value in the order a load reads it.
const std::vector<TSettingValue>& SettingValues();
const TSettingValue* FindSettingValue(std::string_view name); // names ignore letter case

// Loads and saves TLocalSettings over the registry, the data protection and the autorun entry. A save writes only
// the values that were read or marked edited in this run, so a load that stopped early (no web root) never causes
// stored values to be replaced by empty ones; and a value that was only read is written only while the file still
// holds it as read, so what another program (zentik-cli) stored meanwhile, such as a new password, stays.
class TLocalSettingsStore {
public:
    using TLog = std::function<void(const std::string&)>;
    TLocalSettingsStore(TRegistry& registry, TDataProtection& protection, TAutorun& autorun, TLog log = {});

    // False when the web root is empty: reading stopped there. Throws ERegistryException when "WEBRoot" or "Login"
    // is not a string.
    bool LoadFromIniLocal(TLocalSettings& settings);
    // `executablePath` is what a new autorun entry starts.
    void SaveToIniLocal(const TLocalSettings& settings, const std::string& executablePath);
    // A value the user changed in this run (a name of SettingValues() or "AutoRun").
    void MarkEdited(std::string_view name);
    bool IsKnown(std::string_view name) const;
    TPasswordForm PasswordForm() const { return FPasswordForm; }

    // The password rests in `keyring` whenever it answers (one item per web root and login); the file key is the
    // fallback where none does, said once in the log. A password found in the file moves into the keyring at the
    // load, and leaves the file only once the keyring has taken it. `quietly`: the load neither asks to unlock a
    // locked keyring nor moves anything (a look at what is stored, made again and again).
    void UseKeyring(TKeyring* keyring, bool quietly = false);
    // Whether the keyring answered at the last load or save.
    bool KeyringAnswers() const { return FKeyringAnswers; }

private:
    struct TKeyringItem {
        std::string WEBRoot, Login;
        bool operator==(const TKeyringItem&) const = default;
    };
    bool KeyringReady();
    void LoadFromKeyring(TLocalSettings& settings);
    void MoveIntoKeyring(const TLocalSettings& settings);
    void SavePassword(const TLocalSettings& settings, const TKeyringItem& before, const TKeyringItem& now);
    bool FileHoldsPassword() const;
    void Know(std::string_view name);
    void Read(std::string_view name); // known, and kept as it stood in the file
    // Before a value's write: one that was read and not edited is guarded against another program's change.
    void Guard(std::string_view name);
    // After it: what the value now holds as this store wrote it, which guards it at the run's later saves.
    void Wrote(std::string_view name);

    TRegistry& FRegistry;
    TDataProtection& FProtection;
    TAutorun& FAutorun;
    TLog FLog;
    std::set<std::string> FKnown;                                    // lower-case names
    std::set<std::string> FEdited;                                   // lower-case names
    std::map<std::string, std::optional<TRegistry::TValue>> FAsRead; // by lower-case name
    TPasswordForm FPasswordForm = TPasswordForm::None;
    TKeyring* FKeyring = nullptr;
    bool FQuietly = false;
    bool FKeyringAnswers = false;
    bool FFallbackSaid = false;
    std::optional<TKeyringItem> FKeyringLoaded; // the item the password was looked up under
};

} // namespace zentik
