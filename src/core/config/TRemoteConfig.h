// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zentik {

class TZentik;

// What a key of the provider's configuration holds, as far as reading it goes: a text (of which some are
// addresses), a number (some in milliseconds, some ports), yes/no, or a section whose every line is an entry.
enum class TRemoteKeyKind { Text, Address, Integer, Milliseconds, Port, YesNo, Entries };

// One key of the configuration with the default an absent key reads as: Text for texts and yes/no ("True" or
// "False", read by the yes/no rule), Number for numbers. An Entries section has no key name.
struct TRemoteKey {
    std::string_view Section;
    std::string_view Name;
    TRemoteKeyKind Kind;
    std::string_view Text = {};
    std::int32_t Number = 0;
};

// The keys in the order LoadFromIniRemote reads them; the reader and zentik-cli's configuration check share them.
namespace remote_key {
using enum TRemoteKeyKind;
inline constexpr TRemoteKey kAppName{"Application", "AppName", Text, "Zentik"};
inline constexpr TRemoteKey kCreditMessage{"Application", "CreditMessage", Text, ""};
inline constexpr TRemoteKey kLastVersion{"Application", "LastVersion", Text, "0.0.0.0"};
inline constexpr TRemoteKey kWebSessionTimeout{"Options", "WebSessionTimeout", Milliseconds, {}, 1000};
inline constexpr TRemoteKey kWebSessionTimeoutMax{"Options", "WebSessionTimeoutMax", Milliseconds, {}, 60000};
inline constexpr TRemoteKey kHTTPNativeURL{"Options", "HTTPNativeURL", Address, ""};
inline constexpr TRemoteKey kHTTPNativePort{"Options", "HTTPNativePort", Port, {}, 443};
inline constexpr TRemoteKey kGetHTTPInterval{"Options", "GetHTTPInterval", Milliseconds, {}, 5000};
inline constexpr TRemoteKey kHTTPMoneyURL{"Options", "HTTPMoneyURL", Address, ""};
inline constexpr TRemoteKey kHTTPMoneyPort{"Options", "HTTPMoneyPort", Port, {}, 443};
inline constexpr TRemoteKey kRefreshTime{"Options", "RefreshTime", Milliseconds, {}, 120000};
inline constexpr TRemoteKey kDebugLevel{"Debug", "DebugLevel", Integer, {}, 2};
inline constexpr TRemoteKey kBillingPortal{"HttpResource", "BillingPortal", Address, ""};
inline constexpr TRemoteKey kBillingPortalDescription{"HttpResourceDescription", "BillingPortal", Text, ""};
inline constexpr TRemoteKey kRSSPortal{"HttpResource", "RSSPortal", Address, ""};
inline constexpr TRemoteKey kProviderInfoPortal{"HttpResource", "ProviderInfoPortal", Address, ""};
inline constexpr TRemoteKey kVisibleTrafficClass{"VisibleTrafficClass", "", Entries};
inline constexpr TRemoteKey kMonitorTrafficClass{"MonitorTrafficClass", "", Entries};
inline constexpr TRemoteKey kTabNews{"VisibleTabs", "News", YesNo, "True"};
inline constexpr TRemoteKey kTabInfo{"VisibleTabs", "Info", YesNo, "True"};
inline constexpr TRemoteKey kTabReports{"VisibleTabs", "Reports", YesNo, "True"};
inline constexpr TRemoteKey kTabMessages{"VisibleTabs", "Messages", YesNo, "True"};
inline constexpr TRemoteKey kTabSetting{"VisibleTabs", "Setting", YesNo, "True"};
inline constexpr TRemoteKey kTabCredit{"VisibleTabs", "Credit", YesNo, "True"};
inline constexpr TRemoteKey kEchoEnable{"EchoRequest", "Enable", YesNo, "False"};
inline constexpr TRemoteKey kEchoPort{"EchoRequest", "Port", Integer, {}, 7};
inline constexpr TRemoteKey kEchoAllowIP{"EchoRequest", "AllowIP", Text, ""};
inline constexpr TRemoteKey kCheckInterval{"MessageCheck", "CheckInterval", Milliseconds, {}, 0};
inline constexpr TRemoteKey kShowBalloonHint{"MessageCheck", "ShowBalloonHint", YesNo, "True"};
} // namespace remote_key

