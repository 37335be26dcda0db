// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/pages/THistoryPage.h"

#include <QComboBox>
#include <QCursor>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <memory>

#include "core/base/Conversions.h"
#include "core/store/UnitDM.h"
#include "gui/charts/TQtHistoryCharts.h"
#include "gui/state/TAccountState.h"
#include "gui/widgets/QtText.h"

namespace zentik {

namespace {

enum TRangeKind { kLast30Days, kLast90Days, kAllTime };

constexpr int kMsPerDay = 86400000;

// The chart axes count milliseconds since the epoch; the store keeps local wall-clock days since 1899-12-30.
qreal ToMs(double time) {
    const double day = std::floor(time);
    const QDate date = QDate(1899, 12, 30).addDays(static_cast<qint64>(day));
    const int ms = std::clamp(static_cast<int>(std::lround((time - day) * kMsPerDay)), 0, kMsPerDay - 1);
    return static_cast<qreal>(QDateTime(date, QTime::fromMSecsSinceStartOfDay(ms)).toMSecsSinceEpoch());
}

// ToMs for the many times of a line, in time order. Each day's midnight costs a look-up of the zone (QDateTime's local
// time calls mktime, which reads the zone's file each time); the times of a day without a change of the clocks are
// its midnight plus their milliseconds.
class TLineMs {
public:
    qreal operator()(double time) {
        const double day = std::floor(time);
        if (day != FDay) {
            FMidnight = day == FDay + 1 ? FNextMidnight : ToMs(day);
            FNextMidnight = ToMs(day + 1);
            FDay = day;
        }
        if (FNextMidnight - FMidnight != kMsPerDay)
            return ToMs(time);
        return FMidnight + std::clamp(static_cast<int>(std::lround((time - day) * kMsPerDay)), 0, kMsPerDay - 1);
    }

private:
    double FDay = std::numeric_limits<double>::lowest();
    qreal FMidnight = 0, FNextMidnight = 0;
};

double FromMs(qint64 ms) {
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(ms);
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

QLabel* NewEmptyLabel(const char* name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->setMinimumHeight(60);
    return label;
}

} // namespace

THistoryPage::THistoryPage(const TPageContext& context, QWidget* parent)
    : TPage(context, parent), FDM(context.Store), FFormatSettings(context.FormatSettings) {
    setObjectName("TSHistory");
    NewCharts = [](QWidget* page, QString&) -> THistoryCharts* { return new TQtHistoryCharts(page); };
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

    FCharts = NewCharts ? NewCharts(this, FChartsError) : nullptr;
    if (FCharts) {
        FCharts->SetCurrency(Q(FFormatSettings.CurrencyString));
        ChartViewBalance = FCharts->BalanceView();
        ChartViewTraffic = FCharts->TrafficView();
    } else {
        // The forecast still shows; the charts' place says why they do not.
        LabelChartsUnavailable = NewEmptyLabel("LabelChartsUnavailable", this);
        LabelChartsUnavailable->setText(QStringLiteral("Графики недоступны: ") + FChartsError);
        page->addWidget(LabelChartsUnavailable, 1);
    }
    if (FCharts) {
        LabelBalanceEmpty = NewEmptyLabel("LabelBalanceEmpty", this);
        LabelBalanceEmpty->setText(
            QStringLiteral("История баланса пока пуста: она пополняется при каждом изменении баланса"));
        LabelTrafficEmpty = NewEmptyLabel("LabelTrafficEmpty", this);
        page->addWidget(ChartViewBalance, 1);
        page->addWidget(LabelBalanceEmpty);
        page->addWidget(ChartViewTraffic, 1);
        page->addWidget(LabelTrafficEmpty);
    }

    connect(ComboBoxHistoryRange, &QComboBox::currentIndexChanged, this, [this] { Refresh(); });
    if (FCharts) {
        FCharts->OnBalanceHovered = [this](qint64 ms, bool over) {
            const double time = FromMs(ms);
            Currency value;
            if (!over)
                QToolTip::hideText();
            else if (BalanceAt(FReadings, time, value))
                ShowTip(BalanceHoverText(TDateTime{time}, value));
        };
        FCharts->OnPaymentHovered = [this](int index, bool over) {
            if (!over)
                QToolTip::hideText();
            else if (index >= 0 && index < static_cast<int>(FMarks.size()))
                ShowTip(PaymentHoverText(FMarks[static_cast<std::size_t>(index)]));
        };
        FCharts->OnTrafficHovered = [this](int index, bool over) {
            if (!over)
                QToolTip::hideText();
            else if (index >= 0 && index < FTrafficPerBar.size())
                ShowTip(TrafficHoverText(FTrafficPeriod, TDateTime{FTrafficStarts[static_cast<std::size_t>(index)]},
                                         FTrafficPerBar[index]));
        };
    }
    // Children added to a page already on screen would otherwise wait for the event loop to appear, laid out late.
    // The empty-state labels stay hidden until the data asks for them, lest the page's minimum height (and the
    // window's) grow for a moment.
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        child->setVisible(child != LabelBalanceEmpty && child != LabelTrafficEmpty);
    FBuilt = true;
}

void THistoryPage::ShowTip(const QString& text) {
    QToolTip::showText(QCursor::pos(), text, this);
}

void THistoryPage::Shown() {
    const bool first = !FBuilt;
    TSHistoryShow(FContext.Account.BasicAccount());
    if (first && !FCharts)
        FContext.Log("ERROR The history charts could not be made: " + W(FChartsError));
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
    const int accountColumn = history.FieldIndex("Account");
    const std::size_t rows = static_cast<std::size_t>(history.RecordCount());
    std::int32_t account = FAccount;
    if (account == 0 && rows > 0)
        account = static_cast<std::int32_t>(history.IntegerAt(rows - 1, accountColumn));
    // The readings in the order they were taken, each at its moment in this time zone: the forecast's; the chart
    // draws them in time order.
    FTaken = BalancePoints(history, account);
    FReadings = FTaken;
    std::stable_sort(FReadings.begin(), FReadings.end(),
                     [](const TBalancePoint& a, const TBalancePoint& b) { return a.Time.Value < b.Time.Value; });

    const double now = Clock().Value;
    double earliest = now;
    if (!FReadings.empty())
        earliest = std::min(earliest, FReadings.front().Time.Value);
    TDataTable& traffic = FDM.ADODSTrafficHistory;
    const int trafficTime = traffic.FieldIndex("DateTime");
    const std::vector<TDateTime> trafficTimes = HistoryRowTimes(traffic);
    for (std::size_t row = 0; row < trafficTimes.size(); ++row)
        if (!traffic.IsNull(row, trafficTime))
            earliest = std::min(earliest, trafficTimes[row].Value);

    const TRange range = RangeFor(now, earliest);
    if (FCharts)
        FCharts->SetDays(static_cast<qint64>(ToMs(range.Start)), static_cast<qint64>(ToMs(range.End)),
                         DateAxisFormat(range));
    ShowBalance(range, now);
    ShowTraffic(range, trafficTimes);
    if (FCharts)
        FCharts->AlignPlotAreas(); // a chart that came or went changes what the other lines up with
}

void THistoryPage::ShowBalance(const TRange& range, double now) {
    const bool empty = FReadings.empty();
    LabelForecast->setText(empty ? QString() : Q(ForecastText(MakeForecast(FTaken, TDateTime{now}), FFormatSettings)));
    if (!FCharts)
        return;
    LabelBalanceEmpty->setVisible(empty);
    ChartViewBalance->setVisible(!empty);

    // The balance holds until the next reading, then steps: two points per change, one before and one after it.
    TLineMs toMs;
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
                line.append({toMs(range.Start), last.ToDouble()});
        }
        if (!known || reading.Balance != last) {
            if (known)
                line.append({toMs(t), last.ToDouble()});
            line.append({toMs(t), reading.Balance.ToDouble()});
        }
        last = reading.Balance;
        known = true;
        lastTime = t;
    }
    // The last balance holds until now (or to the range's end when the clock went back).
    if (known) {
        if (line.isEmpty()) {
            lineStart = range.Start;
            line.append({toMs(range.Start), last.ToDouble()});
        }
        lineEnd = std::min(std::max(now, lastTime), range.End);
        if (toMs(lineEnd) > line.back().x())
            line.append({toMs(lineEnd), last.ToDouble()});
    }

