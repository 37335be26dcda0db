// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/Currency.h"
#include "core/base/TDateTime.h"
#include "core/base/TFormatSettings.h"
#include "core/cabinet/TIndexedPage.h"

namespace zentik {

// The account summary.
struct TUserReport {
    std::int32_t UserId = 0;
    std::string Login;
    std::int32_t BasicAccount = 0;
    Currency Balance;
    Currency Credit;
    bool Blocked = false;
    std::string FullName;
    bool InternetOn = false;
};

// One row of the account list.
struct TUserAccount {
    std::int32_t Account = 0;
    Currency Balance;
    Currency Credit;
};

// One row of the service list.
struct TService {
    std::int32_t ServiceId = 0;
    std::string Extra;
    std::string ServiceName;
    std::string TariffName;
    TDateTime PeriodStart;
    TDateTime PeriodEnd;
    Currency Amount1;
    Currency Amount2;
    std::string Link; // "&cmd=..." of the detail page, or empty
};

// Volume downloaded in the current accounting period, in Mb.
struct TServiceInfoDownloaded {
    std::string TrafficClass;
    double Count = 0;
};

// One IP group of a service.
struct TIPReport {
    std::string IP;
    std::string Mask;
    std::string Login;
    std::string Extra;
};

// One tariff border of a service.
struct TBorderTraficClass {
    std::string TrafficClass;
    std::int32_t Border = 0; // Mb
    Currency Cost;
    std::string Extra;
};

// One prepaid volume of a service, in Mb.
struct TTraficClassCount {
    std::string TrafficClass;
    double Count = 0;
};

// One payment into the account.
struct TPayments {
    TDateTime PaymentDate;
    TDateTime PaymentDateEnter;
    Currency Sum;
    Currency SumCurrency;
    std::string TypeCurrency;
    std::string PaymentType;
    std::string Comments;
};

// One message from the provider.
struct TMessage {
    TDateTime SendDate;
    TDateTime ReadDate;
    std::string Subject;
    std::string Body;
};

// Traffic and its cost for one traffic class.
struct TTrafficReport {
    std::string TrafficClass;
    double Count = 0;
    Currency Cost;
    Currency Sum;
};

// What a card payment came to.
struct TPaymentResult {
    Currency Sum;
    std::string CardNumber;
    bool Success = false;
    std::string ErrorText;
    // The payment's answer never came, and the recent payments and messages show neither a payment by the card nor
    // a refusal of it: the card may be credited yet, and must not be taken as refused.
    bool Unknown = false;
};

// What became of an action whose answer may have been lost, as far as a look at the cabinet tells.
enum class TActionOutcome {
    Done,    // the cabinet confirmed it, or the look found it done
    NotDone, // the cabinet refused it, or the look found it not done
    Unknown, // its answer never came and the look could not tell
};

// Why the last request of the cabinet client failed, as the one who shows the state of the connection tells it.
enum class TLinkFault {
    None,            // the last request was answered by the cabinet
    NoConfiguration, // no cabinet address: the provider's configuration was not read
    NoNetwork,       // no server reached: the name did not resolve, no connection came about
    Unavailable,     // the server answered with an error (5xx, 4xx), cut its answer short or fell silent
    Portal,          // an answer that is not the cabinet's: a redirect to another host, a page without its markers
    Refused,         // the cabinet refused the login and password (or there are none)
};

// LastError after an answer that was not the cabinet's (TLinkFault::Portal).
inline constexpr const char* kNotTheCabinetError = "NOT THE CABINET";

// An accounting period: its first and last moment.
struct TPeriod {
    TDateTime Start;
    TDateTime End;
};

// The client of the subscriber web cabinet. One object lives for the whole run; it logs in with Login and
// Password, keeps the session key that the cabinet hands out in a redirect, and reads the cabinet's pages by their
// marker words. Requests never throw: they report through their result, LastError and Connected. Conversions of
// page values that a reader does not catch throw EConvertError.
//
// Not re-entrant: a request blocks its caller while the idle hook keeps the caller's event loop running, and
// nothing may start a second request on the same object until the first has returned (see IsBusy).
class TZentik {
public:
    explicit TZentik(const TFormatSettings& formatSettings = TFormatSettings::Russian());
    TZentik(const TZentik&) = delete;
    TZentik& operator=(const TZentik&) = delete;

    std::string Login;
    std::string Password;
    bool Connected = false;
    std::string LastError;
    TLinkFault Fault = TLinkFault::None; // what the last failure was, beside LastError's text
    // While the connection is known to be down, the steps of the requests that try it again are not logged (the
    // caller logs one line a retry); errors of a reading that was answered still are.
    bool QuietSteps = false;
    std::int32_t ReadTimeout = 500; // ms, for every request
    // What an action (a payment, a message, a password change) waits for its answer at least: a cabinet slow to
    // answer has often carried it out, and a page's short wait would report a done action as failed.
    static constexpr std::int32_t kActionTimeoutMs = 15000;
    std::string HTTPNativeURL;           // the folder that holds aaa5 and user5
    std::int32_t HTTPNativePort = 443;   // kept for the configuration; a request goes to its address's port
    std::int32_t GetHTTPInterval = 5000; // ms a kept summary stays fresh
    std::string LogFileName = "ZentikStartUp.log";
    std::int32_t DebugLevel = 0; // 0 nothing, 1 steps and errors, 2 also whole pages
    bool InternetOn = false;
    // Pages are read in the cabinet's own form whatever the desktop's locale; the user's locale is for the log
    // and for whatever the caller shows.
    TFormatSettings CabinetFormat = TFormatSettings::Cabinet();
    char DecimalSeparator = CabinetFormat.DecimalSeparator; // put in place of "." in every number read from a page
    TFormatSettings FormatSettings;                         // the user's locale