inline constexpr std::array kRemoteConfigKeys{
    remote_key::kAppName,
    remote_key::kCreditMessage,
    remote_key::kLastVersion,
    remote_key::kWebSessionTimeout,
    remote_key::kWebSessionTimeoutMax,
    remote_key::kHTTPNativeURL,
    remote_key::kHTTPNativePort,
    remote_key::kGetHTTPInterval,
    remote_key::kHTTPMoneyURL,
    remote_key::kHTTPMoneyPort,
    remote_key::kRefreshTime,
    remote_key::kDebugLevel,
    remote_key::kBillingPortal,
    remote_key::kBillingPortalDescription,
    remote_key::kRSSPortal,
    remote_key::kProviderInfoPortal,
    remote_key::kVisibleTrafficClass,
    remote_key::kMonitorTrafficClass,
    remote_key::kTabNews,
    remote_key::kTabInfo,
    remote_key::kTabReports,
    remote_key::kTabMessages,
    remote_key::kTabSetting,
    remote_key::kTabCredit,
    remote_key::kEchoEnable,
    remote_key::kEchoPort,
    remote_key::kEchoAllowIP,
    remote_key::kCheckInterval,
    remote_key::kShowBalloonHint,
};

// What the provider's configuration says, besides what it puts straight into the cabinet client (address, port,
// time-out, cache interval, log level). Empty, zero or false until a configuration is read.
// The cabinet's read time-outs a configuration may set. Outside them the key's default holds: zero or less would
// switch the wait off, so that a silent server held the program for ever, and a longer silence than a page's whole
// exchange may take (or, for the reports' longer wait, five minutes) means a mistake.
inline constexpr std::int32_t kLongestSessionTimeoutMs = 30000; // [Options] WebSessionTimeout
inline constexpr std::int32_t kLongestReportTimeoutMs = 300000; // [Options] WebSessionTimeoutMax
// The longest value `key` (one of the two above) may take.
std::int32_t LongestTimeout(const TRemoteKey& key);

struct TRemoteConfig {
    std::string AppName;
    std::string CreditMessage;
    std::string LastVersion;
    std::int32_t WebSessionTimeout = 0;
    std::int32_t WebSessionTimeoutMax = 0;
    std::string HTTPMoneyURL;
    std::uint16_t HTTPMoneyPort = 0;
    std::int32_t RefreshTime = 0;
    std::string BillingPortal;
    std::string BillingPortalDescription;
    std::string RSSPortal;
    std::string ProviderInfoPortal;
    std::vector<std::string> VisibleTrafficClass;
    std::vector<std::string> MonitorTrafficClass;
    struct {
        bool News = false, Info = false, Reports = false, Messages = false, Setting = false, Credit = false;
    } VisibleTabs;
    bool EchoEnable = false;
    std::int32_t EchoPort = 0;
    std::string EchoAllowIP;
    std::int32_t CheckInterval = 0;
    bool ShowBalloonHint = false;

    // How the download went.
    std::vector<std::string> Candidates; // the names in the order they were to be tried
    std::vector<std::string> Tried;      // the names actually tried
    std::vector<bool> Answered;          // per name tried: it gave an answer (which may hold no configuration)
    bool Read = false;                   // a configuration was read and applied
    std::string Text;                    // the text that was read, as downloaded (when Read)
    // Why a configuration that was read is not used: behind an https web root it names a plain-http address for the
    // cabinet, the credit service or the portal ("[Options] HTTPNativeURL http://…"); empty when it is used.
    std::string Refused;
};

// What the subscriber is told when no configuration could be used (UTF-8): no answer, or why the one read was refused.
std::string ConfigFailureText(const TRemoteConfig& config);

// Whether the password would travel to `address` unprotected: plain http (or no scheme) to a host other than this
// machine's loopback.
bool IsUnprotectedAddress(std::string_view address);

struct TRemoteConfigOptions {
    std::function<std::vector<std::string>()> LocalAddresses; // GetLocalIPList when empty
    std::function<void()> OnIdle;                             // keeps the event loop running during downloads
};

// One file of the web root, as 8-bit text, or exactly "Error" when it could not be had (no connection, time-out,
// a status that is not a success, a redirect). 10 s time-out; the name is asked for in lower case and sent
// percent-encoded, so a login cannot reach outside the web root. Logs through the cabinet client.
std::string GetRemoteFile(std::string_view base, std::string_view name, TZentik& zentik,
                          const std::function<void()>& onIdle = {});

// Finds and reads the provider's configuration: tries <address>.ini for every address of this host, then
// <login>.ini, then default.ini under the web root (which gets a final "/"), takes the first answer holding
// "[Options]" (or the last answer at all), and reads every key in the order of its sections, each section under its
// own error guard. The cabinet client's address, port, cache interval, time-out and log level are set as they are
// read. False when no file could be had or the text could not be read.
bool LoadFromIniRemote(std::string& webRoot, TZentik& zentik, TRemoteConfig& config,
                       const TRemoteConfigOptions& options = {});

} // namespace zentik
