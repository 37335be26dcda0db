// SPDX-License-Identifier: GPL-3.0-or-later
// What the history charts draw of a long history: the balance line thinned to its plot's columns, the payments and
// the traffic gathered per day, week or month.
#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "core/base/TDateTime.h"
#include "gui/charts/ChartReduction.h"

namespace zentik {
namespace {

double Day(int year, int month, int day, int hour = 0, int minute = 0) {
    return EncodeDateTime(year, month, day, hour, minute).Value;
}

std::string Shown(double time) {
    const TDateParts p = DecodeDateTime(TDateTime{time});
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", p.Year, p.Month, p.Day);
    return text;
}

// A step line as the page draws it: `values` held for a unit of x each, two points at each change.
std::vector<TChartPoint> Steps(const std::vector<double>& values) {
    std::vector<TChartPoint> line;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0 && values[i] != values[i - 1])
            line.push_back({static_cast<double>(i), values[i - 1]});
        if (i == 0 || values[i] != values[i - 1])
            line.push_back({static_cast<double>(i), values[i]});
    }
    line.push_back({static_cast<double>(values.size()), values.back()});
    return line;
}

std::vector<double> Repeat(std::size_t count, const std::function<double(std::size_t)>& value) {
    std::vector<double> values(count);
    for (std::size_t i = 0; i < count; ++i)
        values[i] = value(i);
    return values;
}

struct TLineCase {
    const char* Name;
    std::vector<TChartPoint> Line;
    int Columns;
};

std::vector<TLineCase> LineCases() {
    constexpr std::size_t kLong = 20000;
    std::vector<TChartPoint> flat;
    for (std::size_t i = 0; i <= kLong; ++i)
        flat.push_back({static_cast<double>(i), 250});
    std::vector<TChartPoint> unevenX; // most points crowded at the start, a few spread over the rest
    for (std::size_t i = 0; i < kLong; ++i)
        unevenX.push_back({static_cast<double>(i) / 100, static_cast<double>(i * 7919 % 1000)});
    for (std::size_t i = 1; i <= 20; ++i)
        unevenX.push_back({200.0 + static_cast<double>(i) * 1000, static_cast<double>(i)});
    return {
        {"a flat line", flat, 500},
        {"a saw-tooth", Steps(Repeat(kLong, [](std::size_t i) { return static_cast<double>(i % 37) * 10 - 100; })),
         300},
        {"a spike in a long flat run",
         Steps(Repeat(kLong, [](std::size_t i) { return i == 12345  ? 9000.0
                                                        : i == 3000 ? -40.0
                                                                    : 100.0; })), 400},
        {"a payment a day and charges between",
         Steps(Repeat(kLong, [](std::size_t i) { return 500 - static_cast<double>(i % 24) * 20 + (i % 240 == 0); })),
         640},
        {"uneven times", unevenX, 100},
        {"a single column", Steps(Repeat(kLong, [](std::size_t i) { return static_cast<double>(i * 31 % 97); })), 1},
    };
}

int ColumnOf(double x, double left, double right, int columns) {
    return std::clamp(static_cast<int>(std::floor((x - left) / ((right - left) / columns))), 0, columns - 1);
}

// Each column keeps its first, last, lowest and highest point and nothing else; the kept points come in the line's
// order, and from one column to the next the line runs along a segment of its own.
TEST(ChartReduction, ALongLineKeepsEachColumnsEndsAndExtremes) {
    for (const TLineCase& c : LineCases()) {
        SCOPED_TRACE(c.Name);
        const double left = c.Line.front().X, right = c.Line.back().X;
        const std::vector<TChartPoint> kept = KeepColumnExtremes(c.Line, left, right, c.Columns);
        ASSERT_FALSE(kept.empty());
        EXPECT_EQ(kept.front(), c.Line.front());
        EXPECT_EQ(kept.back(), c.Line.back());

        // Where each kept point was in the line: strictly rising.
        std::vector<std::size_t> at;
        std::size_t from = 0;
        for (const TChartPoint& point : kept) {
            const auto found = std::find(c.Line.begin() + static_cast<std::ptrdiff_t>(from), c.Line.end(), point);
            ASSERT_NE(found, c.Line.end()) << "a point not of the line, or out of its order, at x " << point.X;
            at.push_back(static_cast<std::size_t>(found - c.Line.begin()));
            from = at.back() + 1;
        }
        for (std::size_t i = 1; i < at.size(); ++i) {
            if (ColumnOf(kept[i].X, left, right, c.Columns) != ColumnOf(kept[i - 1].X, left, right, c.Columns)) {
                EXPECT_EQ(at[i], at[i - 1] + 1) << "a segment between columns that the line does not have";
            }
        }

        std::map<int, std::vector<TChartPoint>> whole, thinned;
        for (const TChartPoint& point : c.Line)
            whole[ColumnOf(point.X, left, right, c.Columns)].push_back(point);
        for (const TChartPoint& point : kept)
            thinned[ColumnOf(point.X, left, right, c.Columns)].push_back(point);
        ASSERT_EQ(thinned.size(), whole.size());
        const auto byY = [](const TChartPoint& a, const TChartPoint& b) { return a.Y < b.Y; };
        for (const auto& [column, points] : whole) {
            const std::vector<TChartPoint>& shown = thinned[column];
            EXPECT_LE(shown.size(), static_cast<std::size_t>(kPointsPerColumn)) << "column " << column;
            EXPECT_EQ(shown.front(), points.front()) << "column " << column;
            EXPECT_EQ(shown.back(), points.back()) << "column " << column;
            EXPECT_EQ(std::min_element(shown.begin(), shown.end(), byY)->Y,
                      std::min_element(points.begin(), points.end(), byY)->Y)
                << "column " << column;
            EXPECT_EQ(std::max_element(shown.begin(), shown.end(), byY)->Y,
                      std::max_element(points.begin(), points.end(), byY)->Y)
                << "column " << column;
        }
    }
}