    // The stored payments along the line, one marker for each day's (or, over years, each week's), standing on the
    // line at its last payment, where the balance in effect then holds.
    std::vector<TDatedPayment> shown;
    TDataTable& payments = FDM.ADODSPayments;
    const int dateColumn = payments.FieldIndex("PaymentDate"), sumColumn = payments.FieldIndex("Sum");
    for (std::size_t row = 0; row < static_cast<std::size_t>(payments.RecordCount()); ++row) {
        if (line.isEmpty() || payments.IsNull(row, dateColumn))
            continue;
        const double t = payments.NumberAt(row, dateColumn);
        Currency at;
        if (t >= lineStart && t <= lineEnd && BalanceAt(FReadings, t, at))
            shown.push_back({t, Currency::FromRaw(payments.IntegerAt(row, sumColumn))});
    }
    std::stable_sort(shown.begin(), shown.end(),
                     [](const TDatedPayment& a, const TDatedPayment& b) { return a.Time < b.Time; });
    FMarks = GatherPayments(shown, PaymentPeriod(range.End - range.Start));
    QList<QPointF> marks;
    marks.reserve(static_cast<qsizetype>(FMarks.size()));
    for (const TPaymentMark& mark : FMarks) {
        Currency at;
        BalanceAt(FReadings, mark.Time, at); // a payment is shown only where there is one
        marks.append({toMs(mark.Time), at.ToDouble()});
    }

