// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <vector>

#include "gui/charts/ChartReduction.h"
#include "gui/charts/THistoryCharts.h"

class QBarSet;
class QChartView;
class QLineSeries;
class QScatterSeries;

namespace zentik {

// The history charts drawn with Qt Charts.
class TQtHistoryCharts : public THistoryCharts {
public:
    explicit TQtHistoryCharts(QWidget* page);

    QWidget* BalanceView() const override;
    QWidget* TrafficView() const override;
    void SetDays(qint64 startMs, qint64 endMs, const QString& format) override;
    void SetCurrency(const QString& currency) override;
    void SetBalance(const QList<QPointF>& line, const QList<QPointF>& payments) override;
    void SetTraffic(const QString& title, const QList<qreal>& amounts, qreal firstDay, qreal daysEach) override;
    void AlignPlotAreas() override;

    QChartView* ChartViewBalance = nullptr;
    QChartView* ChartViewTraffic = nullptr;
    QLineSeries* SeriesBalance = nullptr;     // a step line: the balance holds until the next reading
    QScatterSeries* SeriesPayments = nullptr; // a marker at each day's or week's payments, on the balance line
    QBarSet* BarsTraffic = nullptr;           // megabytes of each bar's period, the first first

private:
    // The pixel columns of the balance plot, from its width on screen; a fixed 2000 while it is not shown.
    int BalanceColumns() const;
    void DrawBalanceLine();

    QWidget* FPage;
    int FExtraLeft[2] = {0, 0};            // added to the balance and traffic charts' left margins
    qint64 FStartMs = 0, FEndMs = 0;       // the days shown
    std::vector<TChartPoint> FBalanceLine; // the whole line, as the page gave it
    int FBalanceColumns = 0;               // the columns it is drawn thinned to
};

} // namespace zentik
