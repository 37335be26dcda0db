// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/CliSettings.h"

#include <libgen.h>

#include <algorithm>

#include <ostream>

#include "cli/CliSupport.h"
#include "cli/ZentikCli.h"
#include "core/base/Conversions.h"
#include "core/base/StringUtils.h"
#include "core/cabinet/UnitZentik.h"
#include "core/config/TRemoteConfig.h"
#include "core/platform/TAutorun.h"
#include "core/platform/TDataProtection.h"
#include "core/platform/TKeyring.h"
#include "core/platform/TRegistry.h"

namespace zentik::cli {

namespace {

// The cast to unsigned char matters: tolower is undefined for negative values, which the bytes of
// non-ASCII UTF-8 text have where char is signed.
std::string Lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The autorun entry starts the tray program that sits beside this one.
std::string TrayProgramPath() {
    // dirname may change the buffer it is given and return a pointer into it, so it works on this
    // local string and its result is copied before the return. A program at /opt/z/cli gives
    // /opt/z/zentik; when the path is unknown, the bare name is used.
    std::string self = RunningExecutablePath();
    if (self.empty())
        return "zentik";
    return std::string(::dirname(self.data())) + "/zentik";
}

// Case does not matter, but blanks do: "ON" is true, while " on" is refused. On false the value is
// left as it was, so the caller must check the result.
bool ParseFlag(const std::string& text, bool& value) {
    const std::string t = Lower(text);
    if (t == "1" || t == "true" || t == "yes" || t == "on")
        return value = true, true;
    if (t == "0" || t == "false" || t == "no" || t == "off")
        return value = false, true;
    return false;
}

// Stands in for the password in both listings, which print its state and not the password itself.
// Protected and Keyring both read as "set"; the separate place text is given the form as well.
const char* FormText(TPasswordForm form) {
    switch (form) {
    case TPasswordForm::Protected:
    case TPasswordForm::Keyring:
        return "set";
    case TPasswordForm::Locked:
        return "stored in a locked keyring";
    case TPasswordForm::Older:
        return "set (older form, replaced at the next save)";
    case TPasswordForm::Unreadable:
        return "stored but unreadable here";
    default:
        return "not set";
    }
}

} // namespace

// The registry, protection, autorun and keyring objects are declared before the store that is
// handed them, so they are destroyed after it. Keep that order when adding another. The password
// form and the keyring's answer are taken from the same store after its load.
TStoredSettings LoadStoredSettings(bool quietly) {
    TRegistry registry;
    TDataProtection protection;
    TAutorun autorun;
    TKeyring keyring;
    TLocalSettingsStore store(registry, protection, autorun);
    store.UseKeyring(&keyring, quietly);
    TStoredSettings stored;
    stored.WebRootFound = store.LoadFromIniLocal(stored.Settings);
    stored.PasswordForm = store.PasswordForm();
    stored.KeyringAnswers = store.KeyringAnswers();
    return stored;
}

// Writes the one value `name` of `s` and nothing else: a store that read nothing and knows just this edit. What went
// wrong, "" when it was written.
std::string WriteOneSetting(const TLocalSettings& s, const std::string& name, const TCliIo& io) {
    TRegistry registry;
    TDataProtection protection;
    TAutorun autorun;
    TKeyring keyring;
    TLocalSettingsStore store(registry, protection, autorun, [&io](const std::string& line) { io.Warn(line); });
    store.UseKeyring(&keyring);
    // The mark has to come before the save, as it names the one value this store is to write. The
    // other fields of s hold just their defaults here.
    store.MarkEdited(name);
    store.SaveToIniLocal(s, TrayProgramPath());
    // A failed flush is turned into text here; without this check the command would report a value
    // as stored when the file was not written.
    if (!registry.Flush())
        return "the settings file " + registry.FileName() + " cannot be written";
    return {};
}

// Takes the same path as "settings set Password": SavePassword is set along with the password, but
// only "Password" is marked as edited. Unlike that command, it does not refuse an empty password
// itself.
std::string StorePassword(const std::string& password, const TCliIo& io) {
    TLocalSettings s;
    s.Password = password;
    s.SavePassword = true;
    return WriteOneSetting(s, "Password", io);
}

// The command word alone lists the stored settings; anything longer must be a "set". A set checks
// its input fully and throws TUsageError before WriteOneSetting is called, so refused input
// changes nothing. The command must hold at least its first word, and the password comes in its
// own parameter.
int RunSettings(const std::vector<std::string>& command, const std::optional<std::string>& password, const TCliIo& io) {
    const bool json = io.Json;
    std::ostream& out = io.Out;
    if (command.size() == 1) {
        const TStoredSettings stored = LoadStoredSettings();
        const TLocalSettings& s = stored.Settings;
        auto position = [](const std::optional<std::int32_t>& v) { return v ? std::to_string(*v) : std::string("-"); };
        // The JSON form leaves out the window positions that the text form shows, and writes null
        // when LowBalanceSum gives no amount.
        if (json) {
            out << "{\"WEBRoot\":" << JsonString(s.WEBRoot) << ",\"Login\":" << JsonString(s.Login)
                << ",\"Password\":" << JsonString(FormText(stored.PasswordForm))
                << ",\"PasswordPlace\":" << JsonUtf8(PasswordPlaceText(stored.PasswordForm, stored.KeyringAnswers))
                << ",\"SavePassword\":" << JsonBool(s.SavePassword)
                << ",\"OffInternetOnClose\":" << JsonBool(s.OffInternetOnClose)
                << ",\"OnInternetOnOpen\":" << JsonBool(s.OnInternetOnOpen)
                << ",\"StartupWindowsMinimize\":" << JsonBool(s.StartupWindowsMinimize)
                << ",\"AutoRun\":" << JsonBool(s.AutoRun) << ",\"ShowMonitorOnRun\":" << JsonBool(s.ShowMonitorOnRun)
                << ",\"LowBalanceDays\":" << s.LowBalanceDays << ",\"LowBalanceSum\":"
                << (LowBalanceSum(s) ? CurrToInvariantStr(*LowBalanceSum(s)) : std::string("null")) << "}\n";
            return kExitOk;
        }
        out << "WEBRoot                 " << Out(s.WEBRoot) << "\n"
            << "Login                   " << Out(s.Login) << "\n"
            << "Password                " << FormText(stored.PasswordForm) << "\n"
            << "пароль хранится: " << PasswordPlaceText(stored.PasswordForm, stored.KeyringAnswers) << "\n"
            << "SavePassword            " << s.SavePassword << "\n"
            << "OffInternetOnClose      " << s.OffInternetOnClose << "\n"
            << "OnInternetOnOpen        " << s.OnInternetOnOpen << "\n"
            << "StartupWindowsMinimize  " << s.StartupWindowsMinimize << "\n"
            << "AutoRun                 " << s.AutoRun << "\n"
            << "ShowMonitorOnRun        " << s.ShowMonitorOnRun << "\n"
            << "MainFormPositionX       " << position(s.MainFormPositionX) << "\n"
            << "MainFormPositionY       " << position(s.MainFormPositionY) << "\n"
            << "LowBalanceDays          " << s.LowBalanceDays << (s.LowBalanceDays == 0 ? " (no warning)" : "") << "\n"
            << "LowBalanceSum           " << s.LowBalanceSum << (LowBalanceSum(s) ? "" : "(no warning)") << "\n";
        if (!stored.WebRootFound)
            out << "(no WEBRoot stored: the other values were not read)\n";
        return kExitOk;
    }

    // settings set KEY [VALUE]
    const std::string key = command.size() >= 3 ? command[2] : "";
    const bool isPassword = Lower(key) == "password";
    // The count includes "settings" itself: "settings set Login ivan" has 4 words, "settings set
    // Password" has 3. A password typed as an argument makes 4 and is refused. "settings set"
    // alone leaves the key empty and fails on its count of 2.
    if (command[1] != "set" || command.size() != (isPassword ? 3u : 4u))
        throw TUsageError{"settings takes nothing, set KEY VALUE, or set Password (asked for, never an argument)"};
    const TSettingValue* def = FindSettingValue(key);
    const bool isAutoRun = Lower(key) == "autorun";
    // AutoRun is accepted even when the lookup finds no entry for it, so def may be null from here
    // on when isAutoRun is true. A known value that is not marked Written is refused like an
    // unknown one.
    if ((!def && !isAutoRun) || (def && !def->Written))
        throw TUsageError{"unknown setting " + key};
    TLocalSettings s;
    // The name comes from the table, not from what was typed, because the comparisons below and
    // MarkEdited depend on its exact spelling. isAutoRun is tested first since def may be null
    // then.
    std::string name = isAutoRun ? "AutoRun" : def->Name;
    if (isPassword) {
        if (!password || password->empty())
            throw TUsageError{"the password must not be empty"};
        s.Password = *password;
        s.SavePassword = true;
    } else if (isAutoRun) {
        if (!ParseFlag(command[3], s.AutoRun))
            throw TUsageError{"AutoRun takes 1 or 0"};
    } else {
        const std::string value = FromTerminal(command[3]);
        bool ok = true;
        // def->Field holds a pointer to a member of TLocalSettings, and the lambda is compiled
        // once for each member type it can hold. Text is trimmed and cannot fail, flags go through
        // ParseFlag, and the last branch takes whole numbers. A new field type would land in that
        // last branch.
        std::visit(
            [&](auto field) {
                using TField = std::decay_t<decltype(s.*field)>;
                if constexpr (std::is_same_v<TField, std::string>) {
                    s.*field = Trim(value);
                } else if constexpr (std::is_same_v<TField, bool>) {
                    ok = ParseFlag(value, s.*field);
                } else {
                    std::int32_t n = 0;
                    ok = TryStrToInt(value, n);
                    // Assigned even when the parse failed; the check of ok below throws before s
                    // can be written.
                    s.*field = n;
                }
            },
            def->Field);
        if (!ok)
            throw TUsageError{
                // Only flags and numbers can get here, as the text branch leaves ok true.
                name + " takes " +
                (std::holds_alternative<bool TLocalSettings::*>(def->Field) ? "1 or 0" : "a whole number")};
        if (name == "WEBRoot" && s.WEBRoot.rfind("http://", 0) != 0 && s.WEBRoot.rfind("https://", 0) != 0)
            throw TUsageError{"WEBRoot must be an http:// or https:// address"};
        // The warning's values as the settings page takes them: days 0..99, a sum kept as "150.00" or none.
        if (name == "LowBalanceDays" && (s.LowBalanceDays < 0 || s.LowBalanceDays > 99))
            throw TUsageError{"LowBalanceDays takes a number of days 0..99 (0: no warning)"};
        // An empty text and no text differ here: "off", in any case, becomes an empty sum and is
        // stored, while nullopt means the input was no amount and is refused. The sum stored is
        // the text LowBalanceSumText returned, not the one typed.
        if (name == "LowBalanceSum") {
            const std::optional<std::string> sum =
                Lower(s.LowBalanceSum) == "off" ? std::string() : LowBalanceSumText(s.LowBalanceSum);
            if (!sum)
                throw TUsageError{"LowBalanceSum takes an amount such as 150 or 150,50, or off"};
            s.LowBalanceSum = *sum;
        }
    }

    if (const std::string error = WriteOneSetting(s, name, io); !error.empty())
        return io.Fail(kExitCabinetFailure, error);
    if (json)
        out << "{\"stored\":" << JsonString(name) << "}\n";
    else
        out << name << (isPassword ? " stored" : " = " + command[3]) << "\n";
    return kExitOk;
}

// Both output forms are fed from one ordered list of pairs, so a value added to it appears in
// each. The native address, port and interval come from the client z and the debug level from its
// own parameter; the rest is read from c.
void PrintConfig(const std::string& webRoot, const TRemoteConfig& c, const TZentik& z, std::int32_t debugLevel,
                 bool json, std::ostream& out) {
    std::vector<std::pair<std::string, std::string>> values = {
        {"[Application] AppName", c.AppName},
        {"[Application] CreditMessage", c.CreditMessage},
        {"[Application] LastVersion", c.LastVersion},
        {"[Options] WebSessionTimeout", std::to_string(c.WebSessionTimeout)},
        {"[Options] WebSessionTimeoutMax", std::to_string(c.WebSessionTimeoutMax)},
        {"[Options] HTTPNativeURL", z.HTTPNativeURL},
        {"[Options] HTTPNativePort", std::to_string(z.HTTPNativePort)},
        {"[Options] GetHTTPInterval", std::to_string(z.GetHTTPInterval)},
        {"[Options] HTTPMoneyURL", c.HTTPMoneyURL},
        {"[Options] HTTPMoneyPort", std::to_string(c.HTTPMoneyPort)},
        {"[Options] RefreshTime", std::to_string(c.RefreshTime)},
        {"[Debug] DebugLevel", std::to_string(debugLevel)},
        {"[HttpResource] BillingPortal", c.BillingPortal},
        {"[HttpResourceDescription] BillingPortal", c.BillingPortalDescription},
        {"[HttpResource] RSSPortal", c.RSSPortal},
        {"[HttpResource] ProviderInfoPortal", c.ProviderInfoPortal},
    };
    // Two items "a" and "b" give "a; b"; an empty list gives an empty value, and its key is still
    // printed.
    auto join = [](const std::vector<std::string>& list) {
        std::string text;
        for (const auto& item : list)
            text += (text.empty() ? "" : "; ") + item;
        return text;
    };
    values.push_back({"[VisibleTrafficClass]", join(c.VisibleTrafficClass)});
    values.push_back({"[MonitorTrafficClass]", join(c.MonitorTrafficClass)});
    const auto& t = c.VisibleTabs;
    // The first pair is spelled out because the element type of the list is deduced from it; the
    // bare braces after it cannot supply one.
    for (const auto& [name, on] : {std::pair{"News", t.News},
                                   {"Info", t.Info},
                                   {"Reports", t.Reports},
                                   {"Messages", t.Messages},
                                   {"Setting", t.Setting},
                                   {"Credit", t.Credit}})
        values.push_back({std::string("[VisibleTabs] ") + name, on ? "True" : "False"});
    values.push_back({"[EchoRequest] Enable", c.EchoEnable ? "True" : "False"});
    values.push_back({"[EchoRequest] Port", std::to_string(c.EchoPort)});
    values.push_back({"[EchoRequest] AllowIP", c.EchoAllowIP});
    values.push_back({"[MessageCheck] CheckInterval", std::to_string(c.CheckInterval)});
    values.push_back({"[MessageCheck] ShowBalloonHint", c.ShowBalloonHint ? "True" : "False"});

    if (json) {
        out << "{\"webRoot\":" << JsonString(webRoot) << ",\"tried\":[";
        // Answered may be shorter than Tried, so the index is checked first, and a name without an
        // entry counts as not answered.
        for (std::size_t i = 0; i < c.Tried.size(); ++i)
            out << (i ? "," : "") << "{\"name\":" << JsonString(c.Tried[i])
                << ",\"answered\":" << JsonBool(i < c.Answered.size() && c.Answered[i]) << "}";
        // When a configuration was read, the last name tried is the one it came from, so Tried
        // must not be empty while Read is true. The values are all written as JSON strings,
        // numbers and flags included.
        out << "],\"used\":" << (c.Read ? JsonString(c.Tried.back()) : "null") << ",\"values\":{";
        for (std::size_t i = 0; i < values.size(); ++i)
            out << (i ? "," : "") << JsonString(values[i].first) << ":" << JsonString(values[i].second);
        out << "}}\n";
        return;
    }
    out << "Web root: " << Out(webRoot) << "\n";
    for (std::size_t i = 0; i < c.Tried.size(); ++i) {
        const bool answered = i < c.Answered.size() && c.Answered[i];
        // With two names tried, the first answered and the second read, the lines say "no
        // configuration" and "used". When Read is false no line says "used", and the last name is
        // judged by its answer like the others.
        const bool used = c.Read && i + 1 == c.Tried.size();
        out << "  " << Out(c.Tried[i]) << ": " << (used ? "used" : answered ? "no configuration" : "no answer") << "\n";
    }
    for (const auto& [key, value] : values)
        out << key << " = " << Out(value) << "\n";
}

} // namespace zentik::cli