    FCharts->SetBalance(line, marks);
}

void THistoryPage::ShowTraffic(const TRange& range, const std::vector<TDateTime>& times) {
    if (!FCharts)
        return;
    FTrafficPeriod = TrafficPeriod(range.End - range.Start);
    FTrafficStarts = PeriodStarts(FTrafficPeriod, range.Start, range.End);
    QList<qreal>& perBar = FTrafficPerBar;
    perBar.fill(0.0, static_cast<qsizetype>(FTrafficStarts.size()));
    TDataTable& traffic = FDM.ADODSTrafficHistory;
    const int timeColumn = traffic.FieldIndex("DateTime"), countColumn = traffic.FieldIndex("Count");
    const std::size_t rows = static_cast<std::size_t>(traffic.RecordCount());
    bool any = false;
    for (std::size_t row = 0; row < rows; ++row) {
        if (traffic.IsNull(row, timeColumn) || traffic.IsNull(row, countColumn))
            continue;
        const double day = std::floor(times[row].Value);
        if (day < range.Start || day >= range.End)
            continue;
        const auto bar = std::upper_bound(FTrafficStarts.begin(), FTrafficStarts.end(), day) - 1;
        perBar[bar - FTrafficStarts.begin()] += traffic.NumberAt(row, countColumn);
        any = true;
    }
    TrafficFirstDay = TDateTime{FTrafficStarts.front()};
    LabelTrafficEmpty->setText(rows == 0 ? QStringLiteral("История трафика пока пуста: она пополняется, пока программа "
                                                          "следит за трафиком")
                                         : QStringLiteral("За этот период трафик не записан"));
    LabelTrafficEmpty->setVisible(!any);
    ChartViewTraffic->setVisible(any);

    // Months differ by up to three days; their bars stand on slots of an average month, off by a day or so at most.
    static constexpr double kDaysEach[] = {1, 7, 365.2425 / 12};
    static const QString kTitles[] = {QStringLiteral("Трафик по дням"), QStringLiteral("Трафик по неделям"),
                                      QStringLiteral("Трафик по месяцам")};
    const auto period = static_cast<std::size_t>(FTrafficPeriod);
    FCharts->SetTraffic(kTitles[period], perBar, FTrafficStarts.front() - range.Start, kDaysEach[period]);
}

QString THistoryPage::BalanceHoverText(TDateTime time, Currency balance) const {
    return Q(FormatDateTime("ddddd", time, FFormatSettings)) + QStringLiteral("\nБаланс: ") +
           Q(FormatCurrency(balance, FFormatSettings, 2));
}

// "15.01.2026", or "12.01.2026 – 18.01.2026" for days apart.
QString THistoryPage::DaysText(double first, double last) const {
    const QString from = Q(FormatDateTime("ddddd", TDateTime{first}, FFormatSettings));
    return std::floor(first) == std::floor(last)
               ? from
               : from + QStringLiteral(" – ") + Q(FormatDateTime("ddddd", TDateTime{last}, FFormatSettings));
}

QString THistoryPage::PaymentHoverText(const TPaymentMark& mark) const {
    // A lone payment says its own day, also when it is the only one of its week.
    if (mark.Count == 1)
        return DaysText(mark.Time, mark.Time) + QStringLiteral("\nПлатеж: ") +
               Q(FormatCurrency(mark.Sum, FFormatSettings, 2));
    return DaysText(mark.First, mark.Last) + QStringLiteral("\nПлатежи (") + QString::number(mark.Count) +
           QStringLiteral("): ") + Q(FormatCurrency(mark.Sum, FFormatSettings, 2));
}

QString THistoryPage::TrafficHoverText(TChartPeriod period, TDateTime first, double megabytes) const {
    QString when;
    switch (period) {
    case TChartPeriod::Day:
        when = DaysText(first.Value, first.Value);
        break;
    case TChartPeriod::Week:
        when = DaysText(first.Value, NextPeriodStart(period, first.Value) - 1);
        break;
    case TChartPeriod::Month: {
        // "Март 2026": the page speaks Russian whatever the desktop's locale.
        const TDateParts parts = DecodeDateTime(first);
        const QString month = QLocale(QLocale::Russian).standaloneMonthName(parts.Month);
        when = month.left(1).toUpper() + month.mid(1) + QLatin1Char(' ') + QString::number(parts.Year);
        break;
    }
    }
    return when + QStringLiteral("\nТрафик: ") + Q(FormatFloatFixed(megabytes, 1, FFormatSettings)) +
           QStringLiteral(" Мб");
}

} // namespace zentik
