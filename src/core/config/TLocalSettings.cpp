// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/config/TLocalSettings.h"

#include <algorithm>
#include <cctype>

#include "core/base/Conversions.h"
#include "core/base/StringUtils.h"
#include "core/config/UnitFunctions.h"
#include "core/platform/TAutorun.h"
#include "core/platform/TDataProtection.h"
#include "core/platform/TKeyring.h"

namespace zentik {

namespace {

// Loads the subscriber's settings from the registry store, the keyring and the autorun entry, and
// saves them back. Each value's lower-case name is tracked in three places: FKnown lets a save
// write it, FEdited marks a user's change, and FAsRead holds it as last seen in the file. A load
// fills these, and a save guards the values against foreign changes, writes the known ones and
// takes new snapshots. The password takes its own path, between the file and a keyring item named
// by web root and login.
std::string Lower(std::string_view name) {
    std::string out(name);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

constexpr const char* kAutoRun = "AutoRun";

} // namespace

// Built once and kept for the whole run, so pointers into it stay valid. The member pointer's type
// must suit the value: the load and save code takes flags out with std::get for bool fields, which
// throws for another type. The autorun entry has no row because it is not a registry value.
const std::vector<TSettingValue>& SettingValues() {
    using S = TLocalSettings;
    using T = TRegDataType;
    static const std::vector<TSettingValue> values = {
        {kParametersKey, "WEBRoot", T::String, &S::WEBRoot, 0, true},
        {kParametersKey, "Login", T::String, &S::Login, 0, true},
        {kParametersKey, "Password", T::Binary, &S::Password, 0, true}, // or the older string form when read
        {kParametersKey, "OffInternetOnClose", T::Integer, &S::OffInternetOnClose, 1, true},
        {kParametersKey, "OnInternetOnOpen", T::Integer, &S::OnInternetOnOpen, 1, true},
        {kParametersKey, "SavePassword", T::Integer, &S::SavePassword, 1, true},
        {kWindowKey, "StartupWindowsMinimize", T::Integer, &S::StartupWindowsMinimize, 1, true},
        {kWindowKey, "ShowMonitorOnRun", T::Integer, &S::ShowMonitorOnRun, 1, true},
        {kWindowKey, "MonitorPositionX", T::Integer, &S::MonitorPositionX, -100, false},
        {kWindowKey, "MonitorPositionY", T::Integer, &S::MonitorPositionY, -100, false},
        {kWindowKey, "MonitorBlend", T::Integer, &S::MonitorBlend, 200, false},
        {kWindowKey, "MainFormPositionX", T::Integer, &S::MainFormPositionX, 0, true},
        {kWindowKey, "MainFormPositionY", T::Integer, &S::MainFormPositionY, 0, true},
        {kParametersKey, "LowBalanceDays", T::Integer, &S::LowBalanceDays, 3, true},
        {kParametersKey, "LowBalanceSum", T::String, &S::LowBalanceSum, 0, true},
    };
    return values;
}

// Parsed with the English format whatever the user's locale, matching the form LowBalanceSumText
// produces.
std::optional<Currency> LowBalanceSum(const TLocalSettings& settings) {
    Currency sum;
    if (IsBlank(settings.LowBalanceSum) || !TryStrToCurr(Trim(settings.LowBalanceSum), sum, TFormatSettings::English()))
        return std::nullopt;
    return sum;
}

// The two empty results differ: an empty string means no warning sum, nullopt means the text was
// refused. A comma counts as the decimal mark, so "150,50" becomes "150.50" and is kept as
// "150.5", and "1,500" is read as 1.5. "1 500" is refused for its inner space.
std::optional<std::string> LowBalanceSumText(std::string_view typed) {
    std::string text = Trim(std::string(typed));
    if (text.empty())
        return std::string();
    std::replace(text.begin(), text.end(), ',', '.');
    Currency amount;
    if (text.find(' ') != std::string::npos || !TryStrToCurr(text, amount, TFormatSettings::English()))
        return std::nullopt;
    return CurrToInvariantStr(amount);
}

// A keyring that does not answer decides the text before the form is looked at. While it answers,
// Protected and Older mean the password is still in the file; None and Unreadable share the
// default text with Keyring.
std::string PasswordPlaceText(TPasswordForm form, bool keyringAnswers) {
    if (!keyringAnswers)
        return "в файле: связка ключей недоступна";
    switch (form) {
    case TPasswordForm::Protected:
    case TPasswordForm::Older:
        return "в файле: связка ключей его не приняла";
    case TPasswordForm::Locked:
        return "в связке ключей, она заперта";
    default:
        return "в связке ключей";
    }
}

// Gives nullptr for a name outside the table, "AutoRun" among them. The flag code in this class
// dereferences the result unchecked, so the names it passes must have a row.
const TSettingValue* FindSettingValue(std::string_view name) {
    for (const auto& v : SettingValues())
        if (Lower(v.Name) == Lower(name))
            return &v;
    return nullptr;
}

TLocalSettingsStore::TLocalSettingsStore(TRegistry& registry, TDataProtection& protection, TAutorun& autorun, TLog log)
    : FRegistry(registry), FProtection(protection), FAutorun(autorun), FLog(std::move(log)) {}

void TLocalSettingsStore::Know(std::string_view name) {
    FKnown.insert(Lower(name));
}
// Needs the value's key open, since the snapshot is taken by name alone. Guard later compares the
// file with this snapshot.
void TLocalSettingsStore::Read(std::string_view name) {
    Know(name);
    FAsRead[Lower(name)] = FRegistry.Value(name);
}
// Also makes the value known, so a save writes it even if the load stopped before reaching it.
void TLocalSettingsStore::MarkEdited(std::string_view name) {
    Know(name);
    FEdited.insert(Lower(name));
}
// Must run before the value is written or deleted. An edited value is left unguarded because the
// user's change is meant to win; one with no snapshot has nothing to compare with.
void TLocalSettingsStore::Guard(std::string_view name) {
    const std::string lower = Lower(name);
    // Unticking "save password" decides what the stored password becomes.
    if (FEdited.count(lower) > 0 || (lower == "password" && FEdited.count("savepassword") > 0))
        return;
    if (auto read = FAsRead.find(lower); read != FAsRead.end())
        FRegistry.KeepIfChangedSince(name, read->second);
}
void TLocalSettingsStore::Wrote(std::string_view name) {
    // From now on the value is this store's as written, edited or not: a later save of the run writes it again only
    // while the file still holds it, so what another program stores after this save stays.
    if (!IsKnown(name))
        return;
    const std::string lower = Lower(name);
    FAsRead[lower] = FRegistry.Value(name);
    FEdited.erase(lower);
}
bool TLocalSettingsStore::IsKnown(std::string_view name) const {
    return FKnown.count(Lower(name)) > 0;
}

// The keyring is not owned and is used again at later loads and saves, so it must outlive them.
// Call this before the load, which otherwise looks for the password in the file alone.
void TLocalSettingsStore::UseKeyring(TKeyring* keyring, bool quietly) {
    FKeyring = keyring;
    FQuietly = quietly;
}

// Asks the keyring afresh at each call, so one that starts or stops answering during the run is
// noticed. The fallback warning is logged once per store.
bool TLocalSettingsStore::KeyringReady() {
    FKeyringAnswers = FKeyring && FKeyring->Available();
    if (FKeyring && !FKeyringAnswers && !FFallbackSaid && FLog) {
        FLog("WARNING no keyring answers (" + FKeyring->LastError() + "): the password is kept in " +
             FRegistry.FileName() + " under the file key");
        FFallbackSaid = true;
    }
    return FKeyringAnswers;
}

// An empty string counts as no password, because that is what SavePassword writes to forget one. A
// binary value counts even when it could not be unprotected.
bool TLocalSettingsStore::FileHoldsPassword() const {
    const std::optional<TRegistry::TValue> value = FRegistry.Value("Password");
    return value && !(value->Type == TRegDataType::String && value->Text.empty());
}

// Runs after the file's password was examined, as it relies on FPasswordForm, WEBRoot and Login. A
// password readable from the file takes precedence over the keyring's, which is then not looked
// up.
void TLocalSettingsStore::LoadFromKeyring(TLocalSettings& s) {
    if (!KeyringReady())
        return;
    // Remembered even if the lookup finds nothing: a later save compares its own web root and
    // login with these to see whether the item has to be renamed.
    FKeyringLoaded = TKeyringItem{s.WEBRoot, s.Login};
    if (FPasswordForm == TPasswordForm::Protected || FPasswordForm == TPasswordForm::Older) {
        if (!FQuietly)
            MoveIntoKeyring(s);
        return;
    }
    std::string password;
    switch (FKeyring->Lookup(s.WEBRoot, s.Login, !FQuietly, password)) {
    case TKeyring::TLookup::Found:
        s.Password = std::move(password);
        FPasswordForm = TPasswordForm::Keyring;
        break;
    case TKeyring::TLookup::Locked:
        FPasswordForm = TPasswordForm::Locked;
        if (FLog)
            FLog("WARNING the keyring stays locked: no stored password in this run");
        break;
    case TKeyring::TLookup::Unavailable:
        // The keyring answered a moment ago but failed at the lookup, so KeyringAnswers() has to
        // report false.
        FKeyringAnswers = false;
        if (FLog)
            FLog("WARNING the keyring cannot be read (" + FKeyring->LastError() + "): no stored password in this run");
        break;
    case TKeyring::TLookup::Absent:
        break;
    }
}

// The file's copy goes only once the keyring holds the password, and only while the file holds it as read.
void TLocalSettingsStore::MoveIntoKeyring(const TLocalSettings& s) {
    // On a refusal the form stays Protected or Older and the password already read remains usable
    // in this run.
    if (!FKeyring->Store(s.WEBRoot, s.Login, s.Password)) {
        if (FLog)
            FLog("WARNING the keyring did not take the stored password (" + FKeyring->LastError() +
                 "): it stays in the file");
        return;
    }
    FPasswordForm = TPasswordForm::Keyring;
    // The guard has to precede the delete, so that a password another program stored since the
    // load is not removed with the old one.
    Guard("Password");
    FRegistry.DeleteValue("Password");
    if (!FRegistry.Flush() && FLog)
        FLog("WARNING the password is in the keyring, but its copy in " + FRegistry.FileName() +
             " stays until the file can be written");
    else if (FLog)
        FLog("the stored password moved from " + FRegistry.FileName() + " into the keyring");
    // Takes a new snapshot after the delete; with the old one, the next save would see this
    // store's own removal as a foreign change.
    Read("Password");
}

// Only the login, the password, its form and SavePassword are reset up front. When the load stops
// at a blank web root, the other fields keep the caller's values.
bool TLocalSettingsStore::LoadFromIniLocal(TLocalSettings& s) {
    s.Login.clear();
    s.Password.clear();
    s.SavePassword = true;
    FPasswordForm = TPasswordForm::None;
    auto flag = [&](const char* name) {
        const TSettingValue& v = *FindSettingValue(name);
        // A missing number falls back to the table's default, and any number but 0 is true: an
        // absent "SavePassword" gives 1, hence true.
        s.*std::get<bool TLocalSettings::*>(v.Field) = FRegistry.TryReadInteger(name).value_or(v.Default) != 0;
        Read(name);
    };

    if (FRegistry.OpenKey(kParametersKey, true)) {
        s.WEBRoot = FRegistry.ReadString("WEBRoot");
        Read("WEBRoot");
        if (IsBlank(s.WEBRoot)) {
            s.WEBRoot.clear();
            FRegistry.CloseKey();
            return false; // nothing more is read: no key, no flag, no window value, no autorun entry
        }
        s.Login = FRegistry.ReadString("Login");
        Read("Login");
        // The stored type tells the form: binary is protected data, a string is the older form.
        // With neither, the form stays None and the keyring may still supply the password.
        switch (FRegistry.GetDataType("Password")) {
        case TRegDataType::Binary:
            if (FProtection.Unprotect(FRegistry.ReadBinaryData("Password"), s.Password)) {
                FPasswordForm = TPasswordForm::Protected;
            } else {
                s.Password.clear();
                FPasswordForm = TPasswordForm::Unreadable;
                if (FLog)
                    FLog(
                        "WARNING the stored password cannot be unprotected (another user, machine or a damaged value)");
            }
            break;
        case TRegDataType::String:
            // Decoding takes the login, so Login has to be read first.
            s.Password = DecodePassword(s.Login, FRegistry.ReadString("Password"));
            FPasswordForm = s.Password.empty() ? TPasswordForm::None : TPasswordForm::Older;
            break;
        default:
            break;
        }
        // The snapshot must exist before LoadFromKeyring, whose move into the keyring guards the
        // file's copy with it.
        Read("Password");
        LoadFromKeyring(s);
        flag("OffInternetOnClose");
        flag("OnInternetOnOpen");
        flag("SavePassword");
        // A missing value gives 3 and a stored -5 becomes 0, which turns the warning off.
        s.LowBalanceDays = std::max(0, FRegistry.TryReadInteger("LowBalanceDays").value_or(3));
        Read("LowBalanceDays");
        // The type is checked first so that a value of another type counts as no sum, instead of
        // ending the load with an exception as it does for the login.
        s.LowBalanceSum =
            FRegistry.GetDataType("LowBalanceSum") == TRegDataType::String ? FRegistry.ReadString("LowBalanceSum") : "";
        Read("LowBalanceSum");
        FRegistry.CloseKey();
    }

    if (FRegistry.OpenKey(kWindowKey, true)) {
        flag("StartupWindowsMinimize");
        // The monitor's four values stand or fall together.
        auto shown = FRegistry.TryReadInteger("ShowMonitorOnRun");
        auto x = FRegistry.TryReadInteger("MonitorPositionX");
        auto y = FRegistry.TryReadInteger("MonitorPositionY");
        auto blend = FRegistry.TryReadInteger("MonitorBlend");
        // If only the blend is missing, a stored position of 10, 20 is dropped too: the monitor is
        // shown at -100, -100 with blend 200.
        const bool whole = shown && x && y && blend;
        s.ShowMonitorOnRun = whole ? *shown != 0 : true;
        s.MonitorPositionX = whole ? *x : -100;
        s.MonitorPositionY = whole ? *y : -100;
        s.MonitorBlend = whole ? *blend : 200;
        Read("ShowMonitorOnRun");
        // Without a left edge neither edge is applied; without a top edge the left one still is.
        s.MainFormPositionX = FRegistry.TryReadInteger("MainFormPositionX");
        s.MainFormPositionY = s.MainFormPositionX ? FRegistry.TryReadInteger("MainFormPositionY") : std::nullopt;
        // An edge that is not applied stays unknown, so a save writes it only after MarkEdited.
        if (s.MainFormPositionX) {
            Read("MainFormPositionX");
            if (s.MainFormPositionY)
                Read("MainFormPositionY");
        }
        FRegistry.CloseKey();
    }

    s.AutoRun = FAutorun.Exists();
    // Known without a snapshot, as there is no registry value to guard.
    Know(kAutoRun);
    return true;
}

// Expects the parameters key open and the guards already set. It ends in one of four ways: nothing
// touched, password forgotten, stored in the keyring, or protected in the file.
void TLocalSettingsStore::SavePassword(const TLocalSettings& s, const TKeyringItem& before, const TKeyringItem& now) {
    const bool keyring = FKeyring && KeyringReady();
    const bool edited = FEdited.count("password") > 0 || FEdited.count("savepassword") > 0;
    // A password only read stays as the keyring holds it, maybe as another program stored it since; and a keyring
    // that stayed locked is no reason to touch anything.
    if (keyring && !edited && before == now && !FileHoldsPassword())
        return;
    // With a keyring, an empty password means forgetting it. Both items are cleared when the web
    // root or login changed, or the old one would stay behind.
    if (!s.SavePassword || (keyring && s.Password.empty())) {
        FRegistry.WriteString("Password", "");
        if (keyring) {
            FKeyring->Clear(now.WEBRoot, now.Login);
            if (before != now)
                FKeyring->Clear(before.WEBRoot, before.Login);
        }
        return;
    }
    if (keyring) {
        // The keyring takes the password before the file's copy and the old item go, so a refused
        // store loses neither.
        if (FKeyring->Store(now.WEBRoot, now.Login, s.Password)) {
            if (FileHoldsPassword())
                FRegistry.DeleteValue("Password");
            if (before != now)
                FKeyring->Clear(before.WEBRoot, before.Login);
            // The next save of the run must compare with the item just written, not with the one
            // from the load.
            FKeyringLoaded = now;
            FPasswordForm = TPasswordForm::Keyring;
            return;
        }
        if (FLog)
            FLog("WARNING the keyring did not take the password (" + FKeyring->LastError() +
                 "): it is kept in the file under the file key");
    }
    std::string blob;
    // Reached without a keyring or after it refused. If protecting fails, nothing is written and
    // the form stays unchanged.
    if (FProtection.Protect(s.Password, blob)) {
        FRegistry.WriteBinaryData("Password", blob); // the older form goes at the first save
        FPasswordForm = TPasswordForm::Protected;
    } else if (FLog) {
        FLog("ERROR the password cannot be protected; the stored one stays as it was");
    }
}

// Each key is handled in the same order: guard all its names, write the known values, then record
// what the file holds. The recording needs the key still open.
void TLocalSettingsStore::SaveToIniLocal(const TLocalSettings& s, const std::string& executablePath) {
    auto known = [&](const char* name) { return IsKnown(name); };
    const auto parameters = {"Login",   "Password",       "SavePassword", "OffInternetOnClose", "OnInternetOnOpen",
                             "WEBRoot", "LowBalanceDays", "LowBalanceSum"};
    const auto window = {"StartupWindowsMinimize", "ShowMonitorOnRun", "MainFormPositionX", "MainFormPositionY"};
    if (FRegistry.OpenKey(kParametersKey, true)) {
        // The keyring's item is named by the web root and login: what the file holds before this save, and after.
        auto stored = [&](const char* name) {
            const std::optional<TRegistry::TValue> value = FRegistry.Value(name);
            return value && value->Type == TRegDataType::String ? value->Text : std::string();
        };
        // Worked out before any write, because writing Login below would change what stored()
        // returns. If the login goes from "a" to "b", before names the item of "a" and now that of
        // "b". A value that is not known is taken from the file, so it does not look like a
        // change.
        const TKeyringItem before = FKeyringLoaded.value_or(TKeyringItem{stored("WEBRoot"), stored("Login")});
        const TKeyringItem now{known("WEBRoot") ? s.WEBRoot : stored("WEBRoot"),
                               known("Login") ? s.Login : stored("Login")};
        for (const char* name : parameters)
            Guard(name);
        if (known("Login"))
            FRegistry.WriteString("Login", s.Login);
        // Unticking "save password" also decides what the stored password becomes.
        if (known("Password") || known("SavePassword")) {
            SavePassword(s, before, now);
        } else if (before != now && FKeyring && KeyringReady()) {
            // A new login or web root alone: the password follows it to its new name.
            std::string password;
            if (FKeyring->Lookup(before.WEBRoot, before.Login, true, password) == TKeyring::TLookup::Found &&
                FKeyring->Store(now.WEBRoot, now.Login, password))
                FKeyring->Clear(before.WEBRoot, before.Login);
        }
        for (const char* name : {"SavePassword", "OffInternetOnClose", "OnInternetOnOpen"})
            if (known(name))
                FRegistry.WriteInteger(name,
                                       s.*std::get<bool TLocalSettings::*>(FindSettingValue(name)->Field) ? 1 : 0);
        if (known("WEBRoot"))
            FRegistry.WriteString("WEBRoot", s.WEBRoot);
        if (known("LowBalanceDays"))
            FRegistry.WriteInteger("LowBalanceDays", s.LowBalanceDays);
        if (known("LowBalanceSum"))
            FRegistry.WriteString("LowBalanceSum", s.LowBalanceSum);
        for (const char* name : parameters)
            Wrote(name);
        FRegistry.CloseKey();
    }
    if (FRegistry.OpenKey(kWindowKey, true)) {
        for (const char* name : window)
            Guard(name);
        for (const char* name : {"StartupWindowsMinimize", "ShowMonitorOnRun"})
            if (known(name))
                FRegistry.WriteInteger(name,
                                       s.*std::get<bool TLocalSettings::*>(FindSettingValue(name)->Field) ? 1 : 0);
        // An empty edge is skipped rather than removed, so a position stored earlier stays in the
        // file.
        if (known("MainFormPositionX") && s.MainFormPositionX)
            FRegistry.WriteInteger("MainFormPositionX", *s.MainFormPositionX);
        if (known("MainFormPositionY") && s.MainFormPositionY)
            FRegistry.WriteInteger("MainFormPositionY", *s.MainFormPositionY);
        for (const char* name : window)
            Wrote(name);
        FRegistry.CloseKey();
    }
    // Known after a complete load or an edit, so a load that stopped early leaves the autorun
    // entry alone.
    if (known(kAutoRun)) {
        // An existing entry stays as it is, whatever program it starts.
        if (s.AutoRun && !FAutorun.Exists()) {
            if (!FAutorun.Write(executablePath) && FLog)
                FLog("ERROR the autorun entry " + FAutorun.FileName() + " cannot be written");
        } else if (!s.AutoRun && !FAutorun.Delete() && FLog) {
            FLog("ERROR the autorun entry " + FAutorun.FileName() + " cannot be removed");
        }
    }
}

} // namespace zentik
