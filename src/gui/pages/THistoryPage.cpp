// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/pages/THistoryPage.h"

#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QCursor>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QGraphicsLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineSeries>
#include <QScatterSeries>
#include <QToolTip>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <cctype>
#include <cmath>

#include "core/base/Conversions.h"
#include "core/store/UnitDM.h"
#include "gui/widgets/QtText.h"

namespace zentik {

namespace {

enum TRangeKind { kLast30Days, kLast90Days, kAllTime };

constexpr int kMsPerDay = 86400000;
const QMargins kChartMargins(2, 0, 16, 0); // room on the right for half of the last date's label

// The chart axes count milliseconds since the epoch; the store keeps local wall-clock days since 1899-12-30.
qreal ToMs(double time) {
    const double day = std::floor(time);
    const QDate date = QDate(1899, 12, 30).addDays(static_cast<qint64>(day));
    const int ms = std::clamp(static_cast<int>(std::lround((time - day) * kMsPerDay)), 0, kMsPerDay - 1);
    return static_cast<qreal>(QDateTime(date, QTime::fromMSecsSinceStartOfDay(ms)).toMSecsSinceEpoch());
}

double FromMs(qreal ms) {
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(ms)));
    return static_cast<double>(QDate(1899, 12, 30).daysTo(at.date())) +
           static_cast<double>(at.time().msecsSinceStartOfDay()) / kMsPerDay;
}

// The balance in effect at `time`: that of the last reading at or before it; false before the first reading.
bool BalanceAt(const std::vector<TBalancePoint>& readings, double time, Currency& balance) {
    const auto after = std::upper_bound(readings.begin(), readings.end(), time,
                                        [](double t, const TBalancePoint& p) { return t < p.Time.Value; });
    if (after == readings.begin())
        return false;
    balance = std::prev(after)->Balance;
    return true;
}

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

QLabel* NewEmptyLabel(const char* name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->setMinimumHeight(60);
    return label;
}

} // namespace

THistoryPage::THistoryPage(TDM& dm, const TFormatSettings& formatSettings, QWidget* parent)
    : QWidget(parent), FDM(dm), FFormatSettings(formatSettings) {
    setObjectName("TSHistory");
}

void THistoryPage::BuildCharts() {
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(4, 4, 4, 4);
    page->setSpacing(2);

    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Период:"), this));
    ComboBoxHistoryRange = new QComboBox(this);
    ComboBoxHistoryRange->setObjectName("ComboBoxHistoryRange");
    ComboBoxHistoryRange->addItems({QStringLiteral("30 дней"), QStringLiteral("90 дней"), QStringLiteral("Всё время")});
    top->addWidget(ComboBoxHistoryRange);
    LabelForecast = new QLabel(this);
    LabelForecast->setObjectName("LabelForecast");
    LabelForecast->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    top->addWidget(LabelForecast, 1);
    page->addLayout(top);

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
    balanceValue->setTitleText(QStringLiteral("Баланс, ") + Q(FFormatSettings.CurrencyString));
    for (QAbstractAxis* axis : std::initializer_list<QAbstractAxis*>{balanceTime, balanceValue})
        StyleAxis(axis);
    balance->addAxis(balanceTime, Qt::AlignBottom);
    balance->addAxis(balanceValue, Qt::AlignLeft);
    for (QXYSeries* series : std::initializer_list<QXYSeries*>{SeriesBalance, SeriesPayments}) {
        series->attachAxis(balanceTime);
        series->attachAxis(balanceValue);
    }
    ChartViewBalance = NewView(balance, "ChartViewBalance", this);
    LabelBalanceEmpty = NewEmptyLabel("LabelBalanceEmpty", this);
    LabelBalanceEmpty->setText(
        QStringLiteral("История баланса пока пуста: она пополняется при каждом изменении баланса"));
    page->addWidget(ChartViewBalance, 1);
    page->addWidget(LabelBalanceEmpty);

    // The traffic: a bar per day. Bars stand at their index on a hidden axis, under a date axis of the same span,
    // so that the days line up with the balance chart's.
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
    ChartViewTraffic = NewView(traffic, "ChartViewTraffic", this);
    LabelTrafficEmpty = NewEmptyLabel("LabelTrafficEmpty", this);
    page->addWidget(ChartViewTraffic, 1);
    page->addWidget(LabelTrafficEmpty);

    for (QChart* chart : {balance, traffic})
        connect(chart, &QChart::plotAreaChanged, this, [this] { AlignPlotAreas(); });
    connect(ComboBoxHistoryRange, &QComboBox::currentIndexChanged, this, [this] { Refresh(); });
    connect(SeriesBalance, &QLineSeries::hovered, this, [this](const QPointF& point, bool state) {
        const double time = FromMs(point.x());
        Currency value;
        if (!state)
            QToolTip::hideText();
        else if (BalanceAt(FReadings, time, value))
            ShowTip(BalanceHoverText(TDateTime{time}, value));
    });
    connect(SeriesPayments, &QScatterSeries::hovered, this, [this](const QPointF& point, bool state) {
        const qsizetype index = SeriesPayments->points().indexOf(point);
        if (!state)
            QToolTip::hideText();
        else if (index >= 0 && index < static_cast<qsizetype>(FPaymentsShown.size()))
            ShowTip(PaymentHoverText(TDateTime{FPaymentsShown[index].Time}, FPaymentsShown[index].Sum));
    });
    connect(BarsTraffic, &QBarSet::hovered, this, [this](bool state, int index) {
        if (!state)
            QToolTip::hideText();
        else
            ShowTip(TrafficHoverText(TDateTime{TrafficFirstDay.Value + index}, BarsTraffic->at(index)));
    });
    // Children added to a page already on screen would otherwise wait for the event loop to appear, laid out late.
    // The empty-state labels stay hidden until the data asks for them, lest the page's minimum height (and the
    // window's) grow for a moment.
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        child->setVisible(child != LabelBalanceEmpty && child != LabelTrafficEmpty);
    FBuilt = true;
}

