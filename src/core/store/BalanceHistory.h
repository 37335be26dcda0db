// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/Currency.h"
#include "core/base/TDateTime.h"
#include "core/base/TFormatSettings.h"
#include "core/store/TDataTable.h"

namespace zentik {

// One reading of the basic account.
struct TBalancePoint {
    TDateTime Time;
    Currency Balance;
    Currency Credit;
};

// Adds a row (DateTime, Account, Balance, Credit, UTCOffset) to the balance history when the account, its balance or
// its credit differs from the last row; true when it did, so that the caller saves the table. `now` is the local time;
// the row keeps the zone's offset beside it (when the table has that column), so that it means the same moment after a
// move to another zone.
bool RecordBalance(TDataTable& history, std::int32_t account, Currency balance, Currency credit, TDateTime now);

// The DateTime of a row (0-based) of the balance or the traffic history in the local time zone of now: moved there by
// its UTCOffset when it has one, as written when not (older versions wrote local time alone). {} for an empty time.
TDateTime HistoryRowTime(const TDataTable& history, std::size_t row);
// HistoryRowTime of every row, the zone read once: for a whole table.
std::vector<TDateTime> HistoryRowTimes(const TDataTable& history);

// The rows of `account` in the order they were read (the table's row order), their times in the local time zone of
// now: a row with its UTC offset is moved into it, a row without one (older versions wrote none) is local time already.
// A clock or a zone that went back leaves the times out of order: what wants them in time order sorts a copy.
// `fromRow` leaves out the rows before it: the points of rows appended since an earlier look.
std::vector<TBalancePoint> BalancePoints(TDataTable& history, std::int32_t account, std::size_t fromRow = 0);

// When the money runs out, judged from the last 30 days of readings. Rises (payments, credits) are left out of the
// spend. A spend that comes almost whole in one drop, far beyond what the rest of the days spend, is a monthly
// charge, expected again on the same day of the next months, once the readings span about a month (or two such
// drops lie a month apart); any other spend runs on day by day at its average.
struct TForecast {
    enum class TKind {
        TooLittleHistory, // readings cover under three days
        NoSpend,          // the balance did not go down
        Daily,
        Monthly,
    };
    TKind Kind = TKind::TooLittleHistory;
    Currency SpendPerDay; // on average, monthly charges spread over the year included
    Currency Balance;     // the last reading's: the last one taken, whatever its date
    Currency Floor;       // where the money runs out: zero, or minus the credit
    bool RunsOut = false; // within the next ten years
    TDateTime LastsUntil; // the last day the money covers (at midnight); the next one takes it below the floor
    int DaysLeft = 0;     // whole days from today to that day
    // Monthly only.
    Currency Charge;            // the monthly charge
    TDateTime NextCharge;       // the day it is next expected (at midnight)
    bool ChargeCovered = false; // the balance stays at or above the floor after it
    // Readings dated more than a day after `now`, left out: a clock that was ahead dated them. The caller logs them.
    int LeftOut = 0;
};

// `points` in the order they were taken (BalancePoints); `now` the local time. The last one left in is the latest
// reading. A reading dated after a later one (the clock or the zone went back between them) counts as taken no later
// than that one.
TForecast MakeForecast(const std::vector<TBalancePoint>& points, TDateTime now);

// What the forecast says in a few words (Windows-1251), dates and money in the locale's form:
// "Хватит примерно на 12 дней (до 27.12)".
std::string ForecastText(const TForecast& forecast, const TFormatSettings& fs);
// The monthly charge's line, "" for other kinds: "Следующее списание 01.01: 500,00 р., баланса хватает".
std::string NextChargeText(const TForecast& forecast, const TFormatSettings& fs);

// The low-balance warning's "once a day": `marker` is the day it was last given, "yyyy/mm/dd" as every version
// writes it. True when that day is today or tomorrow (a clock a little ahead, a zone further east); a day before today,
// an unreadable text, or a day further ahead (written under a clock that was wrong) lets the warning come again.
[[nodiscard]] bool LowBalanceWarnedToday(std::string_view marker, TDateTime now);
// The marker of a warning given at `now`.
std::string LowBalanceMarker(TDateTime now);

} // namespace zentik
