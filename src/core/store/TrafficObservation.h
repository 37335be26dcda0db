// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/base/Currency.h"
#include "core/base/TDateTime.h"
#include "core/store/TDataTable.h"

namespace zentik {

// What the session has seen of the watched traffic and the balance. All watched classes share one pair of traffic
// figures.
struct TSessionCounters {
    static constexpr Currency kBalanceUnknown = Currency::FromUnits(-11111111);
    double TrafficStart = 0;
    double TrafficLast = 0;
    Currency BalanceStart = kBalanceUnknown;
    Currency BalanceLast;
};

// A class belongs to a configuration list when its name, trimmed, occurs inside one of the list's lines, trimmed
// (case-sensitive); an empty name or list never matches.
bool IsClassInList(const std::vector<std::string>& list, std::string_view name);

// One reading of a watched class's volume for the accounting period. The first non-zero reading sets the baseline;
// a reading above the last one adds a row to the traffic history (the growth, the reading, the balance and its
// change, and the UTC offset of `now`, the local time) and true comes back, so the caller saves the table. Equal or
// falling readings record nothing.
bool ObserveTraffic(TSessionCounters& counters, TDataTable& history, const std::string& trafficClass, double count,
                    Currency balance, TDateTime now);

} // namespace zentik
