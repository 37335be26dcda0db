// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/config/TRemoteConfig.h"

#include <cctype>
#include <exception>
#include <memory>

#include "core/base/StringUtils.h"
#include "core/base/Win1251.h"
#include "core/cabinet/EventLog.h"
#include "core/cabinet/THttpClient.h"
#include "core/cabinet/UnitZentik.h"
#include "core/config/TMemIniFile.h"
#include "core/config/UnitFunctions.h"

namespace zentik {

namespace {

// Downloads the provider's INI text from the web root and spreads its values over the cabinet
// client and a TRemoteConfig. LoadFromIniRemote tries a list of file names through GetRemoteFile
// until one holds "[Options]", then passes the text through SplitLines, StripComments and
// TMemIniFile and reads it section by section. Values meant for the client are set during the
// read, before the addresses are checked against an https web root. ConfigFailureText words a
// failed load for the subscriber, while IsUnprotectedAddress judges a single address on its own.
constexpr int kRemoteTimeoutMs = 10000;

// The level is looked up on every call, so a change of DebugLevel during the load counts from the
// next step on. Failed downloads in GetRemoteFile are also logged through here and stay unseen at
// a level that leaves steps out.
void Step(TZentik& zentik, const std::string& line) {
    if (LogsSteps(zentik.DebugLevel))
        zentik.WriteLog(line);
}

std::string ReadText(const TMemIniFile& ini, const TRemoteKey& key) {
    return ini.ReadString(key.Section, key.Name, key.Text);
}
std::int32_t ReadNumber(const TMemIniFile& ini, const TRemoteKey& key) {
    return ini.ReadInteger(key.Section, key.Name, key.Number);
}
bool ReadYesNo(const TMemIniFile& ini, const TRemoteKey& key) {
    return ini.ReadBool(key.Section, key.Name, key.Text);
}

// A time-out within its range, else the key's default, said in the log.
std::int32_t ReadTimeoutValue(const TMemIniFile& ini, const TRemoteKey& key, TZentik& zentik) {
    const std::int32_t value = ReadNumber(ini, key);
    // With WebSessionTimeout=45000 the limit is 30000, so the default 1000 is used; the same 45000
    // is accepted for WebSessionTimeoutMax, whose limit is 300000.
    if (value >= 1 && value <= LongestTimeout(key))
        return value;
    zentik.WriteLog("WARNING remote config [" + std::string(key.Section) + "] " + std::string(key.Name) + "=" +
                    std::to_string(value) + " is outside 1.." + std::to_string(LongestTimeout(key)) +
                    " ms: the default " + std::to_string(key.Number) + " ms is used");
    return key.Number;
}

} // namespace

std::int32_t LongestTimeout(const TRemoteKey& key) {
    // The names are compared as text, and any key other than WebSessionTimeoutMax gets the shorter
    // limit.
    return std::string_view(key.Name) == remote_key::kWebSessionTimeoutMax.Name ? kLongestReportTimeoutMs
                                                                                : kLongestSessionTimeoutMs;
}

std::string GetRemoteFile(std::string_view base, std::string_view name, TZentik& zentik,
                          const std::function<void()>& onIdle) {
    std::string root = Trim(base);
    if (root.empty() || root.back() != '/')
        root += '/';
    const std::string file = AsciiLower(std::string(name));

    THttpOptions options;
    options.ConnectTimeoutMs = kRemoteTimeoutMs;
    options.ReadTimeoutMs = kRemoteTimeoutMs;
    // A redirect therefore comes back with its own 3xx status, fails the test below and ends as
    // "Error".
    options.FollowRedirects = false;
    options.OnIdle = onIdle;

    Step(zentik, "Try Get " + root + file);
    THttpResponse response = THttpClient(options).Get(root + EncodeQueryValue(file));
    std::string result;
    // Without an answer the reason is in Error; with an answer outside 200..299 it is in
    // StatusLine.
    if (!response.Ok || response.Status < 200 || response.Status > 299) {
        const std::string message = response.Ok ? response.StatusLine : response.Error;
        // This text is the sole sign of failure the caller gets, so LoadFromIniRemote compares
        // with exactly this word.
        result = "Error";
        std::string line = "ERROR Exception on HTTP.Get:" + message;
        if (Contains(message, "timed out"))
            line += " (Current Timeout=" + std::to_string(kRemoteTimeoutMs) + ")";
        Step(zentik, line);
    } else {
        result = std::move(response.Body);
    }
    // A page without "[Options]" is logged as an error but still returned; the caller decides
    // whether to try another name.
    if (Contains(result, "[Options]"))
        Step(zentik, "Complete Get " + root + file + " = \r" + LoggedPage(result));
    else
        Step(zentik, "ERROR Get " + root + file);
    return result;
}

namespace {

bool StartsWithHttps(const std::string& address) {
    // substr clips at the end of a shorter text, so an empty address simply compares unequal.
    return AsciiLower(address.substr(0, 8)) == "https://";
}

} // namespace

bool LoadFromIniRemote(std::string& webRoot, TZentik& zentik, TRemoteConfig& config,
                       const TRemoteConfigOptions& options) {
    // The caller's own string gets the slash, and the names below are appended to it.
    if (webRoot.empty() || webRoot.back() != '/')
        webRoot += '/';
    Step(zentik, "Start processing remote config");

    std::vector<std::string> addresses;
    // A failure here is not the end: the list stays empty and the login and default names are
    // still tried.
    try {
        addresses = options.LocalAddresses ? options.LocalAddresses() : GetLocalIPList();
    } catch (const std::exception& e) {
        zentik.WriteLog(std::string("ERROR get IP-adress list : ") + e.what());
    }
    config.Candidates.clear();
    config.Tried.clear();
    config.Answered.clear();
    for (const auto& a : addresses)
        config.Candidates.push_back(a + ".ini");
    config.Candidates.push_back(zentik.Login + ".ini");
    config.Candidates.push_back("default.ini");

    std::string text;
    for (const auto& name : config.Candidates) {
        Step(zentik, "Start downloading remote config: " + name);
        config.Tried.push_back(name);
        try {
            text = GetRemoteFile(webRoot, name, zentik, options.OnIdle);
            // A name gets its entry here or in the handler, so Answered and Tried share their
            // indexes.
            config.Answered.push_back(text != "Error");
        } catch (const std::exception& e) {
            zentik.WriteLog(std::string("ERROR downloading remote config: ") + e.what());
            config.Answered.push_back(false);
        }
        if (Contains(text, "[Options]"))
            break;
    }
    Step(zentik, "Complete downloading remote config: " + config.Tried.back());
    // A text without "[Options]" passes as long as it is not "Error"; the keys it lacks then read
    // as their defaults.
    if (text == "Error") {
        zentik.WriteLog("ERROR remote configs not available");
        return false;
    }

    config.Text = text;
    std::unique_ptr<TMemIniFile> ini;
    try {
        ini = std::make_unique<TMemIniFile>(StripComments(SplitLines(text)));
    } catch (const std::exception&) {
        zentik.WriteLog("ERROR load remote configs to TMemIniFile");
        return false;
    }

    // Each section under its own guard: a failure keeps what was read before it and goes on with the next.
    auto group = [&](const char* name, const std::function<void()>& read) {
        try {
            read();
        } catch (const std::exception& e) {
            zentik.WriteLog(std::string("ERROR read section [") + name + "] : " + e.what());
        }
    };
    using namespace remote_key;
    TRemoteConfig& c = config;
    group("Application", [&] {
        c.AppName = ReadText(*ini, kAppName);
        Step(zentik, "Read from remote config [Application]->AppName=" + c.AppName);
        c.CreditMessage = ReadText(*ini, kCreditMessage);
        c.LastVersion = ReadText(*ini, kLastVersion);
    });
    group("Options", [&] {
        c.WebSessionTimeout = ReadTimeoutValue(*ini, kWebSessionTimeout, zentik);
        // The client gets the checked value, so a zero or negative time-out from the file does not
        // reach it.
        zentik.ReadTimeout = c.WebSessionTimeout;
        c.WebSessionTimeoutMax = ReadTimeoutValue(*ini, kWebSessionTimeoutMax, zentik);
        zentik.HTTPNativeURL = ReadText(*ini, kHTTPNativeURL);
        Step(zentik, "Read from remote config [Options]->HTTPNativeURL=" + zentik.HTTPNativeURL);
        zentik.HTTPNativePort = ReadNumber(*ini, kHTTPNativePort);
        Step(zentik, "Read from remote config [Options]->HTTPNativePort=" + std::to_string(zentik.HTTPNativePort));
        zentik.GetHTTPInterval = ReadNumber(*ini, kGetHTTPInterval);
        c.HTTPMoneyURL = ReadText(*ini, kHTTPMoneyURL);
        c.HTTPMoneyPort = static_cast<std::uint16_t>(ReadNumber(*ini, kHTTPMoneyPort));
        c.RefreshTime = ReadNumber(*ini, kRefreshTime);
    });
    // Read after [Options], so the steps logged there still follow the old level and the closing
    // step follows the new one.
    group("Debug", [&] { zentik.DebugLevel = ReadNumber(*ini, kDebugLevel); });
    group("HttpResource", [&] {
        c.BillingPortal = ReadText(*ini, kBillingPortal);
        // This key has the same name but stands in [HttpResourceDescription]; a failure reading it
        // is nevertheless logged under HttpResource.
        c.BillingPortalDescription = ReadText(*ini, kBillingPortalDescription);
        c.RSSPortal = ReadText(*ini, kRSSPortal);
        c.ProviderInfoPortal = ReadText(*ini, kProviderInfoPortal);
    });
    group("VisibleTrafficClass",
          [&] { c.VisibleTrafficClass = ini->ReadSectionEntries(kVisibleTrafficClass.Section); });
    group("MonitorTrafficClass",
          [&] { c.MonitorTrafficClass = ini->ReadSectionEntries(kMonitorTrafficClass.Section); });
    // A missing tab key reads as true, while a key present with anything but "true", such as
    // News=1, gives false.
    group("VisibleTabs", [&] {
        c.VisibleTabs.News = ReadYesNo(*ini, kTabNews);
        c.VisibleTabs.Info = ReadYesNo(*ini, kTabInfo);
        c.VisibleTabs.Reports = ReadYesNo(*ini, kTabReports);
        c.VisibleTabs.Messages = ReadYesNo(*ini, kTabMessages);
        c.VisibleTabs.Setting = ReadYesNo(*ini, kTabSetting);
        c.VisibleTabs.Credit = ReadYesNo(*ini, kTabCredit);
    });
    group("EchoRequest", [&] {
        c.EchoEnable = ReadYesNo(*ini, kEchoEnable);
        c.EchoPort = ReadNumber(*ini, kEchoPort);
        c.EchoAllowIP = ReadText(*ini, kEchoAllowIP);
    });
    group("MessageCheck", [&] {
        c.CheckInterval = ReadNumber(*ini, kCheckInterval);
        c.ShowBalloonHint = ReadYesNo(*ini, kShowBalloonHint);
    });
    // The password goes nowhere the web root's own protection does not: no step down from https to http.
    if (StartsWithHttps(webRoot)) {
        // Pointers to the real fields, so that the loop can both test them and clear them.
        const std::pair<const char*, std::string*> named[] = {{"[Options] HTTPNativeURL", &zentik.HTTPNativeURL},
                                                              {"[Options] HTTPMoneyURL", &c.HTTPMoneyURL},
                                                              {"[HttpResource] BillingPortal", &c.BillingPortal}};
        for (const auto& [name, address] : named) {
            if (IsBlank(*address) || StartsWithHttps(Trim(*address)))
                continue;
            // Must be put together before the clearing below, which empties the address it quotes.
            c.Refused = std::string(name) + " " + *address;
            zentik.WriteLog("ERROR remote config refused: it came from " + webRoot + " over https but names " +
                            c.Refused + " without https; nothing is sent there");
            // All three addresses go, including those that did use https. The other values already
            // read, such as the port, the time-out and the log level, remain set.
            for (const auto& entry : named)
                entry.second->clear();
            return false;
        }
    }
    c.Read = true;
    Step(zentik, "Complete processing remote config");
    return true;
}

// The refused address comes from the Windows-1251 file and is converted before it joins the UTF-8
// text; joined as it is, its letters above 127 would break the message.
std::string ConfigFailureText(const TRemoteConfig& config) {
    if (config.Refused.empty())
        return "Нет связи с сервером.";
    return "Настройки провайдера отклонены: они получены по защищенному адресу (https), но называют незащищенный: " +
           Win1251ToUtf8(config.Refused) + ". Пароль туда не отправляется.";
}

bool IsUnprotectedAddress(std::string_view address) {
    const std::string text = AsciiLower(Trim(std::string(address)));
    if (text.empty() || text.rfind("https://", 0) == 0)
        return false;
    std::string_view host = text;
    if (const std::size_t scheme = host.find("://"); scheme != std::string_view::npos)
        host.remove_prefix(scheme + 3);
    host = host.substr(0, host.find_first_of("/?#"));
    if (const std::size_t at = host.rfind('@'); at != std::string_view::npos)
        host.remove_prefix(at + 1);
    // Tested before the port is cut, because the cut at the first colon would leave just "[" of an
    // IPv6 address.
    if (host.rfind("[::1]", 0) == 0)
        return false;
    host = host.substr(0, host.find(':'));
    // The digits-and-dots test keeps out names that merely begin like a loopback address, such as
    // "127.shop", which may lead to another machine.
    const bool loopbackIPv4 =
        host.rfind("127.", 0) == 0 && host.find_first_not_of("0123456789.") == std::string_view::npos;
    return !(host == "localhost" || loopbackIPv4);
}

} // namespace zentik
