#include "core/config/TRemoteConfig.h"

#include <cctype>
#include <exception>
#include <memory>

#include "core/base/StringUtils.h"
#include "core/cabinet/EventLog.h"
#include "core/cabinet/THttpClient.h"
#include "core/cabinet/UnitZentik.h"
#include "core/config/TMemIniFile.h"
#include "core/config/UnitFunctions.h"

namespace zentik {

namespace {

constexpr int kRemoteTimeoutMs = 10000;

void Step(TZentik& zentik, const std::string& line) {
    if (LogsSteps(zentik.DebugLevel))
        zentik.WriteLog(line);
}

std::string AsciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 128)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

} // namespace

std::string GetRemoteFile(std::string_view base, std::string_view name, TZentik& zentik,
                          const std::function<void()>& onIdle) {
    std::string root = Trim(base);
    if (root.empty() || root.back() != '/')
        root += '/';
    const std::string file = AsciiLower(name);

    THttpOptions options;
    options.ConnectTimeoutMs = kRemoteTimeoutMs;
    options.ReadTimeoutMs = kRemoteTimeoutMs;
    options.FollowRedirects = false;
    options.OnIdle = onIdle;

    Step(zentik, "Try Get " + root + file);
    THttpResponse response = THttpClient(options).Get(root + EncodeQueryValue(file));
    std::string result;
    if (!response.Ok || response.Status < 200 || response.Status > 299) {
        const std::string message = response.Ok ? response.StatusLine : response.Error;
        result = "Error";
        std::string line = "ERROR Exception on HTTP.Get:" + message;
        if (Contains(message, "timed out"))
            line += " (Current Timeout=" + std::to_string(kRemoteTimeoutMs) + ")";
        Step(zentik, line);
    } else {
        result = std::move(response.Body);
    }
    if (Contains(result, "[Options]"))
        Step(zentik, "Complete Get " + root + file + " = \r" + result);
    else
        Step(zentik, "ERROR Get " + root + file);
    return result;
}

bool LoadFromIniRemote(std::string& webRoot, TZentik& zentik, TRemoteConfig& config,
                       const TRemoteConfigOptions& options) {
    if (webRoot.empty() || webRoot.back() != '/')
        webRoot += '/';
    Step(zentik, "Start processing remote config");

    std::vector<std::string> addresses;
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
            config.Answered.push_back(text != "Error");
        } catch (const std::exception& e) {
            zentik.WriteLog(std::string("ERROR downloading remote config: ") + e.what());
            config.Answered.push_back(false);
        }
        if (Contains(text, "[Options]"))
            break;
    }
    Step(zentik, "Complete downloading remote config: " + config.Tried.back());
    if (text == "Error") {
        zentik.WriteLog("ERROR remote configs not available");
        return false;
    }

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
    TRemoteConfig& c = config;
    group("Application", [&] {
        c.AppName = ini->ReadString("Application", "AppName", "Zentik");
        Step(zentik, "Read from remote config [Application]->AppName=" + c.AppName);
        c.CreditMessage = ini->ReadString("Application", "CreditMessage", "");
        c.LastVersion = ini->ReadString("Application", "LastVersion", "0.0.0.0");
    });
    group("Options", [&] {
        c.WebSessionTimeout = ini->ReadInteger("Options", "WebSessionTimeout", 1000);
        zentik.ReadTimeout = c.WebSessionTimeout;
        c.WebSessionTimeoutMax = ini->ReadInteger("Options", "WebSessionTimeoutMax", 60000);
        zentik.HTTPNativeURL = ini->ReadString("Options", "HTTPNativeURL", "");
        Step(zentik, "Read from remote config [Options]->HTTPNativeURL=" + zentik.HTTPNativeURL);
        zentik.HTTPNativePort = ini->ReadInteger("Options", "HTTPNativePort", 443);
        Step(zentik, "Read from remote config [Options]->HTTPNativePort=" + std::to_string(zentik.HTTPNativePort));
        zentik.GetHTTPInterval = ini->ReadInteger("Options", "GetHTTPInterval", 5000);
        c.HTTPMoneyURL = ini->ReadString("Options", "HTTPMoneyURL", "");
        c.HTTPMoneyPort = static_cast<std::uint16_t>(ini->ReadInteger("Options", "HTTPMoneyPort", 443));
        c.RefreshTime = ini->ReadInteger("Options", "RefreshTime", 120000);
    });
    group("Debug", [&] { zentik.DebugLevel = ini->ReadInteger("Debug", "DebugLevel", 2); });
    group("HttpResource", [&] {
        c.BillingPortal = ini->ReadString("HttpResource", "BillingPortal", "");
        c.BillingPortalDescription = ini->ReadString("HttpResourceDescription", "BillingPortal", "");
        c.RSSPortal = ini->ReadString("HttpResource", "RSSPortal", "");
        c.ProviderInfoPortal = ini->ReadString("HttpResource", "ProviderInfoPortal", "");
    });
    group("VisibleTrafficClass", [&] { c.VisibleTrafficClass = ini->ReadSectionEntries("VisibleTrafficClass"); });
    group("MonitorTrafficClass", [&] { c.MonitorTrafficClass = ini->ReadSectionEntries("MonitorTrafficClass"); });
    group("VisibleTabs", [&] {
        c.VisibleTabs.News = ini->ReadBool("VisibleTabs", "News", "True");
        c.VisibleTabs.Info = ini->ReadBool("VisibleTabs", "Info", "True");
        c.VisibleTabs.Reports = ini->ReadBool("VisibleTabs", "Reports", "True");
        c.VisibleTabs.Messages = ini->ReadBool("VisibleTabs", "Messages", "True");
        c.VisibleTabs.Setting = ini->ReadBool("VisibleTabs", "Setting", "True");
        c.VisibleTabs.Credit = ini->ReadBool("VisibleTabs", "Credit", "True");
    });
    group("EchoRequest", [&] {
        c.EchoEnable = ini->ReadBool("EchoRequest", "Enable", "False");
        c.EchoPort = ini->ReadInteger("EchoRequest", "Port", 7);
        c.EchoAllowIP = ini->ReadString("EchoRequest", "AllowIP", "");
    });
    group("MessageCheck", [&] {
        c.CheckInterval = ini->ReadInteger("MessageCheck", "CheckInterval", 0);
        c.ShowBalloonHint = ini->ReadBool("MessageCheck", "ShowBalloonHint", "True");
    });
    c.Read = true;
    Step(zentik, "Complete processing remote config");
    return true;
}

} // namespace zentik
