// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/cabinet/UnitZentik.h"

#include <openssl/evp.h>

#include <algorithm>
#include <stdexcept>

#include "core/base/Conversions.h"
#include "core/base/StringUtils.h"
#include "core/base/TickCount.h"
#include "core/base/Win1251.h"
#include "core/cabinet/EventLog.h"
#include "core/cabinet/THttpClient.h"

namespace zentik {

namespace {

constexpr std::string_view kUserAccounts = "M_USER_ACCOUNTS";
// The word the cabinet writes into its login form only.
constexpr std::string_view kLoginFormMarker = "form-field";
// LastError after a request that the cabinet answered with its login form.
constexpr const char* kSessionLost = "SESSION LOST";
// LastError after an answer that was not the cabinet's: a sign-in page of the network in between (a hotel's, a
// train's), or a redirect to another host.
constexpr const char* kNotTheCabinet = kNotTheCabinetError;
// LastError of a cabinet request that had no session key to go with it: it is never sent.
constexpr const char* kNoSession = "NO SESSION";

// What every page the login ends on holds: the account summary's words.
bool HasSummaryMarkers(std::string_view page) {
    return Contains(page, "M_USER_ACCOUNTS") || Contains(page, "M_ID");
}

// What identifies a login and password at one cabinet without keeping a second copy of the password.
std::string CredentialsDigest(std::string_view cabinet, std::string_view login, std::string_view password) {
    std::string text(cabinet);
    text += '\0';
    text += login;
    text += '\0';
    text += password;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr) != 1)
        return "?"; // never equal to a real digest's length, and never empty
    return std::string(reinterpret_cast<const char*>(digest), size);
}

} // namespace

TZentik::TZentik(const TFormatSettings& formatSettings) : FormatSettings(formatSettings) {}

void TZentik::WriteLog(std::string_view msg) const {
    WriteLogLine(LogFileName, DebugLevel, msg, FormatSettings);
}

void TZentik::LogStep(std::string_view msg) const {
    if (LogsSteps(DebugLevel) && !QuietSteps)
        WriteLog(msg);
}

void TZentik::LogPage(std::string_view msg) const {
    if (LogsPages(DebugLevel) && !QuietSteps)
        WriteLog(msg);
}

bool TZentik::IntervalElapsed(std::uint32_t since) const {
    std::uint32_t age = GetTickCount() - since;
    return age > static_cast<std::uint32_t>(GetHTTPInterval);
}

std::string TZentik::StripLineFeeds(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\n')
            out += c;
    return out;
}

void TZentik::RequireIdle() const {
    if (FBusy)
        throw std::logic_error("TZentik: a cabinet request is already in progress");
}

std::string TZentik::GetPage(std::string baseURL, std::string_view sessionPart, std::string_view query,
                             std::int32_t waitMs) {
    RequireIdle();
    FBusy = true;
    struct TBusyReset {
        bool& Flag;
        ~TBusyReset() { Flag = false; }
    } busyReset{FBusy};

    if (baseURL.empty() || baseURL.back() != '/')
        baseURL += '/';
    const std::int32_t wait = std::max(ReadTimeout, waitMs);
    THttpOptions options;
    options.ConnectTimeoutMs = ReadTimeout;
    options.ReadTimeoutMs = wait;
    // A page has its whole exchange bounded too; a longer wait the configuration asks for (a report) still holds.
    options.DeadlineMs = std::max<int>(kPageDeadlineMs, wait);
    options.FollowRedirects = true;
    options.MaxRedirects = 15;
    options.OnRedirect = [this](const std::string& target, int number) { HTTPRedirect(target, number); };
    options.OnIdle = FAntiFreeze;

    LastError.clear();
    Fault = TLinkFault::None;
    FAnswerLost = false;
    // A cabinet command is sent only inside a session: without a key it would reach whatever answers the bare
    // address (a network's sign-in page, say) and read as the cabinet's.
    if (sessionPart.empty() && !query.empty() && query.front() == '&') {
        Connected = false;
        LastError = kNoSession;
        Fault = TLinkFault::Unavailable;
        LogStep("ERROR No session key: the request " + MaskAddress(std::string(query)) + " is not sent");
        return {};
    }
    const std::string address = baseURL + std::string(sessionPart) + std::string(query);
    if (LogsSteps(DebugLevel) && !QuietSteps) // the masked copy only for a log that takes it
        LogStep("Try Get " + MaskAddress(address));

    THttpResponse response = THttpClient(options).Get(address);
    ++FTransportCounts.Requests;
    FTransportCounts.NewConnections += response.NewConnections;
    FTransportCounts.FullHandshakes += response.FullHandshakes;
    FAnswerLost = response.AnswerLost();

    // An error status counts as a failed request, its status line as the failure's text.
    if (!response.Ok || response.Status >= 400) {
        std::string message = response.Ok ? response.StatusLine : response.Error;
        Connected = false;
        LastError = message;
        // Sent on to another host, whatever came of it there: the network in between, not the cabinet.
        Fault = response.OtherHost      ? TLinkFault::Portal
                : response.NotReached() ? TLinkFault::NoNetwork
                                        : TLinkFault::Unavailable;
        std::string line = "ERROR HTTP.Get: " + message;
        if (Contains(message, "Timeout"))
            line += " (Current Timeout=" + std::to_string(wait) + ")";
        if (response.OtherHost)
            LastError = kNotTheCabinet; // the log keeps what happened there
        LogStep(line);
        return message;
    }
    if (response.Status != 200) {
        LastError = response.StatusLine;
        Connected = false;
        Fault = TLinkFault::Unavailable;
        return {};
    }
    if (response.OtherHost) {
        Connected = false;
        LastError = kNotTheCabinet;
        Fault = TLinkFault::Portal;
        LogStep("ERROR The answer came from another host than the cabinet's: a network that wants a sign-in?");
        return {};
    }
    std::string decoded = Utf8ToWin1251(response.Body);
    if (LogsPages(DebugLevel)) {
        // Links on a page may carry the session key as well.
        std::string shown = decoded;
        std::size_t eq = FSessionKey.find('=');
        if (eq != std::string::npos && eq + 1 < FSessionKey.size())
            shown = ReplaceAll(shown, std::string_view(FSessionKey).substr(eq + 1), "*****");
        LogPage("Complete Get " + MaskAddress(address) + " : \r" + LoggedPage(shown));
    }
    std::string page = StripLineFeeds(decoded);
    // The cabinet answers a session it has forgotten with its login form: the request failed, and the next
    // caller that finds Connected false logs in again.
    if (!sessionPart.empty() && Contains(page, kLoginFormMarker)) {
        Connected = false;
        LastError = kSessionLost;
        Fault = TLinkFault::Unavailable;
        LogStep("ERROR Session lost: the cabinet answered with its login form");
        return {};
    }
    return page;
}

