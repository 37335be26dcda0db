// SPDX-License-Identifier: GPL-3.0-or-later
#include "TDemoHistory.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "core/base/Win1251.h"
#include "core/store/BalanceHistory.h"
#include "core/store/UnitDM.h"

namespace zentik::demo {

namespace {

// The demo's tariff: its services' monthly fees, charged a thirtieth a day just after midnight.
Currency DailyCharge(const TDemoSubscriber& s) {
    // Amount1 is text, and atof turns text that is not a number into 0, so such a service is
    // simply free. Amount2 plays no part.
    double monthly = 0;
    for (const TDemoService& service : s.Services)
        monthly += std::atof(service.Amount1.c_str());
    // Fees of 450, 150 and 50 make 650 a month, 21.666 a day, rounded to 2167 hundredths: 21.67.
    return Currency::FromRaw(std::llround(monthly / 30 * 100) * (Currency::kScale / 100)); // to the kopeck
}

// The same numbers on every run: a small linear congruential generator.
class TSequence {
public:
    double Next() { // 0 <= x < 1
        // Unsigned arithmetic wraps modulo 2^64, and the generator relies on that wrap.
        FState = FState * 6364136223846793005ULL + 1442695040888963407ULL;
        // The top 53 bits fit a double exactly, so the quotient cannot round up to 1.
        return static_cast<double>(FState >> 11) / static_cast<double>(1ULL << 53);
    }

private:
    std::uint64_t FState = 20261215;
};

} // namespace

// Works backwards from today's balance to an opening one, then replays the days forward, recording
// balances and traffic as it goes. Changing the charge or the payments in one direction only would
// break the match with today's balance.
void SeedHistory(const std::string& programFolder, const TDemoState& state, TDateTime now, int days) {
    if (state.Subscribers.empty())
        throw std::runtime_error("the state has no subscriber");
    const TDemoSubscriber& s = state.Subscribers.front();
    const TDemoAccount* basic = nullptr;
    for (const TDemoAccount& a : s.Accounts)
        if (a.Number == s.BasicAccount)
            basic = &a;
    if (!basic)
        throw std::runtime_error("the subscriber has no basic account");

    TDM dm(programFolder);
    dm.DataModuleCreate();
    const double today = std::floor(now.Value);
    // With 30 days, the opening record falls 30 days ago and the replay covers the 30 days after
    // it, today being the last.
    const double first = today - days;

    // The payments of the period, oldest first, as the reports page stores them.
    std::vector<TDemoPayment> payments;
    // A payment dated on the opening day or earlier is left out because the opening balance
    // already contains it.
    for (const TDemoPayment& p : s.Payments)
        if (p.Date.Value >= first + 1 && p.Date.Value <= now.Value)
            payments.push_back(p);
    std::sort(payments.begin(), payments.end(),
              [](const TDemoPayment& a, const TDemoPayment& b) { return a.Date.Value < b.Date.Value; });
    TDataTable& paid = dm.ADODSPayments;
    // Old rows go first, so seeding the same folder again replaces the history instead of adding
    // to it.
    while (!paid.IsEmpty()) {
        paid.First();
        paid.Delete();
    }
    for (const TDemoPayment& p : payments) {
        paid.Append();
        paid.FieldByName("PaymentDate").SetAsDateTime(p.Date);
        paid.FieldByName("PaymentDateEnter").SetAsDateTime(p.DateEnter);
        paid.FieldByName("Sum").SetAsCurrency(p.Sum);
        paid.FieldByName("Sum_Currency").SetAsCurrency(p.SumCurrency);
        paid.FieldByName("TypeCurrency").SetAsString(Utf8ToWin1251(p.TypeCurrency));
        paid.FieldByName("PaymentType").SetAsString(Utf8ToWin1251(p.Type));
        paid.FieldByName("Comments").SetAsString(Utf8ToWin1251(p.Comments));
        paid.Post();
    }

    // The balance at the start: today's, with the period's charges given back and its payments taken out.
    const Currency charge = DailyCharge(s);
    // For 1234.56 today, 30 charges of 21.67 and payments of 1500, the opening balance is 1234.56
    // + 650.10 - 1500 = 384.66.
    Currency balance = basic->Balance;
    for (int day = 1; day <= days; ++day)
        balance = balance + charge;
    for (const TDemoPayment& p : payments)
        balance = balance - p.Sum;

    TDataTable& history = dm.ADODSBalanceHistory;
    TDataTable& traffic = dm.ADODSTrafficHistory;
    while (!history.IsEmpty()) {
        history.First();
        history.Delete();
    }
    while (!traffic.IsEmpty()) {
        traffic.First();
        traffic.Delete();
    }
    TSequence random;
    double periodMb = 0;
    std::size_t nextPayment = 0;
    (void)RecordBalance(history, s.BasicAccount, balance, basic->Credit, TDateTime{first + 0.0035});
    for (int d = 0; d < days; ++d) {
        const double day = first + 1 + d;
        balance = balance - charge; // charged at 00:05, seen at the next look
        (void)RecordBalance(history, s.BasicAccount, balance, basic->Credit, TDateTime{day + 0.0042});
        // CountAll is a running total for the calendar month, so it restarts on the first.
        if (DecodeDateTime(TDateTime{day}).Day == 1)
            periodMb = 0;
        // Evenings and weekends take the most.
        const int weekday = static_cast<int>(std::fmod(day + 5, 7)); // 0 = Monday
        // Gives 450 to 1050 MB on a weekday and 900 to 1500 at a weekend. One random number is
        // drawn per day, whatever the hour.
        const double dayMb = (weekday >= 5 ? 900 : 450) + 600 * random.Next();
        for (double hour : {9.5, 13.0, 18.5, 21.0, 23.5}) {
            const double moment = day + hour / 24;
            // Runs before the check against the present, so a payment made since the last look is
            // still recorded when the next look lies in the future.
            while (nextPayment < payments.size() && payments[nextPayment].Date.Value <= moment) {
                balance = balance + payments[nextPayment].Sum;
                (void)RecordBalance(history, s.BasicAccount, balance, basic->Credit,
                                    TDateTime{payments[nextPayment].Date.Value + 0.002});
                ++nextPayment;
            }
            // Leaves only the day's loop; today is the last day, so nothing later follows.
            if (moment > now.Value)
                break;
            const double mb = std::round(dayMb * (hour >= 18 ? 0.3 : 0.133) * 1000) / 1000;
            periodMb += mb;
            traffic.Append();
            traffic.FieldByName("DateTime").SetAsDateTime(TDateTime{moment});
            traffic.FieldByName("TrafficClass").SetAsString("Internet");
            traffic.FieldByName("Count").SetAsFloat(mb);
            traffic.FieldByName("CountAll").SetAsFloat(periodMb);
            traffic.FieldByName("Balance").SetAsCurrency(balance);
            traffic.FieldByName("MoneyLog").SetAsCurrency(Currency{});
            traffic.Post();
        }
    }
    // The files are saved only after all three tables are complete.
    dm.ADODSPayments.SaveToFile(dm.FPaymentsFileName);
    dm.ADODSTrafficHistory.SaveToFile(dm.FTrafficHistoryFileName);
    dm.ADODSBalanceHistory.SaveToFile(dm.FBalanceHistoryFileName);
}

} // namespace zentik::demo
