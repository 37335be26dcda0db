// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/charts/ChartReduction.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "core/base/TDateTime.h"

namespace zentik {

namespace {

// Thins a line of points to what the pixel columns of a plot can show, and gathers dated payments
// into marks per day, week or month. PeriodStart floors a time to its period and NextPeriodStart
// steps on from such a start; PeriodStarts and GatherPayments are built on both. Nothing is kept
// between calls, and both thinning and gathering go through their input once, relying on its
// ascending order.
constexpr double kTwoYears = 731;
constexpr double kShortRange = 90;

} // namespace

std::vector<TChartPoint> KeepColumnExtremes(std::span<const TChartPoint> line, double left, double right, int columns) {
    // Written as a negation so that a NaN bound also returns the line whole, as an empty range
    // does, before the division by the width.
    if (columns < 1 || !(right > left))
        return {line.begin(), line.end()};
    const std::size_t budget = static_cast<std::size_t>(kPointsPerColumn) * static_cast<std::size_t>(columns);
    if (line.size() <= budget)
        return {line.begin(), line.end()};
    const double perColumn = (right - left) / columns;
    auto columnOf = [&](double x) {
        // Clamped while still a double, as a far-off point could overflow the int. With [0, 100)
        // in 10 columns, -5 gives -1 and lands in column 0, and 100 gives 10 and lands in column
        // 9.
        return static_cast<int>(std::clamp(std::floor((x - left) / perColumn), 0.0, columns - 1.0));
    };
    std::vector<TChartPoint> kept;
    kept.reserve(budget);
    for (std::size_t first = 0; first < line.size();) {
        const int column = columnOf(line[first].X);
        std::size_t low = first, high = first, last = first;
        while (last + 1 < line.size() && columnOf(line[last + 1].X) == column) {
            ++last;
            if (line[last].Y < line[low].Y)
                low = last;
            if (line[last].Y > line[high].Y)
                high = last;
        }
        // Sorting the indexes restores the line's order and puts equal ones side by side, so a
        // column of one point adds it once, not four times.
        std::size_t picks[] = {first, low, high, last};
        std::sort(std::begin(picks), std::end(picks));
        for (std::size_t i = 0; i < std::size(picks); ++i)
            if (i == 0 || picks[i] != picks[i - 1])
                kept.push_back(line[picks[i]]);
        first = last + 1;
    }
    return kept;
}

TChartPeriod PaymentPeriod(double days) {
    return days > kTwoYears ? TChartPeriod::Week : TChartPeriod::Day;
}

TChartPeriod TrafficPeriod(double days) {
    if (days <= kShortRange)
        return TChartPeriod::Day;
    return days > kTwoYears ? TChartPeriod::Month : TChartPeriod::Week;
}

double PeriodStart(TChartPeriod period, double time) {
    const double day = std::floor(time);
    switch (period) {
    case TChartPeriod::Day:
        break;
    case TChartPeriod::Week: {
        // Day 0, 30 December 1899, was a Saturday: five days after a Monday.
        const double sinceMonday = day + 5 - 7 * std::floor((day + 5) / 7);
        // Day 2, a Monday, gives 7 - 7 = 0 and stays; day 0 goes back 5 to -5. The floor keeps
        // days before 1899-12-30 right too.
        return day - sinceMonday;
    }
    case TChartPeriod::Month: {
        const TDateParts parts = DecodeDateTime(TDateTime{day});
        return EncodeDateTime(parts.Year, parts.Month, 1).Value;
    }
    }
    return day;
}

double NextPeriodStart(TChartPeriod period, double start) {
    switch (period) {
    case TChartPeriod::Day:
        break;
    case TChartPeriod::Week:
        return start + 7;
    case TChartPeriod::Month:
        // From the first of a month, 31 days on is always in the next month: 1 February leads to
        // early March, floored to the 1st.
        return PeriodStart(TChartPeriod::Month, start + 31);
    }
    return start + 1;
}

std::vector<double> PeriodStarts(TChartPeriod period, double from, double to) {
    std::vector<double> starts;
    // An empty range still yields the period holding `from`.
    for (double start = PeriodStart(period, from); start < to || starts.empty(); start = NextPeriodStart(period, start))
        starts.push_back(start);
    return starts;
}

std::vector<TPaymentMark> GatherPayments(std::span<const TDatedPayment> payments, TChartPeriod period) {
    std::vector<TPaymentMark> marks;
    for (const TDatedPayment& payment : payments) {
        const double first = PeriodStart(period, payment.Time);
        // Only the last mark is compared, so payments out of order would mark a period twice.
        if (marks.empty() || marks.back().First != first)
            marks.push_back({first, NextPeriodStart(period, first) - 1, payment.Time, {}, 0});
        TPaymentMark& mark = marks.back();
        mark.Time = payment.Time;
        mark.Sum = mark.Sum + payment.Sum;
        ++mark.Count;
    }
    return marks;
}

} // namespace zentik