// The two charts share their days; their value axes' labels differ in width, so the narrower one gets a wider left
// margin and the days stand one above the other.
void THistoryPage::AlignPlotAreas() {
    QChart* charts[] = {ChartViewBalance->chart(), ChartViewTraffic->chart()};
    const bool both = ChartViewBalance->isVisibleTo(this) && ChartViewTraffic->isVisibleTo(this);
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
    }
}

void THistoryPage::ShowTip(const QString& text) {
    QToolTip::showText(QCursor::pos(), text, this);
}

void THistoryPage::TSHistoryShow(std::int32_t account) {
    if (!FBuilt)
        BuildCharts();
    FAccount = account;
    Refresh();
}

QString THistoryPage::DateAxisFormat(const TRange& range) const {
    const char sep = FFormatSettings.DateSeparator;
    const QString s = std::isalpha(static_cast<unsigned char>(sep))
                          ? QStringLiteral("'") + Q(std::string(1, sep)) + QStringLiteral("'")
                          : Q(std::string(1, sep));
    // Over half a year the ticks are weeks apart and the year tells which.
    const bool withYear = range.End - range.Start > 180;
    switch (FFormatSettings.DateOrder) {
    case TDateOrder::MDY:
        return QStringLiteral("MM") + s + QStringLiteral("dd") + (withYear ? s + QStringLiteral("yy") : QString());
    case TDateOrder::YMD:
        return (withYear ? QStringLiteral("yy") + s : QString()) + QStringLiteral("MM") + s + QStringLiteral("dd");
    case TDateOrder::DMY:
        break;
    }
    return QStringLiteral("dd") + s + QStringLiteral("MM") + (withYear ? s + QStringLiteral("yy") : QString());
}

THistoryPage::TRange THistoryPage::RangeFor(double now, double earliest) const {
    const double today = std::floor(now);
    TRange range{today - 29, today + 1};
    switch (ComboBoxHistoryRange->currentIndex()) {
    case kLast90Days:
        range.Start = today - 89;
        break;
    case kAllTime:
        range.Start = std::min(std::floor(earliest), today);
        break;
    default:
        break;
    }
    return range;
}