void TZentik::HTTPRedirect(const std::string& target, int numRedirect) {
    const std::string number = std::to_string(numRedirect);
    if (!QuietSteps)
        WriteLog("Get Redirect (NumRedirect: " + number + "): " + MaskAddress(target));
    std::size_t at = target.find("user5?");
    if (at == std::string::npos) {
        if (!QuietSteps)
            WriteLog("ERROR Bad Redirect (NumRedirect: " + number + "): " + MaskAddress(target) + " IGNORE");
        return;
    }
    std::string_view rest = std::string_view(target).substr(at);
    std::size_t amp = rest.find('&');
    FSessionKey = amp == std::string_view::npos ? std::string() : std::string(rest.substr(0, amp));
    if (!QuietSteps)
        WriteLog("Extract SKEY: " + MaskAddress(FSessionKey));
}

void TZentik::KeepUserReports(std::string_view page) {
    std::size_t at = page.find(kUserAccounts);
    if (at == std::string_view::npos) {
        FSummaryPart.clear();
        FAccountsPart = std::string(page.substr(std::min(page.size(), kUserAccounts.size())));
    } else {
        FSummaryPart = std::string(page.substr(0, at));
        FAccountsPart = std::string(page.substr(at + kUserAccounts.size()));
    }
    FUserReportsTime = GetTickCount();
}

bool TZentik::Connect() {
    RequireIdle(); // before the key and the time-out change under a request in progress
    if (IsBlank(HTTPNativeURL)) {
        LastError = "HTTPNativeURL=NULL";
        Fault = TLinkFault::NoConfiguration;
        LogStep("ERROR Connect: HTTPNativeURL is NULL");
        return false;
    }
    if (IsBlank(Login) || IsBlank(Password)) {
        LastError = "ACCESS_DENIED";
        Fault = TLinkFault::Refused;
        LogStep("ERROR Connect: Login or Password is NULL");
        return false;
    }
    if (LoginRefused()) {
        if (GetTickCount() - FRefusedTime < kRefusedLoginRetryMs) {
            LastError = "ACCESS_DENIED";
            Fault = TLinkFault::Refused;
            Connected = false;
            if (!FRefusalLogged)
                LogStep("ERROR Connect: the cabinet refused this login and password; they are not sent again until "
                        "they change, or tried once an hour");
            FRefusalLogged = true;
            return false;
        }
        FRefusedTime = GetTickCount(); // the hour's one attempt
        LogStep("Connect: trying the refused login and password again, an hour after");
    }
    FSessionKey.clear();
    // The read time-out stays what the provider's configuration set: a login does not shorten it.
    const std::string page =
        GetPage(HTTPNativeURL, "",
                "aaa5?cmd=login&login=" + EncodeQueryValue(Login) + "&password=" + EncodeQueryValue(Password));
    auto refuse = [this](const std::string& error, TLinkFault fault) {
        LastError = error;
        Fault = fault;
        LogStep("ERROR Connect: " + error);
        Connected = false;
        return false;
    };
    if (!LastError.empty())
        return refuse(LastError, Fault);
    if (Contains(page, "M_ACCESS_DENIED")) {
        if (!LoginRefused()) {
            FRefusedCredentials = CredentialsDigest(HTTPNativeURL, Login, Password);
            FRefusedTime = GetTickCount();
        }
        FRefusalLogged = false;
        return refuse("ACCESS_DENIED", TLinkFault::Refused);
    }
    if (IsBlank(page) || Contains(page, kLoginFormMarker))
        return refuse("UNKNOW ERROR", TLinkFault::Unavailable);
    // A login that ends on a page without the summary's words ended somewhere else: a network's sign-in page
    // answers every address with its form. One that ends on the summary without a session key leaves nothing to
    // ask the cabinet with.
    if (!HasSummaryMarkers(page))
        return refuse(kNotTheCabinet, TLinkFault::Portal);
    if (FSessionKey.empty())
        return refuse("UNKNOW ERROR", TLinkFault::Unavailable);
    Connected = true;
    FRefusedCredentials.clear();
    KeepUserReports(page);
    return true;
}

