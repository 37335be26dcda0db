#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zentik {

class TZentik;

// What the provider's configuration says, besides what it puts straight into the cabinet client (address, port,
// time-out, cache interval, log level). Empty, zero or false until a configuration is read.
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
};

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
