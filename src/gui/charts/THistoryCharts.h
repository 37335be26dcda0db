// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QObject>
#include <QPointF>
#include <QString>
#include <QWidget>

#include <functional>

namespace zentik {

// The history sub-tab's two charts as the page drives them: the balance over time (a step line, the payments as
// markers on it) and the traffic of each day, week or month (a bar each), made when the sub-tab is first shown. They
// are drawn with Qt Charts (TQtHistoryCharts); the page knows them by this interface only.
// Both date axes count milliseconds since the epoch.
class THistoryCharts : public QObject {
public:
    using QObject::QObject;

    // The two views, children of the page the charts were made for; the page lays them out and shows or hides them.
    virtual QWidget* BalanceView() const = 0;
    virtual QWidget* TrafficView() const = 0;

    // The days of both charts, from midnight `startMs` to midnight `endMs`, their dates written as `format`
    // (QDateTime's).
    virtual void SetDays(qint64 startMs, qint64 endMs, const QString& format) = 0;
    // The balance axis's title: "Баланс, " and the currency.
    virtual void SetCurrency(const QString& currency) = 0;
    // The balance line and the payments' markers on it; the value axis fits the line. A lone point shows as a dot.
    // A line of more than four points per pixel column of the plot is drawn thinned to each column's first, last,
    // lowest and highest point (KeepColumnExtremes), and thinned again when the plot's width changes.
    virtual void SetBalance(const QList<QPointF>& line, const QList<QPointF>& payments) = 0;
    // The traffic's bars under `title`: the megabytes of one period each, the first first. Bar i stands over the days
    // [firstDay + i * daysEach, firstDay + (i + 1) * daysEach) counted from the first day shown; firstDay is below
    // zero when the first week or month began before it. The value axis starts at zero.
    virtual void SetTraffic(const QString& title, const QList<qreal>& amounts, qreal firstDay, qreal daysEach) = 0;
    // After a view was shown or hidden: the days of the two charts stand one above the other while both show.
    virtual void AlignPlotAreas() = 0;

    // What the pointer is over, `over` false as it leaves: the balance line at a time, a payments' marker (its index
    // in SetBalance's list), a bar (its index).
    std::function<void(qint64 ms, bool over)> OnBalanceHovered;
    std::function<void(int payment, bool over)> OnPaymentHovered;
    std::function<void(int bar, bool over)> OnTrafficHovered;
};

} // namespace zentik