void THistoryPage::Refresh() {
    TDataTable& history = FDM.ADODSBalanceHistory;
    const int timeColumn = history.FieldIndex("DateTime"), accountColumn = history.FieldIndex("Account"),
              balanceColumn = history.FieldIndex("Balance"), creditColumn = history.FieldIndex("Credit");
    const std::size_t rows = static_cast<std::size_t>(history.RecordCount());
    std::int32_t account = FAccount;
    if (account == 0 && rows > 0)
        account = static_cast<std::int32_t>(history.IntegerAt(rows - 1, accountColumn));
    // Read row by row rather than through the cursor, which views and the forecast share.
    FReadings.clear();
    for (std::size_t row = 0; row < rows; ++row)
        if (!history.IsNull(row, timeColumn) &&
            static_cast<std::int32_t>(history.IntegerAt(row, accountColumn)) == account)
            FReadings.push_back({TDateTime{history.NumberAt(row, timeColumn)},
                                 Currency::FromRaw(history.IntegerAt(row, balanceColumn)),
                                 Currency::FromRaw(history.IntegerAt(row, creditColumn))});
    std::stable_sort(FReadings.begin(), FReadings.end(),
                     [](const TBalancePoint& a, const TBalancePoint& b) { return a.Time.Value < b.Time.Value; });

    const double now = Clock().Value;
    double earliest = now;
    if (!FReadings.empty())
        earliest = std::min(earliest, FReadings.front().Time.Value);
    TDataTable& traffic = FDM.ADODSTrafficHistory;
    const int trafficTime = traffic.FieldIndex("DateTime");
    for (std::size_t row = 0; row < static_cast<std::size_t>(traffic.RecordCount()); ++row)
        if (!traffic.IsNull(row, trafficTime))
            earliest = std::min(earliest, traffic.NumberAt(row, trafficTime));

    const TRange range = RangeFor(now, earliest);
    const QString format = DateAxisFormat(range);
    for (QChartView* view : {ChartViewBalance, ChartViewTraffic})
        for (QAbstractAxis* axis : view->chart()->axes(Qt::Horizontal))
            if (auto* dates = qobject_cast<QDateTimeAxis*>(axis)) {
                dates->setFormat(format);
                dates->setTickCount(7);
                dates->setRange(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(ToMs(range.Start))),
                                QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(ToMs(range.End))));
            }
    ShowBalance(range, now);
    ShowTraffic(range);
    AlignPlotAreas(); // a chart that came or went changes what the other lines up with
}

void THistoryPage::ShowBalance(const TRange& range, double now) {
    const bool empty = FReadings.empty();
    LabelBalanceEmpty->setVisible(empty);
    ChartViewBalance->setVisible(!empty);
    LabelForecast->setText(empty ? QString()
                                 : Q(ForecastText(MakeForecast(FReadings, TDateTime{now}), FFormatSettings)));

    // The balance holds until the next reading, then steps: two points per change, one before and one after it.
    QList<QPointF> line;
    line.reserve(static_cast<qsizetype>(FReadings.size() * 2 + 2));
    bool known = false;
    Currency last;
    double lastTime = range.Start, lineStart = 0, lineEnd = 0;
    for (const TBalancePoint& reading : FReadings) {
        const double t = reading.Time.Value;
        if (t >= range.End)
            break;
        if (t < range.Start) {
            last = reading.Balance;
            known = true;
            continue;
        }
        if (line.isEmpty()) {
            lineStart = known ? range.Start : t;
            if (known)
                line.append({ToMs(range.Start), last.ToDouble()});
        }
        if (!known || reading.Balance != last) {
            if (known)
                line.append({ToMs(t), last.ToDouble()});
            line.append({ToMs(t), reading.Balance.ToDouble()});
        }
        last = reading.Balance;
        known = true;
        lastTime = t;
    }
    // The last balance holds until now (or to the range's end when the clock went back).
    if (known) {
        if (line.isEmpty()) {
            lineStart = range.Start;
            line.append({ToMs(range.Start), last.ToDouble()});
        }
        lineEnd = std::min(std::max(now, lastTime), range.End);
        if (ToMs(lineEnd) > line.back().x())
            line.append({ToMs(lineEnd), last.ToDouble()});
    }

    // Each stored payment on the line, at the balance in effect at its moment.
    FPaymentsShown.clear();
    TDataTable& payments = FDM.ADODSPayments;
    const int dateColumn = payments.FieldIndex("PaymentDate"), sumColumn = payments.FieldIndex("Sum");
    for (std::size_t row = 0; row < static_cast<std::size_t>(payments.RecordCount()); ++row) {
        if (line.isEmpty() || payments.IsNull(row, dateColumn))
            continue;
        const double t = payments.NumberAt(row, dateColumn);
        Currency at;
        if (t >= lineStart && t <= lineEnd && BalanceAt(FReadings, t, at))
            FPaymentsShown.push_back({t, Currency::FromRaw(payments.IntegerAt(row, sumColumn)), at});
    }
    std::stable_sort(FPaymentsShown.begin(), FPaymentsShown.end(),
                     [](const TPayment& a, const TPayment& b) { return a.Time < b.Time; });
    QList<QPointF> marks;
    marks.reserve(static_cast<qsizetype>(FPaymentsShown.size()));
    for (const TPayment& payment : FPaymentsShown)
        marks.append({ToMs(payment.Time), payment.Balance.ToDouble()});

    SeriesBalance->replace(line);
    SeriesBalance->setPointsVisible(line.size() == 1); // a lone reading would be a dot of the line's width
    SeriesPayments->replace(marks);
    if (!line.isEmpty()) {
        const auto [low, high] = std::minmax_element(line.begin(), line.end(),
                                                     [](const QPointF& a, const QPointF& b) { return a.y() < b.y(); });
        auto* value = qobject_cast<QValueAxis*>(ChartViewBalance->chart()->axes(Qt::Vertical).constFirst());
        FitValueAxis(value, low->y(), high->y(), false);
    }
}

