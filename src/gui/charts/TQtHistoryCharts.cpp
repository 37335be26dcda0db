// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/charts/TQtHistoryCharts.h"

#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QGraphicsLayout>
#include <QLineSeries>
#include <QScatterSeries>
#include <QValueAxis>

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace zentik {

namespace {

const QMargins kChartMargins(2, 0, 16, 0); // room on the right for half of the last date's label
// The balance plot's columns while it is on no screen: about a wide screen's.
constexpr int kColumnsUnknown = 2000;
constexpr double kMsPerDay = 86400000;

// A y range on round steps (1, 2 or 5 times a power of ten) with about four of them, from zero when asked; the
// labels show as many decimals as the step needs.
void FitValueAxis(QValueAxis* axis, double low, double high, bool fromZero) {
    if (fromZero)
        low = std::min(low, 0.0);
    double span = high - low;
    if (!(span > 0))
        span = std::max(std::abs(high), 1.0) * 0.2;
    const double rough = span / 4;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    double step = power;
    for (double factor : {1.0, 2.0, 5.0, 10.0})
        if (power * factor >= rough) {
            step = power * factor;
            break;
        }
    double first = std::floor(low / step) * step, last = std::ceil(high / step) * step;
    if (last - first < step * 2) { // a flat line sits inside the range, not on its edge
        first = fromZero && low >= 0 ? first : first - step;
        last += step;
    }
    axis->setRange(first, last);
    axis->setTickCount(static_cast<int>(std::lround((last - first) / step)) + 1);
    const int decimals = step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
    axis->setLabelFormat(QStringLiteral("%.") + QString::number(decimals) + QStringLiteral("f"));
}

QChart* NewChart(const QString& title) {
    auto* chart = new QChart;
    chart->setTitle(title);
    QFont titleFont = chart->titleFont();
    titleFont.setBold(true);
    titleFont.setPointSizeF(9);
    chart->setTitleFont(titleFont);
    chart->legend()->hide();
    chart->setAnimationOptions(QChart::NoAnimation);
    chart->setBackgroundRoundness(0);
    chart->setMargins(kChartMargins);
    chart->layout()->setContentsMargins(0, 0, 0, 0);
    return chart;
}

void StyleAxis(QAbstractAxis* axis) {
    QFont labels = axis->labelsFont();
    labels.setPointSizeF(8);
    axis->setLabelsFont(labels);
    QFont title = axis->titleFont();
    title.setPointSizeF(8);
    title.setBold(false);
    axis->setTitleFont(title);
}

QChartView* NewView(QChart* chart, const char* name, QWidget* parent) {
    auto* view = new QChartView(chart, parent);
    view->setObjectName(name);
    view->setRenderHint(QPainter::Antialiasing);
    view->setFrameShape(QFrame::NoFrame);
    view->setMinimumHeight(140);
    return view;
}

QValueAxis* ValueAxis(QChartView* view) {
    return qobject_cast<QValueAxis*>(view->chart()->axes(Qt::Vertical).constFirst());
}

} // namespace

TQtHistoryCharts::TQtHistoryCharts(QWidget* page) : THistoryCharts(page), FPage(page) {
    // The balance: a step line on dates, the payments as markers on it.
    QChart* balance = NewChart(QStringLiteral("Баланс основного лицевого счета"));
    SeriesBalance = new QLineSeries(balance);
    SeriesBalance->setName(QStringLiteral("Баланс"));
    QPen line(QColor(0x1f, 0x6f, 0xb4));
    line.setWidthF(2);
    SeriesBalance->setPen(line);
    SeriesBalance->setMarkerSize(8);
    SeriesPayments = new QScatterSeries(balance);
    SeriesPayments->setName(QStringLiteral("Платежи"));
    SeriesPayments->setMarkerShape(QScatterSeries::MarkerShapeCircle);
    SeriesPayments->setMarkerSize(10);
    SeriesPayments->setColor(QColor(0x2e, 0xa0, 0x43));
    SeriesPayments->setBorderColor(Qt::white);
    balance->addSeries(SeriesBalance);
    balance->addSeries(SeriesPayments);
    auto* balanceTime = new QDateTimeAxis(balance);
    auto* balanceValue = new QValueAxis(balance);
    for (QAbstractAxis* axis : std::initializer_list<QAbstractAxis*>{balanceTime, balanceValue})
        StyleAxis(axis);
    balance->addAxis(balanceTime, Qt::AlignBottom);
    balance->addAxis(balanceValue, Qt::AlignLeft);
    for (QXYSeries* series : std::initializer_list<QXYSeries*>{SeriesBalance, SeriesPayments}) {
        series->attachAxis(balanceTime);
        series->attachAxis(balanceValue);
    }
    ChartViewBalance = NewView(balance, "ChartViewBalance", page);

    // The traffic: a bar per day, week or month. Bars stand at their index on a hidden axis, under a date axis of the
    // same span, so that the days line up with the balance chart's.
    QChart* traffic = NewChart(QStringLiteral("Трафик по дням"));
    auto* bars = new QBarSeries(traffic);
    bars->setBarWidth(0.8);
    BarsTraffic = new QBarSet(QStringLiteral("Трафик"), bars);
    BarsTraffic->setColor(QColor(0x4a, 0x8f, 0xd0));
    BarsTraffic->setBorderColor(QColor(0x4a, 0x8f, 0xd0));
    bars->append(BarsTraffic);
    traffic->addSeries(bars);
    auto* trafficIndex = new QValueAxis(traffic);
    trafficIndex->setObjectName("TrafficIndexAxis");
    trafficIndex->setVisible(false);
    auto* trafficTime = new QDateTimeAxis(traffic);
    auto* trafficValue = new QValueAxis(traffic);
    trafficValue->setTitleText(QStringLiteral("Трафик, Мб"));
    for (QAbstractAxis* axis : std::initializer_list<QAbstractAxis*>{trafficTime, trafficValue})
        StyleAxis(axis);
    traffic->addAxis(trafficIndex, Qt::AlignBottom);
    traffic->addAxis(trafficTime, Qt::AlignBottom);
    traffic->addAxis(trafficValue, Qt::AlignLeft);
    bars->attachAxis(trafficIndex);
    bars->attachAxis(trafficValue);
    ChartViewTraffic = NewView(traffic, "ChartViewTraffic", page);

    for (QChart* chart : {balance, traffic})
        connect(chart, &QChart::plotAreaChanged, this, [this] { AlignPlotAreas(); });
    // A plot grown wider can show more of a thinned line, one grown narrower less.
    connect(balance, &QChart::plotAreaChanged, this, [this] {
        const int columns = BalanceColumns();
        if (columns != FBalanceColumns &&
            FBalanceLine.size() > static_cast<std::size_t>(kPointsPerColumn) * std::min(columns, FBalanceColumns))
            DrawBalanceLine();
    });
    connect(SeriesBalance, &QLineSeries::hovered, this, [this](const QPointF& point, bool state) {
        if (OnBalanceHovered)
            OnBalanceHovered(static_cast<qint64>(std::llround(point.x())), state);
    });
    connect(SeriesPayments, &QScatterSeries::hovered, this, [this](const QPointF& point, bool state) {
        const qsizetype index = SeriesPayments->points().indexOf(point);
        if (OnPaymentHovered && index >= 0)
            OnPaymentHovered(static_cast<int>(index), state);
    });
    connect(BarsTraffic, &QBarSet::hovered, this, [this](bool state, int index) {
        if (OnTrafficHovered)
            OnTrafficHovered(index, state);
    });
}

QWidget* TQtHistoryCharts::BalanceView() const {
    return ChartViewBalance;
}

QWidget* TQtHistoryCharts::TrafficView() const {
    return ChartViewTraffic;
}

void TQtHistoryCharts::SetDays(qint64 startMs, qint64 endMs, const QString& format) {
    FStartMs = startMs;
    FEndMs = endMs;
    for (QChartView* view : {ChartViewBalance, ChartViewTraffic})
        for (QAbstractAxis* axis : view->chart()->axes(Qt::Horizontal))
            if (auto* dates = qobject_cast<QDateTimeAxis*>(axis)) {
                dates->setFormat(format);
                dates->setTickCount(7);
                dates->setRange(QDateTime::fromMSecsSinceEpoch(startMs), QDateTime::fromMSecsSinceEpoch(endMs));
            }
}

void TQtHistoryCharts::SetCurrency(const QString& currency) {
    ValueAxis(ChartViewBalance)->setTitleText(QStringLiteral("Баланс, ") + currency);
}

int TQtHistoryCharts::BalanceColumns() const {
    if (!ChartViewBalance->isVisible()) // laid out, if at all, for no screen
        return kColumnsUnknown;
    const qreal width = ChartViewBalance->chart()->plotArea().width() * ChartViewBalance->devicePixelRatioF();
    return width >= 1 ? static_cast<int>(std::ceil(width)) : kColumnsUnknown;
}

void TQtHistoryCharts::DrawBalanceLine() {
    FBalanceColumns = BalanceColumns();
    const std::vector<TChartPoint> kept =
        KeepColumnExtremes(FBalanceLine, static_cast<double>(FStartMs), static_cast<double>(FEndMs), FBalanceColumns);
    QList<QPointF> points;
    points.reserve(static_cast<qsizetype>(kept.size()));
    for (const TChartPoint& point : kept)
        points.append({point.X, point.Y});
    SeriesBalance->replace(points);
}

void TQtHistoryCharts::SetBalance(const QList<QPointF>& line, const QList<QPointF>& payments) {
    FBalanceLine.resize(static_cast<std::size_t>(line.size()));
    std::transform(line.begin(), line.end(), FBalanceLine.begin(), [](const QPointF& point) {
        return TChartPoint{point.x(), point.y()};
    });
    DrawBalanceLine();
    SeriesBalance->setPointsVisible(line.size() == 1); // a lone reading would be a dot of the line's width
    SeriesPayments->replace(payments);
    if (line.isEmpty())
        return;
    const auto [low, high] =
        std::minmax_element(line.begin(), line.end(), [](const QPointF& a, const QPointF& b) { return a.y() < b.y(); });
    FitValueAxis(ValueAxis(ChartViewBalance), low->y(), high->y(), false);
}

void TQtHistoryCharts::SetTraffic(const QString& title, const QList<qreal>& amounts, qreal firstDay, qreal daysEach) {
    if (BarsTraffic->count() > 0)
        BarsTraffic->remove(0, BarsTraffic->count());
    BarsTraffic->append(amounts);
    QChart* chart = ChartViewTraffic->chart();
    chart->setTitle(title);
    // Bar i stands at i on the hidden axis; the date axis's first and last day, in bars, from the first bar's middle.
    // The days shown are whole, a day of summer time's change or not.
    const double days = std::round(static_cast<double>(FEndMs - FStartMs) / kMsPerDay);
    chart->findChild<QValueAxis*>("TrafficIndexAxis")
        ->setRange(-firstDay / daysEach - 0.5, (days - firstDay) / daysEach - 0.5);
    const double most = amounts.isEmpty() ? 0 : *std::max_element(amounts.begin(), amounts.end());
    FitValueAxis(ValueAxis(ChartViewTraffic), 0, most, true);
}

// The two charts share their days; their value axes' labels differ in width, so the narrower one gets a wider left
// margin and the days stand one above the other. Both are laid out at once rather than at the next turn of the event
// loop: their plot areas are compared as they stand, and a moved margin shows in the same pass, whichever chart the
// event loop would have laid out first.
void TQtHistoryCharts::AlignPlotAreas() {
    QChart* charts[] = {ChartViewBalance->chart(), ChartViewTraffic->chart()};
    for (QChart* chart : charts)
        chart->layout()->activate(); // nothing to do for one being laid out already
    const bool both = ChartViewBalance->isVisibleTo(FPage) && ChartViewTraffic->isVisibleTo(FPage);
    int natural[2];
    for (int i = 0; i < 2; ++i)
        natural[i] = static_cast<int>(std::lround(charts[i]->plotArea().left())) - FExtraLeft[i];
    const int target = std::max(natural[0], natural[1]);
    for (int i = 0; i < 2; ++i) {
        const int extra = both ? target - natural[i] : 0;
        if (extra == FExtraLeft[i])
            continue;
        FExtraLeft[i] = extra;
        charts[i]->setMargins(kChartMargins + QMargins(extra, 0, 0, 0));
        charts[i]->layout()->activate();
    }
}

} // namespace zentik
