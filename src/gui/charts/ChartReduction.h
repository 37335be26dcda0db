// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <span>
#include <vector>

#include "core/base/Currency.h"

namespace zentik {

// What the history charts draw of years of readings: no more than a plot can show. Qt Charts slows to seconds with a
// few hundred thousand points, so a long line is thinned to the pixel columns it covers, and the payments and traffic
// are gathered per day, week or month. Plain values in and out; times are days since 1899-12-30 (TDateTime's).

struct TChartPoint {
    double X = 0;
    double Y = 0;

    friend constexpr bool operator==(TChartPoint, TChartPoint) = default;
};

// A thinned column keeps its first, lowest, highest and last point.
constexpr int kPointsPerColumn = 4;

// `line` (X ascending) split across `columns` equal columns of [left, right) (points outside fall in the nearest edge
// column): of each column only its first, last, lowest and highest points are kept, in the line's order. Every rise
// and fall still reaches its height, and between columns the line runs as it did, so a step stays a step; inside one
// column nothing can be told apart anyway. A line of at most kPointsPerColumn * columns points comes back whole.
std::vector<TChartPoint> KeepColumnExtremes(std::span<const TChartPoint> line, double left, double right, int columns);

// What a bar or a payments' marker gathers. Weeks run Monday to Sunday.
enum class TChartPeriod { Day, Week, Month };

// The payments of a range of `days` are marked per day up to two years (at most 731 markers), per week beyond it
// (52 a year), where a marker a day would be thousands.
TChartPeriod PaymentPeriod(double days);
// Its traffic stands per day up to 90 days (the longest short range), per week up to two years (at most 105 bars) and
// per month beyond (240 for twenty years), so that a bar stays a few pixels wide.
TChartPeriod TrafficPeriod(double days);

// Midnight of the first day of the period that holds `time`: that day, the Monday of its week, the first of its month.
double PeriodStart(TChartPeriod period, double time);
// Midnight of the first day of the period after the one that begins at `start`.
double NextPeriodStart(TChartPeriod period, double start);
// The periods that meet [from, to): the start of each, the first at or before `from`.
std::vector<double> PeriodStarts(TChartPeriod period, double from, double to);

struct TDatedPayment {
    double Time = 0;
    Currency Sum;
};

// The payments of one period, marked once.
struct TPaymentMark {
    double First = 0; // the first and last day of the period (midnight)
    double Last = 0;
    double Time = 0; // of its last payment: where the marker stands
    Currency Sum;    // of them all
    int Count = 0;
};

// `payments` in time order: one mark for each period that holds any, in time order.
std::vector<TPaymentMark> GatherPayments(std::span<const TDatedPayment> payments, TChartPeriod period);

} // namespace zentik