// A line that the columns can hold as it is, as a short range's is, comes back point for point; so does one with no
// width to share out.
TEST(ChartReduction, AShortLineComesBackWhole) {
    const std::vector<TChartPoint> month = Steps(Repeat(31, [](std::size_t i) { return 3000 - 20.0 * i; }));
    const struct {
        const char* Name;
        std::vector<TChartPoint> Line;
        double Left, Right;
        int Columns;
    } cases[] = {
        {"thirty days on a narrow plot", month, 0, 31, 40},
        {"as many points as four a column", Steps(Repeat(200, [](std::size_t i) { return i % 2 * 5.0; })), 0, 200, 100},
        {"crowded into one column", month, 0, 31000, 20},
        {"a lone reading", {{5, 12.5}}, 0, 10, 1},
        {"no line", {}, 0, 10, 10},
        {"no columns", month, 0, 31, 0},
        {"no width", month, 31, 31, 10},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KeepColumnExtremes(c.Line, c.Left, c.Right, c.Columns), c.Line) << c.Name;
}

// Days, Monday-to-Sunday weeks and calendar months, across the ends of months and years and a leap day.
TEST(ChartReduction, PeriodsFollowTheCalendar) {
    const struct {
        TChartPeriod Period;
        double Time;
        const char* Start;
        const char* Next;
    } cases[] = {
        {TChartPeriod::Day, Day(2026, 3, 15, 23, 59), "2026-03-15", "2026-03-16"},
        {TChartPeriod::Day, Day(2025, 12, 31, 12), "2025-12-31", "2026-01-01"},
        {TChartPeriod::Week, Day(2026, 3, 15, 18), "2026-03-09", "2026-03-16"}, // a Sunday
        {TChartPeriod::Week, Day(2026, 3, 16), "2026-03-16", "2026-03-23"},     // a Monday
        {TChartPeriod::Week, Day(2026, 1, 1, 9), "2025-12-29", "2026-01-05"},
        {TChartPeriod::Week, Day(1899, 12, 30), "1899-12-25", "1900-01-01"}, // the count's day 0, a Saturday
        {TChartPeriod::Week, Day(1899, 12, 20), "1899-12-18", "1899-12-25"}, // before it
        {TChartPeriod::Month, Day(2024, 2, 29, 23), "2024-02-01", "2024-03-01"},
        {TChartPeriod::Month, Day(2025, 12, 31), "2025-12-01", "2026-01-01"},
        {TChartPeriod::Month, Day(2026, 1, 31, 8), "2026-01-01", "2026-02-01"},
    };
    for (const auto& c : cases) {
        const double start = PeriodStart(c.Period, c.Time);
        EXPECT_EQ(Shown(start), c.Start) << Shown(c.Time);
        EXPECT_EQ(start, std::floor(start)) << "midnight";
        EXPECT_EQ(Shown(NextPeriodStart(c.Period, start)), c.Next) << Shown(c.Time);
    }

    const std::vector<double> months = PeriodStarts(TChartPeriod::Month, Day(2025, 11, 20), Day(2026, 3, 16));
    std::vector<std::string> shown;
    std::transform(months.begin(), months.end(), std::back_inserter(shown), Shown);
    EXPECT_EQ(shown, (std::vector<std::string>{"2025-11-01", "2025-12-01", "2026-01-01", "2026-02-01", "2026-03-01"}));
    EXPECT_EQ(PeriodStarts(TChartPeriod::Week, Day(2026, 3, 9), Day(2026, 3, 16)).size(), 1u); // ends at a Monday
}

TEST(ChartReduction, LongerRangesGatherMore) {
    const struct {
        double Days;
        TChartPeriod Payments, Traffic;
    } cases[] = {
        {1, TChartPeriod::Day, TChartPeriod::Day},       {30, TChartPeriod::Day, TChartPeriod::Day},
        {90, TChartPeriod::Day, TChartPeriod::Day},      {91, TChartPeriod::Day, TChartPeriod::Week},
        {731, TChartPeriod::Day, TChartPeriod::Week},    {732, TChartPeriod::Week, TChartPeriod::Month},
        {7305, TChartPeriod::Week, TChartPeriod::Month},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PaymentPeriod(c.Days), c.Payments) << c.Days;
        EXPECT_EQ(TrafficPeriod(c.Days), c.Traffic) << c.Days;
    }
}

