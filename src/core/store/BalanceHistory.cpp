// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/store/BalanceHistory.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include "core/base/Conversions.h"
#include "core/base/StringUtils.h"
#include "core/base/Win1251.h"

namespace zentik {

namespace {

constexpr int kWindowDays = 30;
constexpr int kLeastHistoryDays = 3;
constexpr int kMonthlyEvidenceDays = 25;
constexpr int kHorizonDays = 3653; // ten years
constexpr double kAheadDays = 1;   // how far ahead of now a reading may be dated and still count
constexpr std::string_view kOffsetColumn = "UTCOffset";

// A fall of the balance between two readings.
struct TDrop {
    double Time = 0;     // the reading that showed it
    double PrevTime = 0; // the reading before
    std::int64_t Amount = 0;
    double Gap() const { return Time - PrevTime; }
};

int DayOf(double time) {
    return static_cast<int>(std::floor(time));
}

int DaysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// The day of the month a charge of day `chargeDay` falls on in a month that may be shorter.
bool IsChargeDay(int day, int chargeDay) {
    const TDateParts p = DecodeDateTime(TDateTime{static_cast<double>(day)});
    return p.Day == std::min(chargeDay, DaysInMonth(p.Year, p.Month));
}

std::string Plural(int n, const char* one, const char* few, const char* many) {
    const int tens = n % 100, units = n % 10;
    if (tens >= 11 && tens <= 14)
        return many;
    return units == 1 ? one : units >= 2 && units <= 4 ? few : many;
}

// Day and month in the locale's order and separator: "27.12", "12/27".
std::string DayAndMonth(TDateTime day, const TFormatSettings& fs) {
    return FormatDateTime(fs.DateOrder == TDateOrder::MDY ? "mm/dd" : "dd/mm", day, fs);
}

std::size_t Column(const TDataTable& table, std::string_view name) {
    const int index = table.FieldIndex(name);
    if (index < 0)
        throw EDatabaseError("Field '" + std::string(name) + "' not found");
    return static_cast<std::size_t>(index);
}

TDateTime RowTime(const TDataTable& history, std::size_t row, std::size_t timeColumn, int offsetColumn,
                  const TLocalZone& zone) {
    const TDateTime written{history.NumberAt(row, timeColumn)};
    if (offsetColumn < 0 || history.IsNull(row, static_cast<std::size_t>(offsetColumn)))
        return written;
    return zone.ToLocalTime(written, static_cast<int>(history.IntegerAt(row, static_cast<std::size_t>(offsetColumn))));
}

} // namespace

bool RecordBalance(TDataTable& history, std::int32_t account, Currency balance, Currency credit, TDateTime now) {
    if (!history.IsEmpty()) {
        history.Last();
        if (history.FieldByName("Account").AsInteger() == account &&
            history.FieldByName("Balance").AsCurrency() == balance &&
            history.FieldByName("Credit").AsCurrency() == credit)
            return false;
    }
    history.Append();
    history.FieldByName("DateTime").SetAsDateTime(now);
    history.FieldByName("Account").SetAsInteger(account);
    history.FieldByName("Balance").SetAsCurrency(balance);
    history.FieldByName("Credit").SetAsCurrency(credit);
    if (history.FieldIndex(kOffsetColumn) >= 0) // a table loaded on its own from an older file may lack it
        history.FieldByName(kOffsetColumn).SetAsInteger(UtcOffsetMinutes(now));
    history.Post();
    return true;
}

TDateTime HistoryRowTime(const TDataTable& history, std::size_t row) {
    const std::size_t timeColumn = Column(history, "DateTime");
    if (history.IsNull(row, timeColumn))
        return {};
    return RowTime(history, row, timeColumn, history.FieldIndex(kOffsetColumn), TLocalZone());
}

std::vector<TDateTime> HistoryRowTimes(const TDataTable& history) {
    const std::size_t timeColumn = Column(history, "DateTime");
    const int offsetColumn = history.FieldIndex(kOffsetColumn);
    const TLocalZone zone;
    std::vector<TDateTime> times(static_cast<std::size_t>(history.RecordCount()));
    for (std::size_t row = 0; row < times.size(); ++row)
        if (!history.IsNull(row, timeColumn))
            times[row] = RowTime(history, row, timeColumn, offsetColumn, zone);
    return times;
}

std::vector<TBalancePoint> BalancePoints(TDataTable& history, std::int32_t account, std::size_t fromRow) {
    const std::size_t timeColumn = Column(history, "DateTime"), accountColumn = Column(history, "Account"),
                      balanceColumn = Column(history, "Balance"), creditColumn = Column(history, "Credit");
    const int offsetColumn = history.FieldIndex(kOffsetColumn);
    const TLocalZone zone;
    // Row by row rather than through the cursor, which views share.
    std::vector<TBalancePoint> points;
    for (std::size_t row = fromRow; row < static_cast<std::size_t>(history.RecordCount()); ++row)
        if (!history.IsNull(row, timeColumn) && history.IntegerAt(row, accountColumn) == account)
            points.push_back({RowTime(history, row, timeColumn, offsetColumn, zone),
                              Currency::FromRaw(history.IntegerAt(row, balanceColumn)),
                              Currency::FromRaw(history.IntegerAt(row, creditColumn))});
    return points;
}

TForecast MakeForecast(const std::vector<TBalancePoint>& readings, TDateTime now) {
    TForecast f;
    // A reading dated more than a day ahead was dated by a clock that was ahead: as the latest it would stand for
    // whatever came after it until real time passes it.
    std::vector<TBalancePoint> points;
    points.reserve(readings.size());
    for (const TBalancePoint& p : readings)
        if (p.Time.Value > now.Value + kAheadDays)
            ++f.LeftOut;
        else
            points.push_back(p);
    // Each reading was taken no later than the next one: times that a clock or a zone moved back since run forward.
    for (std::size_t i = points.size(); i-- > 1;)
        points[i - 1].Time.Value = std::min(points[i - 1].Time.Value, points[i].Time.Value);
    if (points.empty() || now.Value - points.front().Time.Value < kLeastHistoryDays)
        return f;
    const TBalancePoint& last = points.back();
    f.Balance = last.Balance;
    f.Floor = last.Credit > Currency{} ? -last.Credit : Currency{};

    // The falls shown by readings of the last 30 days (whole days), each against the reading before it. A fall
    // whose earlier reading lies before the 30 days counts, for the average, with the part of it inside them.
    const int today = DayOf(now.Value);
    const double windowStart = today - kWindowDays;
    const double since = std::max(windowStart, points.front().Time.Value);
    const double span = std::max(1.0, now.Value - since);
    std::vector<TDrop> drops;
    double total = 0; // what the days inside the 30 spent
    for (std::size_t i = 1; i < points.size(); ++i) {
        if (points[i].Time.Value < windowStart)
            continue;
        const std::int64_t fall = points[i - 1].Balance.Value - points[i].Balance.Value;
        if (fall <= 0)
            continue; // a payment or a credit
        const TDrop& d = drops.emplace_back(TDrop{points[i].Time.Value, points[i - 1].Time.Value, fall});
        total += d.PrevTime >= since ? static_cast<double>(fall) : fall * (d.Time - since) / d.Gap();
    }
    if (drops.empty()) {
        f.Kind = TForecast::TKind::NoSpend;
        return f;
    }

    // A monthly charge: the big falls (at least half the biggest) make nearly all the spend, lie weeks apart, and
    // are far more than the rest of the days' spend over the time before each of them would make.
    std::int64_t biggest = 0, all = 0;
    for (const TDrop& d : drops) {
        biggest = std::max(biggest, d.Amount);
        all += d.Amount;
    }
    std::vector<const TDrop*> big;
    std::int64_t bigTotal = 0;
    double bigGaps = 0;
    for (const TDrop& d : drops)
        if (2 * d.Amount >= biggest) {
            big.push_back(&d);
            bigTotal += d.Amount;
            bigGaps += std::min(d.Gap(), d.Time - since);
        }
    const double otherRate = static_cast<double>(all - bigTotal) / std::max(1.0, span - bigGaps);
    // One fall alone says little until the readings span about a month: after days without a reading it is as
    // likely those days' spend, and taking it for a month's charge would promise months.
    bool monthly = 5 * bigTotal >= 4 * all && (big.size() >= 2 || span >= kMonthlyEvidenceDays);
    for (std::size_t i = 0; monthly && i < big.size(); ++i) {
        if (i > 0 && big[i]->Time - big[i - 1]->Time < 20)
            monthly = false;
        if (static_cast<double>(big[i]->Amount) <= 4 * otherRate * std::max(1.0, big[i]->Gap()))
            monthly = false;
    }

    // Day by day from tomorrow: the rest of the spend each day, the charge on its day.
    const std::int64_t perDay = monthly ? std::llround(otherRate) : std::llround(total / span);
    int chargeDay = 0;
    if (monthly) {
        f.Kind = TForecast::TKind::Monthly;
        f.Charge = Currency::FromRaw(big.back()->Amount);
        // The latest day of the month it came on: a charge of the 31st comes on the 28th in February.
        for (const TDrop* d : big)
            chargeDay = std::max(chargeDay, DecodeDateTime(TDateTime{d->Time}).Day);
        f.SpendPerDay = Currency::FromRaw(std::llround(f.Charge.Value * 12 / 365.25) + perDay);
    } else {
        f.Kind = TForecast::TKind::Daily;
        f.SpendPerDay = Currency::FromRaw(perDay);
    }
    std::int64_t balance = f.Balance.Value;
    for (int day = today + 1; day <= today + kHorizonDays; ++day) {
        balance -= perDay;
        if (monthly && IsChargeDay(day, chargeDay)) {
            if (f.NextCharge.Value == 0) {
                f.NextCharge = TDateTime{static_cast<double>(day)};
                f.ChargeCovered = balance - f.Charge.Value >= f.Floor.Value;
            }
            balance -= f.Charge.Value;
        }
        if (balance < f.Floor.Value) {
            f.RunsOut = true;
            f.DaysLeft = day - today - 1;
            f.LastsUntil = TDateTime{static_cast<double>(day - 1)};
            break;
        }
    }
    if (f.Balance < f.Floor) { // already below: nothing left to last
        f.RunsOut = true;
        f.DaysLeft = 0;
        f.LastsUntil = TDateTime{static_cast<double>(today)};
    }
    return f;
}

std::string ForecastText(const TForecast& f, const TFormatSettings& fs) {
    std::string text;
    switch (f.Kind) {
    case TForecast::TKind::TooLittleHistory:
        text = "Прогноза нет: история баланса короче трёх дней";
        break;
    case TForecast::TKind::NoSpend:
        text = "Прогноза нет: за 30 дней баланс не уменьшался";
        break;
    default:
        if (!f.RunsOut)
            text = "Хватит больше чем на 10 лет";
        else if (f.DaysLeft == 0)
            text = "Хватит меньше чем на день";
        else
            return Utf8ToWin1251("Хватит примерно на " + std::to_string(f.DaysLeft) + " " +
                                 Plural(f.DaysLeft, "день", "дня", "дней") + " (до ") +
                   DayAndMonth(f.LastsUntil, fs) + ")";
    }
    return Utf8ToWin1251(text);
}

std::string NextChargeText(const TForecast& f, const TFormatSettings& fs) {
    if (f.Kind != TForecast::TKind::Monthly || f.NextCharge.Value == 0)
        return {};
    return Utf8ToWin1251("Следующее списание ") + DayAndMonth(f.NextCharge, fs) + ": " + FormatCurrency(f.Charge, fs) +
           Utf8ToWin1251(f.ChargeCovered ? ", баланса хватает" : ", баланса не хватает");
}

bool LowBalanceWarnedToday(std::string_view marker, TDateTime now) {
    // Older versions compared the text; a date read from it also takes a line end or a blank after it.
    const std::string_view text = TrimView(marker);
    int parts[3] = {};
    const char* at = text.data();
    const char* const end = text.data() + text.size();
    for (int i = 0; i < 3; ++i) {
        const auto [next, error] = std::from_chars(at, end, parts[i]);
        const bool separated = i < 2 ? next != end && *next == '/' : next == end;
        if (error != std::errc() || next == at || !separated)
            return false;
        at = i < 2 ? next + 1 : next;
    }
    TDateTime day;
    if (!TryEncodeDateTime({parts[0], parts[1], parts[2]}, day))
        return false;
    const double today = std::floor(now.Value);
    return day.Value >= today && day.Value <= today + 1;
}

std::string LowBalanceMarker(TDateTime now) {
    return FormatDateTime("yyyy/mm/dd", now, TFormatSettings::English());
}

} // namespace zentik