    // Keeps the caller's event loop alive while a request waits (called about every 5 ms).
    void SetIdleHook(std::function<void()> hook) { FAntiFreeze = std::move(hook); }
    // True while a request is in progress: the caller must not start another one on this object.
    bool IsBusy() const { return FBusy; }

    // Event log.
    void WriteLog(std::string_view msg) const;
    bool IntervalElapsed(std::uint32_t since) const;

    // Page fetch: BaseURL + SessionPart + Query. Failure through LastError and Connected. `waitMs` replaces
    // ReadTimeout for this request when it is longer.
    std::string GetPage(std::string baseURL, std::string_view sessionPart, std::string_view query,
                        std::int32_t waitMs = 0);
    // The last request went out and its whole answer never came (a time-out, a broken connection, a gateway's 502
    // or 504): what it asked for may have been done.
    bool AnswerLost() const { return FAnswerLost; }
    static std::string StripLineFeeds(std::string_view text);
    void HTTPRedirect(const std::string& target, int numRedirect);

    // Session.
    bool Connect();
    int GetUserInfo(bool reconnect);
    // A login the cabinet refused is not sent again with the same login and password, so that a provider that locks
    // accounts after a few failures does not lock this one: Connect refuses it at once (LastError "ACCESS_DENIED")
    // until the login or the password changes, but for one attempt an hour in case the cabinet was wrong.
    static constexpr std::uint32_t kRefusedLoginRetryMs = 60 * 60 * 1000;
    bool LoginRefused() const; // the current login and password are the ones the cabinet refused last
    // The last request found the session forgotten (the cabinet answered with its login form): a login opens
    // another at once.
    bool SessionLost() const;

    // Page scraping primitives. None copies the text it reads.
    static std::string GetMarkerValue(std::string_view marker, std::string_view text);
    static int CountRows(std::string_view text);
    static int CountCells(std::string_view text);
    // Counts cells from the start of the text on every call; the row readers read their kept pages through each
    // page's TIndexedPage, which gives the same cells without counting.
    static std::string GetCell(int cell, int row, std::string_view text);
    Currency MoneyFromText(std::string_view text) const;
    double FloatFromText(std::string_view text) const;
    TDateTime DateTimeFromText(std::string_view text) const;
    // The text DateTimeFromText reads: the time and the date swapped, in the cabinet's own separators.
    std::string SwapDateTimeText(std::string_view text) const;
    TPeriod PeriodFromText(std::string_view text) const;
    // As PeriodFromText without throwing: `stampsRead` stamps (0..2) went into `period`; on failure
    // `failedText` is the date text assembled for the stamp that did not read.
    bool TryPeriodFromText(std::string_view text, TPeriod& period, int& stampsRead, std::string& failedText) const;
    static std::string PercentEncode(std::string_view text);

    // Account summary and Internet switch.
    bool RefreshUserReports();
    [[nodiscard]] bool GetUser_Reports(TUserReport& report);
    bool IsInternetOn();
    bool InvertInternetStatus();
    int GetAccountCount();
    [[nodiscard]] bool GetAccountRow(int index, TUserAccount& account);

    // Service list and service details.
    int GetServiceList();
    [[nodiscard]] bool GetServiceRow(int index, TService& service);
    void GetServiceInfo(const std::string& link);
    int GetDownloadedCount() const { return FDownloadedPart.Rows(); }
    int GetIPGroupCount() const { return FIPGroupsPart.Rows(); }
    int GetBorderCount() const { return FBordersPart.Rows(); }
    int GetPrepaidCount() const { return FPrepaidPart.Rows(); }
    void GetDownloadedRow(int index, TServiceInfoDownloaded& row);
    void GetIPGroupRow(int index, TIPReport& row);
    [[nodiscard]] bool GetBorderRow(int index, TBorderTraficClass& row);
    [[nodiscard]] bool GetPrepaidRow(int index, TTraficClassCount& row);

    // Period reports: each fetch keeps its page and returns its row count.
    int GetPayments(TDateTime startDate, TDateTime endDate);
    [[nodiscard]] bool GetPaymentRow(int index, TPayments& payment);
    int GetMessages(TDateTime startDate, TDateTime endDate);
    [[nodiscard]] bool GetMessageRow(int index, TMessage& message);
    int GetTrafficReport(TDateTime startDate, TDateTime endDate);
    void GetTrafficRow(int index, TTrafficReport& row);
    // "&s_hour=..&s_min=..&s_mday=..&s_mon=..&s_year=.." (month from 0) for `prefix` "s_" or "e_".
    static std::string RangePart(std::string_view prefix, TDateTime moment);