// Every day (or week) with a payment has one mark: at its last payment, with the sum and the number of them all.
TEST(ChartReduction, PaymentsAreMarkedOncePerPeriod) {
    const std::vector<TDatedPayment> payments = {
        {Day(2026, 3, 2, 9), Currency::FromUnits(500)}, // Monday
        {Day(2026, 3, 2, 9), Currency::FromRaw(15000)}, // the same moment again
        {Day(2026, 3, 2, 21, 30), Currency::FromUnits(1000)},
        {Day(2026, 3, 4, 12), Currency::FromUnits(-200)},   // a refund, same week
        {Day(2026, 3, 8, 23, 59), Currency::FromUnits(50)}, // Sunday, same week
        {Day(2026, 3, 9), Currency::FromUnits(300)},        // Monday, the next
        {Day(2026, 4, 30, 10), Currency::FromUnits(700)},
    };
    struct TExpected {
        const char* First;
        const char* Last;
        double Time;
        Currency Sum;
        int Count;
    };
    const struct {
        TChartPeriod Period;
        std::vector<TExpected> Marks;
    } cases[] = {
        {TChartPeriod::Day,
         {{"2026-03-02", "2026-03-02", Day(2026, 3, 2, 21, 30), Currency::FromRaw(15015000), 3},
          {"2026-03-04", "2026-03-04", Day(2026, 3, 4, 12), Currency::FromUnits(-200), 1},
          {"2026-03-08", "2026-03-08", Day(2026, 3, 8, 23, 59), Currency::FromUnits(50), 1},
          {"2026-03-09", "2026-03-09", Day(2026, 3, 9), Currency::FromUnits(300), 1},
          {"2026-04-30", "2026-04-30", Day(2026, 4, 30, 10), Currency::FromUnits(700), 1}}},
        {TChartPeriod::Week,
         {{"2026-03-02", "2026-03-08", Day(2026, 3, 8, 23, 59), Currency::FromRaw(13515000), 5},
          {"2026-03-09", "2026-03-15", Day(2026, 3, 9), Currency::FromUnits(300), 1},
          {"2026-04-27", "2026-05-03", Day(2026, 4, 30, 10), Currency::FromUnits(700), 1}}},
    };
    for (const auto& c : cases) {
        const std::vector<TPaymentMark> marks = GatherPayments(payments, c.Period);
        ASSERT_EQ(marks.size(), c.Marks.size());
        for (std::size_t i = 0; i < marks.size(); ++i) {
            SCOPED_TRACE(c.Marks[i].First);
            EXPECT_EQ(Shown(marks[i].First), c.Marks[i].First);
            EXPECT_EQ(Shown(marks[i].Last), c.Marks[i].Last);
            EXPECT_EQ(marks[i].Time, c.Marks[i].Time);
            EXPECT_EQ(marks[i].Sum, c.Marks[i].Sum);
            EXPECT_EQ(marks[i].Count, c.Marks[i].Count);
        }
    }
    EXPECT_TRUE(GatherPayments({}, TChartPeriod::Week).empty());
}

// Twenty years of payments, several a day: each week's mark holds exactly what was paid in it.
TEST(ChartReduction, EveryWeeksSumIsItsPayments) {
    std::vector<TDatedPayment> payments;
    std::map<double, std::pair<Currency, int>> byWeek; // by the week's Monday, counted from the calendar
    const double start = Day(2006, 3, 15);
    for (int i = 0; i < 100000; ++i) {
        const double time = start + i * 0.073 + (i % 3) * 0.001;
        const Currency sum = Currency::FromRaw(400000 + i % 85 * 10000 + i % 7);
        payments.push_back({time, sum});
        const TDateParts p = DecodeDateTime(TDateTime{std::floor(time)});
        tm date{};
        date.tm_year = p.Year - 1900;
        date.tm_mon = p.Month - 1;
        date.tm_mday = p.Day;
        date.tm_hour = 12;
        timegm(&date); // fills in the weekday
        const double monday = std::floor(time) - (date.tm_wday + 6) % 7;
        byWeek[monday].first = byWeek[monday].first + sum;
        ++byWeek[monday].second;
    }
    const std::vector<TPaymentMark> marks = GatherPayments(payments, TChartPeriod::Week);
    ASSERT_EQ(marks.size(), byWeek.size());
    auto week = byWeek.begin();
    for (const TPaymentMark& mark : marks) {
        EXPECT_EQ(mark.First, week->first);
        EXPECT_EQ(mark.Sum, week->second.first) << Shown(mark.First);
        EXPECT_EQ(mark.Count, week->second.second) << Shown(mark.First);
        ++week;
    }
}

} // namespace
} // namespace zentik
