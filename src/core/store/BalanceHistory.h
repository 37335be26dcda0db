// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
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

// Adds a row (DateTime, Account, Balance, Credit) to the balance history when the account, its balance or its
// credit differs from the last row; true when it did, so that the caller saves the table.
bool RecordBalance(TDataTable& history, std::int32_t account, Currency balance, Currency credit, TDateTime now);

// The rows of `account` in time order.
std::vector<TBalancePoint> BalancePoints(TDataTable& history, std::int32_t account);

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
    Currency Balance;     // the last reading's
    Currency Floor;       // where the money runs out: zero, or minus the credit
    bool RunsOut = false; // within the next ten years
    TDateTime LastsUntil; // the last day the money covers (at midnight); the next one takes it below the floor
    int DaysLeft = 0;     // whole days from today to that day
    // Monthly only.
    Currency Charge;            // the monthly charge
    TDateTime NextCharge;       // the day it is next expected (at midnight)
    bool ChargeCovered = false; // the balance stays at or above the floor after it
};

// `points` in time order (BalancePoints); `now` the local time.
TForecast MakeForecast(const std::vector<TBalancePoint>& points, TDateTime now);

// What the forecast says in a few words (Windows-1251), dates and money in the locale's form:
// "Хватит примерно на 12 дней (до 27.12)".
std::string ForecastText(const TForecast& forecast, const TFormatSettings& fs);
// The monthly charge's line, "" for other kinds: "Следующее списание 01.01: 500,00 р., баланса хватает".
std::string NextChargeText(const TForecast& forecast, const TFormatSettings& fs);

} // namespace zentik