    // Account actions.
    void UserReplenish(const std::string& account, const std::string& cardNumber, const std::string& secret,
                       TPaymentResult& result);
    bool SendMessage(std::string_view subject, std::string_view body);
    bool ChangePassword(const std::string& newPassword, const std::string& oldPassword);
    // After a password change whose answer was lost: a login with the new password tells. Done: it opened the
    // cabinet and Password now holds it; NotDone: the cabinet refused it, and the client logs in with the old one
    // again; Unknown: the cabinet could not be asked (Password keeps the old one).
    TActionOutcome CheckNewPassword(const std::string& newPassword);
    // The credit `account` holds, in a summary fetched now; none when the summary or the account cannot be read. The
    // summary kept for the pages stays the one it was (an action about to change the account follows), unless
    // `keep`.
    std::optional<Currency> ReadCredit(std::int32_t account, bool keep = false);
    // After a credit whose answer was lost: the credit `account` holds now (ReadCredit) against `before`, what it held
    // before the request. Done when it holds `credit` now and did not before; NotDone when it holds another;
    // Unknown when it held `credit` already (nothing then tells whether the request ran), when its credit before was
    // not known, or when the summary or the account cannot be read.
    TActionOutcome CheckCredit(std::int32_t account, Currency credit, std::optional<Currency> before);

    // What the requests of this client cost the provider's servers so far: requests made, connections opened and full
    // TLS handshakes among them (the others resumed a session).
    struct TTransportCounts {
        std::int64_t Requests = 0, NewConnections = 0, FullHandshakes = 0;
    };
    const TTransportCounts& TransportCounts() const { return FTransportCounts; }

    // What the client holds, for the pages that show it and for tests.
    const std::string& SessionKey() const { return FSessionKey; }
    const std::string& UserInfoPage() const { return FUserInfoPage; }
    const std::string& SummaryPart() const { return FSummaryPart; }
    const std::string& AccountsPart() const { return FAccountsPart.Text(); }
    const std::string& ServicesPage() const { return FServicesPage.Text(); }
    const std::string& DownloadedPart() const { return FDownloadedPart.Text(); }
    const std::string& IPGroupsPart() const { return FIPGroupsPart.Text(); }
    const std::string& BordersPart() const { return FBordersPart.Text(); }
    const std::string& PrepaidPart() const { return FPrepaidPart.Text(); }
    const std::string& MessagesPage() const { return FMessagesPage.Text(); }
    const std::string& PaymentsPage() const { return FPaymentsPage.Text(); }
    const std::string& SettingsPage() const { return FSettingsPage; }
    const std::string& TrafficPage() const { return FTrafficPage.Text(); }
    std::uint32_t UserReportsTime() const { return FUserReportsTime; }

private:
    void RequireIdle() const;                 // throws std::logic_error while a request is in progress
    void LogStep(std::string_view msg) const; // levels 1 and 2
    void LogPage(std::string_view msg) const; // level 2 only
    void KeepUserReports(std::string_view page);
    std::string GetRange(std::string_view command, TDateTime startDate, TDateTime endDate);

    std::function<void()> FAntiFreeze;
    std::string FSessionKey;
    std::string FUserInfoPage;
    std::string FSummaryPart;
    // The pages the row readers read, each with its own index: a page fetched between two rows of another (a
    // service's details between two services) leaves that other's index as it is.
    TIndexedPage FAccountsPart;
    TIndexedPage FServicesPage;
    TIndexedPage FDownloadedPart;
    TIndexedPage FIPGroupsPart;
    TIndexedPage FBordersPart;
    TIndexedPage FPrepaidPart;
    TIndexedPage FMessagesPage;
    TIndexedPage FPaymentsPage;
    std::string FSettingsPage;
    std::uint32_t FUserReportsTime = 0;
    std::uint32_t FServicesTime = 0;
    TIndexedPage FTrafficPage;
    bool FBusy = false;
    std::string FRefusedCredentials; // a digest of the login and password the cabinet refused last; empty: none
    std::uint32_t FRefusedTime = 0;  // when they were refused, or last tried again
    bool FRefusalLogged = false;     // the first login held back since then has been logged
    TTransportCounts FTransportCounts;
    bool FAnswerLost = false;
};

// A query value in the form every cabinet and credit request sends it: the text's UTF-8 bytes with every byte
// except letters, digits and "-._~" written as "%XX", so that "&", "#", "+" or a blank in a password cannot
// change the query.
std::string EncodeQueryValue(std::string_view text);

// A service's detail page in its four parts: past its first 12 characters, each part ends at its marker
// (M_IP_GROUPS, M_BORDERS, M_PREPAID) and the last runs to the end. A missing marker gives an empty part and still
// drops the marker's length.
struct TServiceInfoParts {
    std::string Downloaded, IPGroups, Borders, Prepaid;
};
TServiceInfoParts SplitServiceInfoPage(std::string_view page);

} // namespace zentik
