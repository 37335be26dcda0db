// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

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
    void SetTraffic(const QList<qreal>& perDay) override;
    void AlignPlotAreas() override;

    QChartView* ChartViewBalance = nullptr;
    QChartView* ChartViewTraffic = nullptr;
    QLineSeries* SeriesBalance = nullptr;     // a step line: the balance holds until the next reading
    QScatterSeries* SeriesPayments = nullptr; // a marker at each payment, on the balance line
    QBarSet* BarsTraffic = nullptr;           // megabytes of each day from the first day shown on

private:
    QWidget* FPage;
    int FExtraLeft[2] = {0, 0}; // added to the balance and traffic charts' left margins
};

} // namespace zentik
