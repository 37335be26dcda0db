// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

#include "core/base/Currency.h"
#include "core/base/TDateTime.h"
#include "core/base/TFormatSettings.h"
#include "core/store/BalanceHistory.h"
#include "gui/charts/ChartReduction.h"
#include "gui/charts/THistoryCharts.h"
#include "gui/pages/TPage.h"

class QComboBox;
class QLabel;

namespace zentik {

class TDM;

// The "История" sub-tab of the information page: the basic account's balance over time with the stored payments
// marked, and the watched traffic per day, for the last 30 or 90 days or all of it. Over years the payments are
// marked per week and the traffic stands per week or month (PaymentPeriod, TrafficPeriod). The charts are built when
// the sub-tab is first shown, so a run that never opens it pays nothing for them.
class THistoryPage : public TPage {
    Q_OBJECT
public:
    explicit THistoryPage(const TPageContext& context, QWidget* parent = nullptr);

    // For the basic account of the account state's last summary; charts that cannot be made are logged.
    void Shown() override;
    // As the sub-tab comes up: builds the charts the first time, then shows what the store holds for `account`
    // (0 when not known yet: the account of the balance history's last row).
    void TSHistoryShow(std::int32_t account);
    bool ChartsBuilt() const { return FBuilt; }

    // What a tooltip says over the balance line, a marker of payments and a bar (of the period that begins at
    // `first`).
    QString BalanceHoverText(TDateTime time, Currency balance) const;
    QString PaymentHoverText(const TPaymentMark& mark) const;
    QString TrafficHoverText(TChartPeriod period, TDateTime first, double megabytes) const;

    // The local time the ranges end at; tests pin it.
    std::function<TDateTime()> Clock = Now;
    // Makes the charts at the first show, or says why it cannot: Qt Charts by default; a test may make them fail.
    std::function<THistoryCharts*(QWidget* page, QString& error)> NewCharts;

    // Built at the first show (null before it).
    THistoryCharts* Charts() const { return FCharts; }   // null when they could not be made
    QString ChartsError() const { return FChartsError; } // why not
    QComboBox* ComboBoxHistoryRange = nullptr;
    QLabel* LabelForecast = nullptr;
    QLabel* LabelBalanceEmpty = nullptr;      // in place of the balance chart while the account has no readings
    QLabel* LabelTrafficEmpty = nullptr;      // in place of the traffic chart while the range has no traffic
    QLabel* LabelChartsUnavailable = nullptr; // in place of both when the charts could not be made, and why
    QWidget* ChartViewBalance = nullptr;
    QWidget* ChartViewTraffic = nullptr;
    TDateTime TrafficFirstDay; // the first day of the first bar's day, week or month (midnight)

private:
    struct TRange {
        double Start = 0; // midnight of the first day shown
        double End = 0;   // midnight after the last day shown
    };

    void BuildCharts();
    void Refresh();
    TRange RangeFor(double now, double earliest) const;
    void ShowBalance(const TRange& range, double now);
    void ShowTraffic(const TRange& range, const std::vector<TDateTime>& times); // `times`: HistoryRowTimes
    void ShowTip(const QString& text);
    QString DateAxisFormat(const TRange& range) const;
    QString DaysText(double first, double last) const;

    TDM& FDM;
    const TFormatSettings& FFormatSettings;
    bool FBuilt = false;
    THistoryCharts* FCharts = nullptr; // a child of the page
    QString FChartsError;
    std::int32_t FAccount = 0;

    // What the series show, for the tooltips.
    std::vector<TBalancePoint> FReadings; // the account's, in time order (the chart's)
    std::vector<TBalancePoint> FTaken;    // the same in the order they were taken (the forecast's)
    std::vector<TPaymentMark> FMarks;     // the payments' markers, in the order the charts have them
    TChartPeriod FTrafficPeriod = TChartPeriod::Day;
    std::vector<double> FTrafficStarts; // the first day of each bar's period
    QList<qreal> FTrafficPerBar;        // megabytes of each bar
};

} // namespace zentik
