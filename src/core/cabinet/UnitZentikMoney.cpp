// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/cabinet/UnitZentikMoney.h"

#include <algorithm>

#include "core/base/StringUtils.h"
#include "core/cabinet/EventLog.h"
#include "core/cabinet/THttpClient.h"
#include "core/cabinet/UnitZentik.h"

namespace zentik {

namespace {

// Sends one GET per credit operation and reads the answer as plain text. GetMaxCreditSum and
// SetCredit put the credentials into a query and pass it to GetPage, which clears and then sets
// LastError and FAnswerLost, so both describe the latest request alone. A page is accepted only
// with status 200, a non-empty body and no ACCESS=DENIED in it. LastError has to be tested before
// the returned text is used, because a failed request can return its error message in place of a
// page.
constexpr const char* kAccessDenied = "\xC4\xEE\xF1\xF2\xF3\xEF \xE7\xE0\xEF\xF0\xE5\xF9\xE5\xED"; // "Доступ запрещен"
constexpr const char* kUnknownError =
    "\xCD\xE5\xE8\xE7\xE2\xE5\xF1\xF2\xED\xE0\xFF \xEE\xF8\xE8\xE1\xEA\xE0"; // "Неизвестная ошибка"

} // namespace

TZentikMoney::TZentikMoney(const TFormatSettings& formatSettings) : FormatSettings(formatSettings) {}

void TZentikMoney::WriteLog(std::string_view msg) const {
    WriteLogLine(LogFileName, DebugLevel, msg, FormatSettings);
}

std::string TZentikMoney::GetPage(std::string baseURL, std::string_view query, std::int32_t waitMs) {
    if (baseURL.empty() || baseURL.back() != '/')
        baseURL += '/';
    // The caller can only lengthen the wait: with ReadTimeout at 2000, a waitMs of 0 keeps 2000
    // and 60000 gives 60000.
    const std::int32_t wait = std::max(ReadTimeout, waitMs);
    THttpOptions options;
    options.ConnectTimeoutMs = ReadTimeout;
    options.ReadTimeoutMs = wait;
    options.DeadlineMs = std::max<int>(kPageDeadlineMs, wait); // a credit's long wait holds whole
    options.FollowRedirects = false;
    options.OnIdle = FAntiFreeze;

    LastError.clear();
    FAnswerLost = false;
    const std::string address = baseURL + std::string(query);
    if (LogsSteps(DebugLevel))
        WriteLog("Try Get " + MaskAddress(address));

    THttpResponse response = THttpClient(options).Get(address);
    // Copied before the early returns below, so AnswerLost() also holds for failed requests.
    FAnswerLost = response.AnswerLost();
    // An error status or a redirect counts as a failed request, its status line as the failure's text.
    if (!response.Ok || response.Status >= 300) {
        LastError = response.Ok ? response.StatusLine : response.Error;
        if (LogsSteps(DebugLevel))
            WriteLog("ERROR " + LastError + ". Result: ");
        return LastError;
    }
    if (response.Status != 200) {
        LastError = response.StatusLine;
        return {};
    }
    // A refusal can come with status 200, so only the body gives it away.
    if (Contains(response.Body, "ACCESS=DENIED")) {
        LastError = kAccessDenied;
        return {};
    }
    if (response.Body.empty()) {
        LastError = kUnknownError;
        return {};
    }
    if (LogsPages(DebugLevel))
        WriteLog("Complete Get " + MaskAddress(address) + " : \n" + LoggedPage(response.Body));
    return response.Body;
}

std::string TZentikMoney::Credentials() const {
    // Encoding keeps a '&' or '=' inside a password from splitting the query.
    return "&login=" + EncodeQueryValue(Login) + "&password=" + EncodeQueryValue(Password);
}

Currency TZentikMoney::GetMaxCreditSum(std::int32_t account) {
    const Currency none = Currency::FromUnits(-1);
    const std::string page =
        GetPage(HTTPMoneyURL, "?cmd=getmaxcreditsum" + Credentials() + "&account=" + std::to_string(account));
    if (LogsPages(DebugLevel))
        WriteLog("GetMaxCreditSum result: " + LoggedPage(page));
    // Without this test the error text GetPage returns would be parsed as an amount.
    if (!LastError.empty())
        return none;
    // "MaxCreditSum=1500.50<BR>" or the amount alone.
    std::string text = Trim(page);
    if (std::size_t at = text.find("MaxCreditSum="); at != std::string::npos) {
        // For "MaxCreditSum=1500.50<BR>" this leaves "axCreditSum=1500.50<BR>", the next erase
        // leaves "1500.50<BR>", and the last removes the four characters of the tag.
        text.erase(0, text.find("MaxCreditSum") + 1);
        text.erase(0, text.find('=') + 1);
        if (std::size_t br = text.find("<BR>"); br != std::string::npos)
            text.erase(br, 4);
    }
    if (std::size_t dot = text.find('.'); dot != std::string::npos)
        text[dot] = CabinetFormat.DecimalSeparator;
    Currency amount;
    return TryStrToCurr(text, amount, CabinetFormat) ? amount : none;
}

bool TZentikMoney::SetCredit(std::int32_t account, std::int32_t creditSum) {
    const std::string page = GetPage(HTTPMoneyURL,
                                     "?cmd=setcredit" + Credentials() + "&account=" + std::to_string(account) +
                                         "&creditsum=" + std::to_string(creditSum),
                                     TZentik::kActionTimeoutMs);
    if (LogsPages(DebugLevel))
        WriteLog("SetCredit result: " + LoggedPage(page));
    // False does not prove that no credit was set; after a lost answer AnswerLost() is true and
    // the outcome is open.
    return LastError.empty() && !Contains(page, "ABORT") && Contains(page, "SetCreditSuccseful");
}

} // namespace zentik
