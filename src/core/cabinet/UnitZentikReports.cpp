// SPDX-License-Identifier: GPL-3.0-or-later
// The period reports and the account actions of TZentik.
#include <cmath>
#include <exception>
#include <limits>

#include "core/base/Conversions.h"
#include "core/base/EConvertError.h"
#include "core/base/StringUtils.h"
#include "core/cabinet/UnitZentik.h"

namespace zentik {

namespace {

// "Unknow error", the card payment's outcome when the provider said nothing about the card.
constexpr const char* kUnknowError = "Unknow error";

// A double of currency units as the currency's scaled value, the nearest ten-thousandth with ties to even.
Currency ScaledCurrency(double units, std::string_view text) {
    const double scaled = std::nearbyint(units * Currency::kScale);
    // The bound lies just under the 64-bit maximum of about 9.22e18, so the cast below cannot
    // overflow. The negated comparison also rejects NaN, for which every "less than" is false.
    if (!(std::fabs(scaled) < 9.2e18))
        throw EConvertError("'" + std::string(text) + "' is not a valid currency value");
    return Currency::FromRaw(static_cast<std::int64_t>(scaled));
}

} // namespace

// Months are sent counted from zero and seconds are dropped: with prefix "s_", 13:45:20 on 5
// January 2009 becomes "&s_hour=13&s_min=45&s_mday=5&s_mon=0&s_year=2009".
std::string TZentik::RangePart(std::string_view prefix, TDateTime moment) {
    const TDateParts p = DecodeDateTime(moment);
    const std::string pre(prefix);
    return "&" + pre + "hour=" + std::to_string(p.Hour) + "&" + pre + "min=" + std::to_string(p.Minute) + "&" + pre +
           "mday=" + std::to_string(p.Day) + "&" + pre + "mon=" + std::to_string(p.Month - 1) + "&" + pre +
           "year=" + std::to_string(p.Year);
}

std::string TZentik::GetRange(std::string_view command, TDateTime startDate, TDateTime endDate) {
    if (!Connected)
        (void)Connect(); // the request goes out whatever the login gave
    return GetPage(HTTPNativeURL, FSessionKey,
                   "&cmd=" + std::string(command) + RangePart("s_", startDate) + RangePart("e_", endDate));
}

// The page stays in FPaymentsPage, and GetPaymentRow reads from it, so a row index is good only
// until the next call. Rows are numbered from 1 to the returned count.
int TZentik::GetPayments(TDateTime startDate, TDateTime endDate) {
    FPaymentsPage = GetRange("user_payments", startDate, endDate);
    return FPaymentsPage.Rows();
}

int TZentik::GetMessages(TDateTime startDate, TDateTime endDate) {
    // SendMessage overwrites this same page, so rows must be read before a message is sent.
    FMessagesPage = GetRange("user_additional", startDate, endDate);
    return FMessagesPage.Rows();
}

int TZentik::GetTrafficReport(TDateTime startDate, TDateTime endDate) {
    FTrafficPage = GetRange("user_reports_traffic", startDate, endDate);
    return FTrafficPage.Rows();
}

// Both dates must read before the sums and texts are filled in. On false the payment may be half
// filled, so the caller must discard it.
bool TZentik::GetPaymentRow(int index, TPayments& payment) {
    std::string swapped = SwapDateTimeText(FPaymentsPage.Cell(1, index));
    if (!TryStrToDateTime(swapped, payment.PaymentDate, CabinetFormat)) {
        WriteLog("Error 768 StrToDateTime " + swapped);
        return false;
    }
    swapped = SwapDateTimeText(FPaymentsPage.Cell(2, index));
    if (!TryStrToDateTime(swapped, payment.PaymentDateEnter, CabinetFormat)) {
        WriteLog("Error 778 StrToDateTime " + swapped);
        return false;
    }
    payment.Sum = MoneyFromText(FPaymentsPage.Cell(3, index));
    payment.SumCurrency = MoneyFromText(FPaymentsPage.Cell(4, index));
    payment.TypeCurrency = FPaymentsPage.Cell(5, index);
    payment.PaymentType = FPaymentsPage.Cell(6, index);
    payment.Comments = FPaymentsPage.Cell(7, index);
    return true;
}

bool TZentik::GetMessageRow(int index, TMessage& message) {
    std::string swapped = SwapDateTimeText(FMessagesPage.Cell(1, index));
    if (!TryStrToDateTime(swapped, message.SendDate, CabinetFormat)) {
        WriteLog("Error 820 StrToDateTime " + swapped);
        return false;
    }
    swapped = SwapDateTimeText(FMessagesPage.Cell(2, index));
    if (!TryStrToDateTime(swapped, message.ReadDate, CabinetFormat)) {
        WriteLog("Error 830 StrToDateTime " + swapped);
        return false;
    }
    message.Subject = FMessagesPage.Cell(3, index);
    message.Body = FMessagesPage.Cell(4, index);
    return true;
}

void TZentik::GetTrafficRow(int index, TTrafficReport& row) {
    row.TrafficClass = FTrafficPage.Cell(1, index);
    row.Count = FloatFromText(FTrafficPage.Cell(2, index));
    // The cell's text is kept beside its number so that ScaledCurrency can quote it when the value
    // is out of range.
    std::string cell = FTrafficPage.Cell(3, index);
    row.Cost = ScaledCurrency(FloatFromText(cell), cell);
    cell = FTrafficPage.Cell(4, index);
    row.Sum = ScaledCurrency(FloatFromText(cell), cell);
}

// Sends the card payment, then works out its outcome from the payments and messages around today.
// A message about the card outweighs a payment found for it. The call replaces FPaymentsPage and
// FMessagesPage, so rows of an earlier report are gone afterwards.
void TZentik::UserReplenish(const std::string& account, const std::string& cardNumber, const std::string& secret,
                            TPaymentResult& result) {
    if (!Connected)
        (void)Connect();
    (void)GetPage(HTTPNativeURL, FSessionKey,
                  "&cmd=user_replenish&account=" + EncodeQueryValue(account) +
                      "&card_number=" + EncodeQueryValue(cardNumber) + "&secret=" + EncodeQueryValue(secret),
                  kActionTimeoutMs);
    // Saved now because the two reports fetched below are requests of their own and may change the
    // flag.
    const bool answerLost = FAnswerLost;
    result.Success = false;
    result.Sum = Currency{};
    result.CardNumber = cardNumber;
    result.ErrorText.clear();
    result.Unknown = false;

    // The answer page says nothing; the recent payments and messages tell what became of the card.
    const double today = std::floor(Now().Value);
    // The range runs from midnight at the start of yesterday to midnight at the end of today: a
    // Now() of 39828.6 gives 39827 and 39829.
    const TDateTime yesterday{today - 1};
    const TDateTime tomorrow{today + 1};
    const std::string paidMark = "Card id:" + cardNumber;
    // A row that does not read is no payment and no message about the card.
    const int payments = GetPayments(yesterday, tomorrow);
    // The loop runs on after a match, so with several matching rows the last one gives the sum.
    for (int i = 1; i <= payments; ++i) {
        TPayments payment;
        if (GetPaymentRow(i, payment) && Contains(payment.Comments, paidMark)) {
            result.Sum = payment.Sum;
            result.Success = true;
        }
    }
    const int messages = GetMessages(yesterday, tomorrow);
    for (int i = 1; i <= messages; ++i) {
        TMessage message;
        if (GetMessageRow(i, message) && Contains(message.Body, cardNumber) && Contains(message.Body, "Card")) {
            // Undoes a payment found above. Unknown stays false here, because a message about the
            // card is an answer even when the payment's own page was lost.
            result.Sum = Currency{};
            result.Success = false;
            result.ErrorText = message.Body;
            return;
        }
    }
    // Set after a successful payment too, so callers must go by Success and not by an empty
    // ErrorText.
    result.ErrorText = kUnknowError;
    // Without its answer, finding nothing yet says nothing: the cabinet may still be booking the card.
    result.Unknown = answerLost && !result.Success;
    if (result.Unknown)
        LogStep("WARNING UserReplenish: the answer to the payment was lost, and the card " + cardNumber +
                " is neither among the payments nor refused yet");
}

// PercentEncode writes each UTF-8 byte as a percent sign and two hex digits, so "A" goes out as
// "%41" and no character of the text can break the query.
bool TZentik::SendMessage(std::string_view subject, std::string_view body) {
    if (!Connected)
        (void)Connect();
    FMessagesPage = GetPage(HTTPNativeURL, FSessionKey,
                            "&cmd=user_additional&message_subject=" + PercentEncode(subject) +
                                "&message_body=" + PercentEncode(body),
                            kActionTimeoutMs);
    return Contains(FMessagesPage.Text(), "M_SEND_MESSAGE_OK");
}

// False covers a refusal and a lost answer alike; CheckNewPassword can settle the second case.
// Password itself is left unchanged here, even on success.
bool TZentik::ChangePassword(const std::string& newPassword, const std::string& oldPassword) {
    if (!Connected)
        (void)Connect();
    const std::string fresh = EncodeQueryValue(newPassword);
    FSettingsPage = GetPage(HTTPNativeURL, FSessionKey,
                            "&cmd=user_settings&old_password=" + EncodeQueryValue(oldPassword) +
                                "&new_password=" + fresh + "&new_password_ret=" + fresh,
                            kActionTimeoutMs);
    if (!Contains(FSettingsPage, "M_PASSWORD_CHANGE_SUCCESS"))
        return false;
    FRefusedCredentials.clear(); // the cabinet took the new password: a login with it is no repeat of a refusal
    return true;
}

// Settles a password change whose answer was lost by logging in with the new password. Password
// keeps the new value only when that login succeeds; the other two outcomes put the old one back.
TActionOutcome TZentik::CheckNewPassword(const std::string& newPassword) {
    const std::string oldPassword = Password;
    Password = newPassword;
    if (Connect()) {
        LogStep("ChangePassword: the answer was lost; the new password opens the cabinet");
        return TActionOutcome::Done;
    }
    // Read before the final Connect(), which may replace LastError. Only an explicit denial proves
    // that the old password still stands; a login that failed for another reason, such as a
    // timeout, proves nothing.
    const bool refused = LastError == "ACCESS_DENIED";
    Password = oldPassword;
    if (!refused) {
        LogStep("WARNING ChangePassword: the answer was lost, and whether the password changed cannot be told");
        return TActionOutcome::Unknown;
    }
    // The outcome is already decided, so the result of the login with the restored password that
    // follows does not change it.
    LogStep("ChangePassword: the answer was lost; the cabinet refuses the new password, so it did not change");
    (void)Connect();
    return TActionOutcome::NotDone;
}

// Returns nothing when there is no connection, when the account is not listed or when its row does
// not read. With `keep` false the kept report ends up as it was before the call.
std::optional<Currency> TZentik::ReadCredit(std::int32_t account, bool keep) {
    if (!Connected && !Connect())
        return std::nullopt;
    const std::string page = GetPage(HTTPNativeURL, FSessionKey, "&cmd=user_reports");
    // Tested again after the request, and before KeepUserReports, so a lost connection leaves the
    // kept report untouched.
    if (!Connected)
        return std::nullopt;
    // Read through the kept parts, which then come back unless they are to be kept.
    std::string summary = FSummaryPart, accounts = FAccountsPart.Text();
    const std::uint32_t time = FUserReportsTime;
    KeepUserReports(page);
    std::optional<Currency> credit;
    try {
        const int count = FAccountsPart.Rows();
        for (int i = 1; i <= count && !credit; ++i) {
            TUserAccount row;
            if (GetAccountRow(i, row) && row.Account == account)
                credit = row.Credit;
        }
    } catch (const std::exception&) {
        // a credit that does not read tells nothing
    }
    // The summary, the accounts and their time go back together, so the time still belongs to the
    // data beside it. This stands after the catch so that a row that throws does not skip it.
    if (!keep) {
        FSummaryPart = std::move(summary);
        FAccountsPart = std::move(accounts);
        FUserReportsTime = time;
    }
    return credit;
}

// Compares the credit now shown with the one asked for. Asked for 500 with 100 before: 500 now is
// Done and 100 now is NotDone. If it was 500 before as well, or the earlier value is not known,
// 500 now is Unknown, since the request may have changed nothing. The fresh report is kept.
TActionOutcome TZentik::CheckCredit(std::int32_t account, Currency credit, std::optional<Currency> before) {
    const std::optional<Currency> now = ReadCredit(account, true);
    if (!now)
        return TActionOutcome::Unknown;
    if (*now != credit)
        return TActionOutcome::NotDone;
    return before && *before != credit ? TActionOutcome::Done : TActionOutcome::Unknown;
}

} // namespace zentik