bool TZentik::SessionLost() const {
    return !Connected && LastError == kSessionLost;
}

bool TZentik::LoginRefused() const {
    return !FRefusedCredentials.empty() && FRefusedCredentials == CredentialsDigest(HTTPNativeURL, Login, Password);
}

int TZentik::GetUserInfo(bool reconnect) {
    const std::uint32_t start = GetTickCount();
    if (!Connected && reconnect && !Connect())
        return -1;
    FUserInfoPage = GetPage(HTTPNativeURL, FSessionKey, "&cmd=user_info");
    if (FUserInfoPage == "M_CONNECT_OK")
        return static_cast<int>(GetTickCount() - start);
    // A session the heartbeat could not confirm vouches for no kept summary: the next one is fetched.
    FUserReportsTime = GetTickCount() - static_cast<std::uint32_t>(std::max(GetHTTPInterval, 0)) - 1;
    return -1;
}

bool TZentik::RefreshUserReports() {
    if (!Connected && !Connect())
        return false;
    if (IntervalElapsed(FUserReportsTime)) {
        const std::string page = GetPage(HTTPNativeURL, FSessionKey, "&cmd=user_reports");
        // A failed fetch is no summary: the kept copy stays what it was and the caller hears of the failure.
        if (!Connected)
            return false;
        // Nor is a page without the summary's words (a network's sign-in page in the session's place): the next
        // request logs in again, and the login tells what answers.
        if (!HasSummaryMarkers(page)) {
            Connected = false;
            LastError = kNotTheCabinet;
            Fault = TLinkFault::Portal;
            LogStep("ERROR The summary page has none of the cabinet's words: not the cabinet's answer");
            return false;
        }
        KeepUserReports(page);
    }
    return true;
}

bool TZentik::GetUser_Reports(TUserReport& report) {
    if (!RefreshUserReports()) {
        LogStep("ERROR GetUser_Reports");
        return false;
    }
    std::string value = GetMarkerValue("M_ID", FSummaryPart);
    if (!TryStrToInt(value, report.UserId)) {
        WriteLog("Error 470 StrToInt " + value);
        return false;
    }
    report.Login = GetMarkerValue("M_LOGIN", FSummaryPart);
    value = GetMarkerValue("M_BASIC_ACCOUNT", FSummaryPart);
    if (!TryStrToInt(value, report.BasicAccount)) {
        WriteLog("Error 470 StrToInt " + value);
        return false;
    }
    report.Balance = MoneyFromText(GetMarkerValue("M_BASIC_ACCOUNT_BALANCE", FSummaryPart));
    report.Credit = MoneyFromText(GetMarkerValue("M_BASIC_ACCOUNT_CREDIT", FSummaryPart));
    report.Blocked = !Contains(FSummaryPart, "M_BLOCK_OFF");
    report.FullName = GetMarkerValue("M_FULL_NAME", FSummaryPart);
    report.InternetOn = Contains(FSummaryPart, "M_INT_ON");
    InternetOn = report.InternetOn;
    return true;
}

bool TZentik::IsInternetOn() {
    TUserReport report;
    (void)GetUser_Reports(report); // a summary that does not read is Internet off
    InternetOn = report.InternetOn;
    return InternetOn;
}

bool TZentik::InvertInternetStatus() {
    if (!Connected && !Connect())
        return false;
    const std::string page = GetPage(HTTPNativeURL, FSessionKey, "&cmd=user_reports&int_status_cmd=invert");
    if (!Connected)
        return false;
    KeepUserReports(page);
    return true;
}

int TZentik::GetAccountCount() {
    (void)RefreshUserReports();
    return FAccountsPart.Rows();
}

bool TZentik::GetAccountRow(int index, TUserAccount& account) {
    const std::string cell = FAccountsPart.Cell(1, index);
    if (!TryStrToInt(cell, account.Account)) {
        WriteLog("Error 539 StrToInt " + cell);
        return false;
    }
    account.Balance = MoneyFromText(FAccountsPart.Cell(2, index));
    account.Credit = MoneyFromText(FAccountsPart.Cell(3, index));
    return true;
}

std::string EncodeQueryValue(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : Win1251ToUtf8(text)) {
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

} // namespace zentik
