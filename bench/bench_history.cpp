// SPDX-License-Identifier: GPL-3.0-or-later
// The history sub-tab with twenty years behind it, offscreen: a balance reading every hour (the balance moves at each),
// 100,000 payments and three traffic rows a day, in the store's own tables. Timed: "Всё время" chosen, from the
// page's refresh to both charts painted once (the page grabbed into an image). Target: 300 ms.
//
// Beside it, its floor: the same two Qt Charts views built with plain Qt code, fed as many line points, markers and
// bars as the page ended up drawing, and painted the same way. What lies between the two is the page's own work: the
// readings walked and sorted, the forecast, the payments and traffic gathered, the line made fit the plot.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QLineSeries>
#include <QScatterSeries>
#include <QVBoxLayout>
#include <QValueAxis>

#include <cstdint>
#include <memory>

#include "core/store/UnitDM.h"
#include "gui/charts/TQtHistoryCharts.h"
#include "gui/pages/PageFixture.h"
#include "gui/pages/THistoryPage.h"

namespace {

using namespace zentik;

constexpr std::int32_t kAccount = 1001;
constexpr int kYears = 20;
constexpr int kPayments = 100000;
constexpr int kAllTime = 2; // "Всё время" in the range box

// Twenty years up to now: every hour a charge of 44 to 50 units and the payments made in that hour, read at once.
struct THistory {
    TDateTime Start = EncodeDateTime(2026 - kYears, 3, 15);
    TDateTime Now = EncodeDateTime(2026, 3, 15, 18);
    std::unique_ptr<test::TPageParts> Parts =
        std::make_unique<test::TPageParts>(std::string(), TFormatSettings::Russian());
    THistory() {
        TDM& store = Parts->Store;
        const double hours = (Now.Value - Start.Value) * 24;
        const double paymentEvery = hours / kPayments; // in hours
        std::int64_t balance = 500;
        int payment = 0;
        for (int hour = 0; hour < static_cast<int>(hours); ++hour) {
            const double at = Start.Value + hour / 24.0;
            balance -= 44 + hour * 5 % 7;
            for (; payment < kPayments && payment * paymentEvery < hour + 1; ++payment) {
                // 40 to 124 units, one every hour and three quarters: about what the hours between them charge.
                const std::int64_t sum = 40 + payment * 37 % 85;
                balance += sum;
                store.ADODSPayments.Append();
                store.ADODSPayments.FieldByName("PaymentDate").SetAsDateTime(TDateTime{at + 5 / 1440.0});
                store.ADODSPayments.FieldByName("PaymentDateEnter").SetAsDateTime(TDateTime{at + 5 / 1440.0});
                store.ADODSPayments.FieldByName("Sum").SetAsCurrency(Currency::FromUnits(sum));
                store.ADODSPayments.Post();
            }
            TDataTable& history = store.ADODSBalanceHistory;
            history.Append();
            history.FieldByName("DateTime").SetAsDateTime(TDateTime{at + 10 / 1440.0});
            history.FieldByName("Account").SetAsInteger(kAccount);
            history.FieldByName("Balance").SetAsCurrency(Currency::FromUnits(balance));
            history.FieldByName("Credit").SetAsCurrency(Currency::FromUnits(0));
            history.FieldByName("UTCOffset").SetAsInteger(UtcOffsetMinutes(TDateTime{at})); // as a reading writes it
            history.Post();
            if (hour % 8 == 0) {
                TDataTable& traffic = store.ADODSTrafficHistory;
                traffic.Append();
                traffic.FieldByName("DateTime").SetAsDateTime(TDateTime{at});
                traffic.FieldByName("TrafficClass").SetAsString("Internet");
                traffic.FieldByName("Count").SetAsFloat(10 + hour % 97);
                traffic.FieldByName("UTCOffset").SetAsInteger(UtcOffsetMinutes(TDateTime{at}));
                traffic.Post();
            }
        }
    }
};

THistory& History() {
    static THistory history;
    return history;
}

// What the page drew at its last "Всё время", for the floor.
struct TDrawn {
    qsizetype Line = 0, Marks = 0, Bars = 0;
} Drawn;

void BM_AllTimeHistory(benchmark::State& state) {
    THistory& history = History();
    THistoryPage page(history.Parts->Context());
    page.Clock = [&history] { return history.Now; };
    page.resize(800, 480);
    page.show();
    page.TSHistoryShow(kAccount);
    for (auto _ : state) {
        state.PauseTiming();
        page.ComboBoxHistoryRange->setCurrentIndex(0);
        QCoreApplication::processEvents();
        page.grab();
        state.ResumeTiming();
        page.ComboBoxHistoryRange->setCurrentIndex(kAllTime);
        QCoreApplication::processEvents(); // the charts laid out anew, as before the window paints
        benchmark::DoNotOptimize(page.grab());
    }
    auto& charts = *static_cast<TQtHistoryCharts*>(page.Charts());
    Drawn = {charts.SeriesBalance->count(), charts.SeriesPayments->count(), charts.BarsTraffic->count()};
    state.counters["readings"] = history.Parts->Store.ADODSBalanceHistory.RecordCount();
    state.counters["payments"] = history.Parts->Store.ADODSPayments.RecordCount();
    state.counters["line points"] = static_cast<double>(Drawn.Line);
    state.counters["markers"] = static_cast<double>(Drawn.Marks);
    state.counters["bars"] = static_cast<double>(Drawn.Bars);
}
BENCHMARK(BM_AllTimeHistory)->Unit(benchmark::kMillisecond);

// The floor: two chart views as the page lays them out, fed as many points as the page drew, then painted.
void BM_AllTimeHistoryFloor(benchmark::State& state) {
    if (Drawn.Line == 0) {
        state.SkipWithError("runs after BM_AllTimeHistory, which counts what to draw");
        return;
    }
    QWidget page;
    auto* layout = new QVBoxLayout(&page);
    auto* balance = new QChart;
    auto* line = new QLineSeries;
    auto* marks = new QScatterSeries;
    marks->setMarkerSize(10);
    balance->addSeries(line);
    balance->addSeries(marks);
    auto* time = new QDateTimeAxis;
    auto* value = new QValueAxis;
    balance->addAxis(time, Qt::AlignBottom);
    balance->addAxis(value, Qt::AlignLeft);
    for (QAbstractSeries* series : {static_cast<QAbstractSeries*>(line), static_cast<QAbstractSeries*>(marks)}) {
        series->attachAxis(time);
        series->attachAxis(value);
    }
    auto* traffic = new QChart;
    auto* bars = new QBarSeries;
    auto* set = new QBarSet(QStringLiteral("Трафик"));
    bars->append(set);
    traffic->addSeries(bars);
    auto* index = new QValueAxis;
    auto* megabytes = new QValueAxis;
    traffic->addAxis(index, Qt::AlignBottom);
    traffic->addAxis(megabytes, Qt::AlignLeft);
    bars->attachAxis(index);
    bars->attachAxis(megabytes);
    for (QChart* chart : {balance, traffic}) {
        chart->legend()->hide();
        auto* view = new QChartView(chart);
        view->setRenderHint(QPainter::Antialiasing);
        layout->addWidget(view);
    }
    page.resize(800, 480);
    page.show();

    const qint64 start = QDateTime(QDate(2026 - kYears, 3, 15), QTime()).toMSecsSinceEpoch();
    const qint64 end = QDateTime(QDate(2026, 3, 16), QTime()).toMSecsSinceEpoch();
    QList<QPointF> linePoints, markPoints;
    QList<qreal> barValues;
    for (qsizetype i = 0; i < Drawn.Line; ++i)
        linePoints.append({static_cast<qreal>(start + (end - start) * i / Drawn.Line), static_cast<qreal>(i % 1000)});
    for (qsizetype i = 0; i < Drawn.Marks; ++i)
        markPoints.append({static_cast<qreal>(start + (end - start) * i / Drawn.Marks), static_cast<qreal>(i % 1000)});
    for (qsizetype i = 0; i < Drawn.Bars; ++i)
        barValues.append(static_cast<qreal>(100 + i % 50));
    time->setRange(QDateTime::fromMSecsSinceEpoch(start), QDateTime::fromMSecsSinceEpoch(end));
    value->setRange(0, 1000);
    index->setRange(-0.5, static_cast<qreal>(Drawn.Bars) - 0.5);
    megabytes->setRange(0, 200);

    for (auto _ : state) {
        state.PauseTiming();
        line->clear();
        marks->clear();
        set->remove(0, set->count());
        QCoreApplication::processEvents();
        page.grab();
        state.ResumeTiming();
        line->replace(linePoints);
        marks->replace(markPoints);
        set->append(barValues);
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(page.grab());
    }
    state.counters["line points"] = static_cast<double>(Drawn.Line);
    state.counters["markers"] = static_cast<double>(Drawn.Marks);
    state.counters["bars"] = static_cast<double>(Drawn.Bars);
}
BENCHMARK(BM_AllTimeHistoryFloor)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
