// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/store/TrafficObservation.h"

#include "core/base/StringUtils.h"

namespace zentik {

// Matches traffic classes against configured lists and turns rising volume readings into history
// rows, with the session counters carrying the previous reading and balance from one call to the
// next.
bool IsClassInList(const std::vector<std::string>& list, std::string_view name) {
    const std::string_view wanted = TrimView(name);
    if (wanted.empty())
        return false;
    for (const auto& line : list)
        if (TrimView(line).find(wanted) != std::string_view::npos)
            return true;
    return false;
}

bool ObserveTraffic(TSessionCounters& c, TDataTable& history, const std::string& trafficClass, double count,
                    Currency balance, TDateTime now) {
    // A zero reading leaves TrafficStart at 0, so the next call still sets the baseline.
    if (c.TrafficStart == 0) {
        c.TrafficStart = count;
        c.TrafficLast = count;
        return false;
    }
    // The negated form also turns away NaN. After a fall TrafficLast keeps the higher value:
    // following 130, readings of 90 and 120 add no row.
    if (!(count > c.TrafficLast))
        return false;
    history.Append();
    history.FieldByName("DateTime").SetAsDateTime(now);
    history.FieldByName("TrafficClass").SetAsString(trafficClass);
    history.FieldByName("Count").SetAsFloat(count - c.TrafficLast);
    history.FieldByName("CountAll").SetAsFloat(count);
    history.FieldByName("Balance").SetAsCurrency(balance);
    // Must run before BalanceLast is replaced below; with BalanceLast at zero, the change is
    // written as zero.
    history.FieldByName("MoneyLog").SetAsCurrency(c.BalanceLast != Currency{} ? balance - c.BalanceLast : Currency{});
    if (history.FieldIndex("UTCOffset") >= 0) // a table loaded on its own from an older file may lack it
        history.FieldByName("UTCOffset").SetAsInteger(UtcOffsetMinutes(now));
    if (c.BalanceStart == TSessionCounters::kBalanceUnknown)
        c.BalanceStart = balance;
    c.BalanceLast = balance;
    history.Post();
    c.TrafficLast = count;
    return true;
}

} // namespace zentik