void THistoryPage::ShowTraffic(const TRange& range) {
    const int days = static_cast<int>(range.End - range.Start);
    QList<qreal> perDay(days, 0.0);
    TDataTable& traffic = FDM.ADODSTrafficHistory;
    const int timeColumn = traffic.FieldIndex("DateTime"), countColumn = traffic.FieldIndex("Count");
    const std::size_t rows = static_cast<std::size_t>(traffic.RecordCount());
    bool any = false;
    for (std::size_t row = 0; row < rows; ++row) {
        if (traffic.IsNull(row, timeColumn) || traffic.IsNull(row, countColumn))
            continue;
        const int day = static_cast<int>(std::floor(traffic.NumberAt(row, timeColumn)) - range.Start);
        if (day < 0 || day >= days)
            continue;
        perDay[day] += traffic.NumberAt(row, countColumn);
        any = true;
    }
    TrafficFirstDay = TDateTime{range.Start};
    LabelTrafficEmpty->setText(rows == 0 ? QStringLiteral("История трафика пока пуста: она пополняется, пока программа "
                                                          "следит за трафиком")
                                         : QStringLiteral("За этот период трафик не записан"));
    LabelTrafficEmpty->setVisible(!any);
    ChartViewTraffic->setVisible(any);

    if (BarsTraffic->count() > 0)
        BarsTraffic->remove(0, BarsTraffic->count());
    BarsTraffic->append(perDay);
    QChart* chart = ChartViewTraffic->chart();
    auto* index = chart->findChild<QValueAxis*>("TrafficIndexAxis");
    index->setRange(-0.5, days - 0.5);
    auto* value = qobject_cast<QValueAxis*>(chart->axes(Qt::Vertical).constFirst());
    const double most = perDay.isEmpty() ? 0 : *std::max_element(perDay.begin(), perDay.end());
    FitValueAxis(value, 0, most, true);
}

QString THistoryPage::BalanceHoverText(TDateTime time, Currency balance) const {
    return Q(FormatDateTime("ddddd", time, FFormatSettings)) + QStringLiteral("\nБаланс: ") +
           Q(FormatCurrency(balance, FFormatSettings, 2));
}

QString THistoryPage::PaymentHoverText(TDateTime time, Currency sum) const {
    return Q(FormatDateTime("ddddd", time, FFormatSettings)) + QStringLiteral("\nПлатеж: ") +
           Q(FormatCurrency(sum, FFormatSettings, 2));
}

QString THistoryPage::TrafficHoverText(TDateTime day, double megabytes) const {
    return Q(FormatDateTime("ddddd", day, FFormatSettings)) + QStringLiteral("\nТрафик: ") +
           Q(FormatFloatFixed(megabytes, 1, FFormatSettings)) + QStringLiteral(" Мб");
}

} // namespace zentik
