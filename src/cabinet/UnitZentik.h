#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/Currency.h"
#include "base/TDateTime.h"
#include "base/TFormatSettings.h"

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
    std::int32_t ReadTimeout = 500;      // ms, for every request; Connect sets it back to 500
    std::string HTTPNativeURL;           // the folder that holds aaa5 and user5
    std::int32_t HTTPNativePort = 443;   // kept for the configuration; a request goes to its address's port
    std::int32_t GetHTTPInterval = 5000; // ms a kept summary stays fresh
    std::string LogFileName = "ZentikStartUp.log";
    std::int32_t DebugLevel = 0; // 0 nothing, 1 steps and errors, 2 also whole pages
    bool InternetOn = false;
    char DecimalSeparator;          // put in place of "." in every number read from a page
    TFormatSettings FormatSettings; // the user's locale, for numbers and dates

    // Keeps the caller's event loop alive while a request waits (called about every 5 ms).
    void SetIdleHook(std::function<void()> hook) { FAntiFreeze = std::move(hook); }
    // True while a request is in progress: the caller must not start another one on this object.
    bool IsBusy() const { return FBusy; }

    // Event log.
    void WriteLog(std::string_view msg) const;
    bool IntervalElapsed(std::uint32_t since) const;

    // Page fetch: BaseURL + SessionPart + Query. Failure through LastError and Connected.
    std::string GetPage(std::string baseURL, std::string_view sessionPart, std::string_view query);
    static std::string StripLineFeeds(std::string_view text);
    void HTTPRedirect(const std::string& target, int numRedirect);

    // Session.
    bool Connect();
    int GetUserInfo(bool reconnect);

    // Page scraping primitives. None copies the text it reads.
    static std::string GetMarkerValue(std::string_view marker, std::string_view text);
    static int CountRows(std::string_view text);
    static int CountCells(std::string_view text);
    static std::string GetCell(int cell, int row, std::string_view text);
    Currency MoneyFromText(std::string_view text) const;
    double FloatFromText(std::string_view text) const;
    TDateTime DateTimeFromText(std::string_view text) const;
    TPeriod PeriodFromText(std::string_view text) const;
    static std::string PercentEncode(std::string_view text);

    // Account summary and Internet switch.
    bool RefreshUserReports();
    void GetUser_Reports(TUserReport& report);
    bool IsInternetOn();
    bool InvertInternetStatus();
    int GetAccountCount();
    void GetAccountRow(int index, TUserAccount& account);

    // What the client holds, for the pages that show it and for tests.
    const std::string& SessionKey() const { return FSessionKey; }
    const std::string& UserInfoPage() const { return FUserInfoPage; }
    const std::string& SummaryPart() const { return FSummaryPart; }
    const std::string& AccountsPart() const { return FAccountsPart; }
    std::uint32_t UserReportsTime() const { return FUserReportsTime; }

private:
    void RequireIdle() const;                 // throws std::logic_error while a request is in progress
    void LogStep(std::string_view msg) const; // levels 1 and 2
    void LogPage(std::string_view msg) const; // level 2 only
    void KeepUserReports(std::string_view page);

    std::function<void()> FAntiFreeze;
    std::string FSessionKey;
    std::string FUserInfoPage;
    std::string FSummaryPart;
    std::string FAccountsPart;
    std::string FServicesPage;
    std::string FDownloadedPart;
    std::string FIPGroupsPart;
    std::string FBordersPart;
    std::string FPrepaidPart;
    std::string FMessagesPage;
    std::string FPaymentsPage;
    std::string FSettingsPage;
    std::uint32_t FUserReportsTime = 0;
    std::uint32_t FServicesTime = 0;
    std::string FTrafficPage;
    bool FBusy = false;
};

// A query value in the form every cabinet and credit request sends it: the text's UTF-8 bytes with every byte
// except letters, digits and "-._~" written as "%XX", so that "&", "#", "+" or a blank in a password cannot
// change the query.
std::string EncodeQueryValue(std::string_view text);

} // namespace zentik
