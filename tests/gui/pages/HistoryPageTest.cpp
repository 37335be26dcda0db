// SPDX-License-Identifier: GPL-3.0-or-later
// The "История" sub-tab: the balance as a step line with the payments on it and the traffic per day, offscreen, over
// store files written into a temporary folder.
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QLabel>
#include <QLineSeries>
#include <QScatterSeries>
#include <QTest>
#include <QToolTip>
#include <QValueAxis>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>

#include "core/base/Conversions.h"
#include "core/base/Currency.h"
#include "core/store/UnitDM.h"
#include "gui/charts/TQtHistoryCharts.h"
#include "gui/pages/PageFixture.h"
#include "gui/pages/THistoryPage.h"
#include "support/TestSandbox.h"

using namespace zentik;
using namespace zentik::test;

namespace {

constexpr std::int32_t kAccount = 1001;
constexpr std::int32_t kOtherAccount = 2002;

// The fixture's "now": 18:00 on day D0. Days before it are D0-k.
const QDate kD0(2026, 3, 15);

QDateTime At(int dayOffset, int hour, int minute = 0, int second = 0) {
    return QDateTime(kD0.addDays(dayOffset), QTime(hour, minute, second));
}

TDateTime T(const QDateTime& at) {
    return EncodeDateTime(at.date().year(), at.date().month(), at.date().day(), at.time().hour(), at.time().minute(),
                          at.time().second());
}

qreal Ms(const QDateTime& at) {
    return static_cast<qreal>(at.toMSecsSinceEpoch());
}

Currency Units(std::int64_t units) {
    return Currency::FromUnits(units);
}

// The balance history of the fixture, in time order: 3000 on D0-119 at 10:00, 20 charged every night at 03:00 from
// D0-118 on, payments of 500 (D0-100) and 1000 (D0-10) read five minutes after they were made, a change of the credit
// alone on D0-5 and a reading of another account on D0-3.
struct TRow {
    QDateTime At;
    std::int32_t Account;
    Currency Balance;
    Currency Credit;
};

std::vector<TRow> FixtureBalance() {
    std::vector<TRow> rows;
    std::int64_t balance = 3000, credit = 0;
    rows.push_back({At(-119, 10), kAccount, Units(balance), Units(credit)});
    for (int k = 118; k >= 0; --k) {
        balance -= 20;
        rows.push_back({At(-k, 3), kAccount, Units(balance), Units(credit)});
        if (k == 100 || k == 10) {
            balance += k == 100 ? 500 : 1000;
            rows.push_back({At(-k, 12, 5), kAccount, Units(balance), Units(credit)});
        }
        if (k == 5) {
            credit = 300;
            rows.push_back({At(-k, 15), kAccount, Units(balance), Units(credit)});
        }
        if (k == 3)
            rows.push_back({At(-k, 9), kOtherAccount, Units(99999), Units(0)});
    }
    return rows;
}

// Three rows a day for 100 days, D0-99 to D0: 10.5 + 20.25 + (k mod 7) megabytes on D0-k, and 100 more on D0-40 at
// midnight, which belongs to that day.
double FixtureTrafficOf(int k) {
    if (k < 0 || k > 99)
        return 0;
    return 10.5 + 20.25 + k % 7 + (k == 40 ? 100 : 0);
}

class TStore {
public:
    TStore() { std::filesystem::create_directories(FBox.File("DB")); }

    void Balance(const std::vector<TRow>& rows) {
        TDataTable table(TDM::BalanceHistoryFields());
        table.CreateDataSet();
        for (const TRow& row : rows) {
            table.Append();
            table.FieldByName("DateTime").SetAsDateTime(T(row.At));
            table.FieldByName("Account").SetAsInteger(row.Account);
            table.FieldByName("Balance").SetAsCurrency(row.Balance);
            table.FieldByName("Credit").SetAsCurrency(row.Credit);
            table.Post();
        }
        table.SaveToFile(FBox.File("DB/balance.xml"));
    }
    void Payments(const std::vector<std::pair<QDateTime, Currency>>& payments) {
        TDataTable table(TDM::PaymentsFields());
        table.CreateDataSet();
        for (const auto& [at, sum] : payments) {
            table.Append();
            table.FieldByName("PaymentDate").SetAsDateTime(T(at));
            table.FieldByName("PaymentDateEnter").SetAsDateTime(T(at));
            table.FieldByName("Sum").SetAsCurrency(sum);
            table.Post();
        }
        table.SaveToFile(FBox.File("DB/payments.xml"));
    }
    void Traffic(const std::vector<std::pair<QDateTime, double>>& rows) {
        TDataTable table(TDM::TrafficHistoryFields());
        table.CreateDataSet();
        for (const auto& [at, count] : rows) {
            table.Append();
            table.FieldByName("DateTime").SetAsDateTime(T(at));
            table.FieldByName("TrafficClass").SetAsString("Internet");
            table.FieldByName("Count").SetAsFloat(count);
            table.Post();
        }
        table.SaveToFile(FBox.File("DB/traffichistory.xml"));
    }
    void Fixture() {
        Balance(FixtureBalance());
        // One before the history began (no line to put it on), the two the balance shows.
        Payments({{At(-200, 11), Units(700)}, {At(-100, 12), Units(500)}, {At(-10, 12), Units(1000)}});
        std::vector<std::pair<QDateTime, double>> traffic;
        for (int k = 99; k >= 0; --k) {
            if (k == 40)
                traffic.push_back({At(-k, 0), 100});
            traffic.push_back({At(-k, 1), 10.5});
            traffic.push_back({At(-k, 9), 20.25});
            traffic.push_back({At(-k, 23, 30), static_cast<double>(k % 7)});
        }
        Traffic(traffic);
    }

    // The store as the program opens it, among what a page works with; in Russian formats unless told.
    std::unique_ptr<TPageParts> Open(const TFormatSettings& formatSettings = TFormatSettings::Russian()) {
        auto parts = std::make_unique<TPageParts>(FBox.Path().string(), formatSettings);
        parts->Store.DataModuleCreate();
        return parts;
    }

private:
    TSandbox FBox;
};

enum TRangeIndex { k30Days, k90Days, kAll };

// Twenty years up to the fixture's now, as a store fills in that time: a charge every four hours, a payment on two days
// of three and a second one every fifth day, each read five minutes after it was made, a little traffic every day, and
// two readings far off the rest, each undone half an hour later: one far above on a day the clocks go back in central
// Europe, one far below on a day they go forward.
struct TLongFixture {
    std::vector<TRow> Rows;
    std::vector<std::pair<QDateTime, Currency>> Payments;
    std::vector<std::pair<QDateTime, double>> Traffic;
    QPointF High, Low; // the two off readings, as the chart has them
};

TLongFixture LongFixture() {
    TLongFixture f;
    const QDate highDay(2019, 10, 27), lowDay(2014, 3, 30);
    std::int64_t balance = 5000;
    int n = 0;
    for (QDate day = kD0.addYears(-20); day <= kD0; day = day.addDays(1), ++n) {
        const auto read = [&](int hour, int minute) {
            f.Rows.push_back({QDateTime(day, QTime(hour, minute)), kAccount, Units(balance), Units(0)});
        };
        const auto charge = [&](int hour) {
            balance -= 10 + (n * 7 + hour) % 13;
            read(hour, 0);
        };
        const auto pay = [&](int hour, int minute) {
            const std::int64_t sum = 60 + static_cast<std::int64_t>(f.Payments.size() * 37 % 100);
            f.Payments.push_back({QDateTime(day, QTime(hour, minute)), Units(sum)});
            balance += sum;
            read(hour, minute + 5);
        };
        for (int hour : {0, 4, 8})
            charge(hour);
        if (n % 3 != 1)
            pay(9, 30);
        if (day == highDay || day == lowDay) {
            std::int64_t off = balance + (day == highDay ? 50000 : -30000);
            std::swap(balance, off);
            read(11, 0);
            (day == highDay ? f.High : f.Low) = QPointF(Ms(QDateTime(day, QTime(11, 0))), static_cast<qreal>(balance));
            std::swap(balance, off);
            read(11, 30);
        }
        charge(12);
        if (n % 5 == 0)
            pay(14, 10);
        charge(16);
        if (day < kD0)
            charge(20);
        f.Traffic.push_back({QDateTime(day, QTime(12, 0)), 5 + n % 11});
    }
    return f;
}

} // namespace

class HistoryPageTest : public QObject {
    Q_OBJECT

    std::unique_ptr<THistoryPage> NewPage(TPageParts& parts) {
        auto page = std::make_unique<THistoryPage>(parts.Context());
        page->Clock = [] { return T(At(0, 18)); };
        page->NewCharts = [](QWidget* p, QString&) { return new TQtHistoryCharts(p); };
        page->resize(560, 390); // the sub-tab's room in the main window at its first size
        return page;
    }

    // The charts the page made, as drawn with Qt Charts.
    static TQtHistoryCharts& C(const std::unique_ptr<THistoryPage>& page) {
        return *static_cast<TQtHistoryCharts*>(page->Charts());
    }

    // How many of `line`'s points fall in each pixel column of the balance plot as it is now.
    static std::map<int, int> PointsPerColumn(const std::unique_ptr<THistoryPage>& page, const QList<QPointF>& line) {
        QChartView* view = C(page).ChartViewBalance;
        const int columns = static_cast<int>(std::ceil(view->chart()->plotArea().width() * view->devicePixelRatioF()));
        const auto* dates = qobject_cast<QDateTimeAxis*>(view->chart()->axes(Qt::Horizontal).constFirst());
        const double left = static_cast<double>(dates->min().toMSecsSinceEpoch());
        const double right = static_cast<double>(dates->max().toMSecsSinceEpoch());
        std::map<int, int> counts;
        for (const QPointF& point : line)
            ++counts[std::clamp(static_cast<int>(std::floor((point.x() - left) / ((right - left) / columns))), 0,
                                columns - 1)];
        return counts;
    }

    // The line runs only horizontally and vertically, left to right.
    static bool IsStepLine(const QList<QPointF>& points) {
        for (qsizetype i = 1; i < points.size(); ++i) {
            const QPointF a = points[i - 1], b = points[i];
            if (b.x() < a.x() || (a.x() != b.x() && a.y() != b.y()))
                return false;
        }
        return true;
    }

private slots:
    void chartsAreBuiltAtTheFirstShowOnly() {
        TStore store;
        store.Fixture();
        const auto parts = store.Open();
        const auto page = NewPage(*parts);
        QVERIFY(!page->ChartsBuilt());
        QVERIFY(page->findChildren<QChartView*>().isEmpty());
        QVERIFY(page->findChild<QComboBox*>("ComboBoxHistoryRange") == nullptr);

        page->TSHistoryShow(kAccount);
        QVERIFY(page->ChartsBuilt());
        QCOMPARE(page->findChildren<QChartView*>().size(), 2);
        QWidget* const balanceView = page->ChartViewBalance;
        page->TSHistoryShow(kAccount);
        QCOMPARE(page->findChildren<QChartView*>().size(), 2); // built once
        QCOMPARE(page->ChartViewBalance, balanceView);
        auto* combo = page->findChild<QComboBox*>("ComboBoxHistoryRange");
        QVERIFY(combo != nullptr);
        QCOMPARE(combo->count(), 3);
        QCOMPARE(combo->currentText(), QString("30 дней"));
        QCOMPARE(combo->itemText(1), QString("90 дней"));
        QCOMPARE(combo->itemText(2), QString("Всё время"));
        QVERIFY(C(page).ChartViewBalance->renderHints().testFlag(QPainter::Antialiasing));
        QCOMPARE(C(page).ChartViewBalance->chart()->title(), QString("Баланс основного лицевого счета"));
        QCOMPARE(C(page).ChartViewTraffic->chart()->title(), QString("Трафик по дням"));
    }

    // The page's own charts are drawn with Qt Charts; charts that cannot be made leave the page in place, and it
    // says why where they would be. The forecast, which needs no chart, shows all the same.
    void chartsThatCannotBeMadeAreSaidInTheirPlace_data() {
        QTest::addColumn<bool>("fail");
        QTest::newRow("the page's own") << false;
        QTest::newRow("none made") << true;
    }
    void chartsThatCannotBeMadeAreSaidInTheirPlace() {
        QFETCH(bool, fail);
        TStore store;
        store.Fixture();
        const auto parts = store.Open();
        const auto page = std::make_unique<THistoryPage>(parts->Context()); // its own charts
        page->Clock = [] { return T(At(0, 18)); };
        if (fail)
            page->NewCharts = [](QWidget*, QString& error) -> THistoryCharts* {
                error = "no graphics here";
                return nullptr;
            };
        QVERIFY(!page->ChartsBuilt());
        page->show();
        page->Shown(); // as its tab comes up: no summary read yet, so the account of the last reading
        QVERIFY(page->ChartsBuilt());
        QVERIFY(!page->LabelForecast->text().isEmpty());
        const std::string logged = "ERROR The history charts could not be made: no graphics here";
        QCOMPARE(parts->WasLogged(logged), fail);
        page->Shown();
        QCOMPARE(std::count(parts->Logged.begin(), parts->Logged.end(), logged), fail ? 1 : 0); // said once
        if (!fail) {
            QVERIFY(page->Charts() != nullptr);
            QVERIFY(page->LabelChartsUnavailable == nullptr);
            QVERIFY(page->ChartViewBalance->isVisible() && page->ChartViewTraffic->isVisible());
            QCOMPARE(page->findChildren<QChartView*>().size(), 2);
            return;
        }
        QVERIFY(page->Charts() == nullptr);
        QVERIFY(page->ChartViewBalance == nullptr && page->ChartViewTraffic == nullptr);
        QVERIFY(page->LabelChartsUnavailable->isVisible());
        QCOMPARE(page->LabelChartsUnavailable->text(), QStringLiteral("Графики недоступны: no graphics here"));
        page->ComboBoxHistoryRange->setCurrentIndex(kAll); // a range without charts changes nothing else
        QVERIFY(!page->LabelForecast->text().isEmpty());
    }

    // Per range: the step line from the range's start (or the first reading) to now, the payments on it, the bars:
    // a day each up to 90 days, a week each beyond.
    void eachRangeShowsItsPart_data() {
        QTest::addColumn<int>("range");
        QTest::addColumn<int>("points");       // 2 per change, the start and now
        QTest::addColumn<QDateTime>("start");  // where the line begins
        QTest::addColumn<qreal>("startValue"); // the balance held there
        QTest::addColumn<QList<QPointF>>("payments");
        QTest::addColumn<int>("firstDay"); // of the date axes, from D0
        QTest::addColumn<int>("firstBarDay");
        QTest::addColumn<int>("daysEach"); // of a bar
        QTest::addColumn<int>("bars");
        QTest::addColumn<QString>("title");
        QTest::addColumn<double>("trafficTotal");

        double total30 = 0, total90 = 0, totalAll = 0;
        for (int k = 0; k < 120; ++k) {
            totalAll += FixtureTrafficOf(k);
            total90 += k < 90 ? FixtureTrafficOf(k) : 0;
            total30 += k < 30 ? FixtureTrafficOf(k) : 0;
        }
        const QPointF late(Ms(At(-10, 12)), 3000 - 109 * 20 + 500);
        const QPointF early(Ms(At(-100, 12)), 3000 - 19 * 20);
        // 30 days: 30 charges and a payment after the start, the balance of D0-30 held from midnight of D0-29.
        const QString days("Трафик по дням");
        QTest::newRow("30 days") << int(k30Days) << 1 + 2 * 31 + 1 << At(-29, 0) << qreal(3000 - 89 * 20 + 500)
                                 << QList<QPointF>{late} << -29 << -29 << 1 << 30 << days << total30;
        QTest::newRow("90 days") << int(k90Days) << 1 + 2 * 91 + 1 << At(-89, 0) << qreal(3000 - 29 * 20 + 500)
                                 << QList<QPointF>{late} << -89 << -89 << 1 << 90 << days << total90;
        // All: from the first reading itself, 119 charges and two payments after it; the payment made before the
        // history began has no line to stand on. The 120 days run from a Sunday to a Sunday: 18 weeks from the Monday
        // before.
        QTest::newRow("all") << int(kAll) << 1 + 2 * 121 + 1 << At(-119, 10) << qreal(3000)
                             << QList<QPointF>{early, late} << -119 << -125 << 7 << 18 << QString("Трафик по неделям")
                             << totalAll;
    }
    void eachRangeShowsItsPart() {
        QFETCH(int, range);
        QFETCH(int, points);
        QFETCH(QDateTime, start);
        QFETCH(qreal, startValue);
        QFETCH(QList<QPointF>, payments);
        QFETCH(int, firstDay);
        QFETCH(int, firstBarDay);
        QFETCH(int, daysEach);
        QFETCH(int, bars);
        QFETCH(QString, title);
        QFETCH(double, trafficTotal);
        TStore store;
        store.Fixture();
        const auto parts = store.Open();
        const auto page = NewPage(*parts);
        page->TSHistoryShow(kAccount);
        page->ComboBoxHistoryRange->setCurrentIndex(range);

        const QList<QPointF> line = C(page).SeriesBalance->points();
        QCOMPARE(line.size(), points);
        QVERIFY(IsStepLine(line));
        QCOMPARE(line.front(), QPointF(Ms(start), startValue));
        QCOMPARE(line.back(), QPointF(Ms(At(0, 18)), 3000 - 119 * 20 + 1500));
        // The D0-10 payment: 1320 held until 12:05, then 2320.
        const qsizetype step = line.indexOf(QPointF(Ms(At(-10, 12, 5)), 1320));
        QVERIFY(step >= 0);
        QCOMPARE(line[step + 1], QPointF(Ms(At(-10, 12, 5)), 2320));
        for (const QPointF& p : line)
            QVERIFY2(p.y() < 5000, "another account's reading on the line");
        QCOMPARE(C(page).SeriesPayments->points(), payments);

        QCOMPARE(C(page).ChartViewTraffic->chart()->title(), title);
        QCOMPARE(C(page).BarsTraffic->count(), bars);
        QCOMPARE(page->TrafficFirstDay, T(At(firstBarDay, 0)));
        double sum = 0;
        for (int i = 0; i < bars; ++i) {
            double expected = 0;
            for (int day = firstBarDay + i * daysEach; day < firstBarDay + (i + 1) * daysEach; ++day)
                expected += day >= firstDay ? FixtureTrafficOf(-day) : 0;
            QCOMPARE(C(page).BarsTraffic->at(i), expected);
            sum += C(page).BarsTraffic->at(i);
        }
        QCOMPARE(sum, trafficTotal);
        // Each bar stands over the middle of its days on the date axis, the partial first week's too.
        const auto* index = C(page).ChartViewTraffic->chart()->findChild<QValueAxis*>("TrafficIndexAxis");
        for (int i : {0, bars - 1}) {
            const double middle = firstBarDay + (i + 0.5) * daysEach;
            QVERIFY(std::abs((i - index->min()) / (index->max() - index->min()) -
                             (middle - firstDay) / (1 - firstDay)) < 1e-9);
        }

        // Both date axes span the same days, midnight to midnight.
        for (QChartView* view : {C(page).ChartViewBalance, C(page).ChartViewTraffic}) {
            QDateTimeAxis* axis = nullptr;
            for (QAbstractAxis* a : view->chart()->axes(Qt::Horizontal))
                if (auto* dates = qobject_cast<QDateTimeAxis*>(a))
                    axis = dates;
            QVERIFY(axis != nullptr);
            QCOMPARE(axis->min(), At(firstDay, 0));
            QCOMPARE(axis->max(), At(1, 0));
        }
    }

    void switchingTheRangeAndShowingAgainFollowTheStore() {
        TStore store;
        store.Fixture();
        const auto parts = store.Open();
        const auto page = NewPage(*parts);
        parts->Store.ADODSPayments.MoveTo(2);
        page->TSHistoryShow(0); // the account not known yet: that of the last row
        QCOMPARE(C(page).SeriesBalance->count(), 64);
        QCOMPARE(parts->Store.ADODSPayments.RecNo(), 2); // the reports page's grid stays where it was
        page->ComboBoxHistoryRange->setCurrentIndex(kAll);
        QCOMPARE(C(page).SeriesBalance->count(), 244);
        QCOMPARE(C(page).BarsTraffic->count(), 18); // weeks
        page->ComboBoxHistoryRange->setCurrentIndex(k30Days);
        QCOMPARE(C(page).SeriesBalance->count(), 64);
        QCOMPARE(C(page).BarsTraffic->count(), 30);

        // A reading taken while the program runs shows at the next show.
        TDataTable& history = parts->Store.ADODSBalanceHistory;
        history.Append();
        history.FieldByName("DateTime").SetAsDateTime(T(At(0, 17)));
        history.FieldByName("Account").SetAsInteger(kAccount);
        history.FieldByName("Balance").SetAsCurrency(Units(2000));
        history.Post();
        page->TSHistoryShow(kAccount);
        const QList<QPointF> line = C(page).SeriesBalance->points();
        QCOMPARE(line.size(), 66);
        QCOMPARE(line[63], QPointF(Ms(At(0, 17)), 2120));
        QCOMPARE(line[64], QPointF(Ms(At(0, 17)), 2000));
        QCOMPARE(line.back(), QPointF(Ms(At(0, 18)), 2000));

        // Another account with a single reading: a flat line from it to now.
        page->TSHistoryShow(kOtherAccount);
        QCOMPARE(C(page).SeriesBalance->points(), (QList<QPointF>{{Ms(At(-3, 9)), 99999}, {Ms(At(0, 18)), 99999}}));
        QVERIFY(C(page).SeriesPayments->points().isEmpty()); // the D0-10 payment came before its first reading
    }

    void anEmptyHistorySaysSo() {
        TStore store;
        const auto parts = store.Open();
        const auto page = NewPage(*parts);
        page->TSHistoryShow(kAccount);
        QVERIFY(page->LabelBalanceEmpty->isVisibleTo(page.get()));
        QVERIFY(!page->ChartViewBalance->isVisibleTo(page.get()));
        QVERIFY(page->LabelBalanceEmpty->text().startsWith("История баланса пока пуста"));
        QVERIFY(page->LabelTrafficEmpty->isVisibleTo(page.get()));
        QVERIFY(!page->ChartViewTraffic->isVisibleTo(page.get()));
        QVERIFY(page->LabelTrafficEmpty->text().startsWith("История трафика пока пуста"));

        // Traffic only long ago: the last 30 days have none, all of it has.
        store.Traffic({{At(-60, 12), 42}});
        const auto older = store.Open();
        const auto again = NewPage(*older);
        again->TSHistoryShow(kAccount);
        QVERIFY(again->LabelTrafficEmpty->isVisibleTo(again.get()));
        QCOMPARE(again->LabelTrafficEmpty->text(), QString("За этот период трафик не записан"));
        again->ComboBoxHistoryRange->setCurrentIndex(kAll);
        QVERIFY(!again->LabelTrafficEmpty->isVisibleTo(again.get()));
        QVERIFY(again->ChartViewTraffic->isVisibleTo(again.get()));
        QCOMPARE(C(again).BarsTraffic->count(), 61);
        QCOMPARE(C(again).BarsTraffic->at(0), 42.0);
        QVERIFY(again->LabelBalanceEmpty->isVisibleTo(again.get())); // still no balance
    }

    // The first run has one reading, taken now: a visible point rather than a line of no length.
    void aFirstReadingShowsAsAPoint() {
        TStore store;
        store.Balance({{At(0, 18), kAccount, Currency::FromRaw(12345600), Units(0)}});
        const auto parts = store.Open();
        const auto page = NewPage(*parts);
        page->TSHistoryShow(kAccount);
        QCOMPARE(C(page).SeriesBalance->points(), QList<QPointF>{QPointF(Ms(At(0, 18)), 1234.56)});
        QVERIFY(C(page).SeriesBalance->pointsVisible());
        QVERIFY(page->ChartViewBalance->isVisibleTo(page.get()));
        auto* value = qobject_cast<QValueAxis*>(C(page).ChartViewBalance->chart()->axes(Qt::Vertical).constFirst());
        QVERIFY(value->min() < 1234.56 && value->max() > 1234.56);
        page->ComboBoxHistoryRange->setCurrentIndex(kAll);
        QCOMPARE(C(page).BarsTraffic->count(), 1); // today alone
    }

    // A marker of one payment says its day, also when it is alone in its week; one of several says how many and their
    // sum, over their day or week. A bar says its day, week or month.
    void hoverTextsAndDateAxesFollowTheLocale_data() {
        QTest::addColumn<bool>("russian");
        QTest::addColumn<QString>("balance");
        QTest::addColumn<QString>("negative");
        QTest::addColumn<QString>("payment");
        QTest::addColumn<QString>("dayPayments");
        QTest::addColumn<QString>("weekPayments");
        QTest::addColumn<QString>("traffic");
        QTest::addColumn<QString>("weekTraffic");
        QTest::addColumn<QString>("monthTraffic");
        QTest::addColumn<QString>("axis");
        QTest::newRow("ru") << true << QString("15.01.2026\nБаланс: 1\u00A0234,56 р.")
                            << QString("03.02.2026\nБаланс: -50,00 р.") << QString("15.01.2026\nПлатеж: 500,00 р.")
                            << QString("15.01.2026\nПлатежи (3): 4\u00A0500,00 р.")
                            << QString("12.01.2026 – 18.01.2026\nПлатежи (2): 1\u00A0500,50 р.")
                            << QString("03.02.2026\nТрафик: 1234,5 Мб")
                            << QString("02.02.2026 – 08.02.2026\nТрафик: 1234,5 Мб")
                            << QString("Февраль 2026\nТрафик: 1234,5 Мб") << QString("dd.MM");
        QTest::newRow("en") << false << QString("1/15/2026\nБаланс: $1,234.56") << QString("2/3/2026\nБаланс: -$50.00")
                            << QString("1/15/2026\nПлатеж: $500.00") << QString("1/15/2026\nПлатежи (3): $4,500.00")
                            << QString("1/12/2026 – 1/18/2026\nПлатежи (2): $1,500.50")
                            << QString("2/3/2026\nТрафик: 1234.5 Мб")
                            << QString("2/2/2026 – 2/8/2026\nТрафик: 1234.5 Мб")
                            << QString("Февраль 2026\nТрафик: 1234.5 Мб") << QString("MM/dd");
    }
    void hoverTextsAndDateAxesFollowTheLocale() {
        QFETCH(bool, russian);
        TStore store;
        store.Fixture();
        const auto parts = store.Open(russian ? TFormatSettings::Russian() : TFormatSettings::English());
        const auto page = NewPage(*parts);
        const TDateTime jan15 = EncodeDateTime(2026, 1, 15, 13, 45);
        QTEST(page->BalanceHoverText(jan15, Currency::FromRaw(12345600)), "balance");
        QTEST(page->BalanceHoverText(EncodeDateTime(2026, 2, 3, 0, 10), Units(-50)), "negative");
        const double jan15Day = EncodeDateTime(2026, 1, 15).Value, monday = EncodeDateTime(2026, 1, 12).Value;
        QTEST(page->PaymentHoverText({jan15Day, jan15Day, jan15.Value, Units(500), 1}), "payment");
        QTEST(page->PaymentHoverText({monday, monday + 6, jan15.Value, Units(500), 1}), "payment");
        QTEST(page->PaymentHoverText({jan15Day, jan15Day, jan15.Value, Units(4500), 3}), "dayPayments");
        QTEST(page->PaymentHoverText({monday, monday + 6, jan15.Value, Currency::FromRaw(15005000), 2}),
              "weekPayments");
        QTEST(page->TrafficHoverText(TChartPeriod::Day, EncodeDateTime(2026, 2, 3), 1234.5), "traffic");
        QTEST(page->TrafficHoverText(TChartPeriod::Week, EncodeDateTime(2026, 2, 2), 1234.5), "weekTraffic");
        QTEST(page->TrafficHoverText(TChartPeriod::Month, EncodeDateTime(2026, 2, 1), 1234.5), "monthTraffic");

        page->TSHistoryShow(kAccount);
        const QString title = russian ? QString("Баланс, р.") : QString("Баланс, $");
        for (QAbstractAxis* a : C(page).ChartViewBalance->chart()->axes()) {
            if (auto* dates = qobject_cast<QDateTimeAxis*>(a))
                QTEST(dates->format(), "axis");
            else
                QCOMPARE(a->titleText(), title);
        }
        QCOMPARE(C(page).ChartViewTraffic->chart()->axes(Qt::Vertical).constFirst()->titleText(),
                 QString("Трафик, Мб"));
    }

    // What the series say they are hovered over, told back in days and money.
    void hoveringShowsTheDayAndValue() {
        TStore store;
        store.Fixture();
        const auto parts = store.Open();
        const auto page = NewPage(*parts);
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
        page->TSHistoryShow(kAccount);
        page->ComboBoxHistoryRange->setCurrentIndex(kAll);

        // Between two readings the line holds the earlier one: 69 charges and the first payment by D0-50.
        emit C(page).SeriesBalance->hovered(QPointF(Ms(At(-50, 15)), 2000), true);
        QCOMPARE(QToolTip::text(), QString("24.01.2026\nБаланс: 2\u00A0120,00 р."));
        emit C(page).SeriesPayments->hovered(QPointF(Ms(At(-100, 12)), 2620), true);
        QCOMPARE(QToolTip::text(), QString("05.12.2025\nПлатеж: 500,00 р."));
        // The week of D0-40, Monday D0-41 to Sunday D0-35: the 13th bar of weeks from the Monday D0-125.
        double week = 0;
        for (int k = 41; k >= 35; --k)
            week += FixtureTrafficOf(k);
        emit C(page).BarsTraffic->hovered(true, 12);
        QCOMPARE(QToolTip::text(), page->TrafficHoverText(TChartPeriod::Week, T(At(-41, 0)), week));
        QVERIFY(QToolTip::text().startsWith("02.02.2026 – 08.02.2026\nТрафик: "));
        page->ComboBoxHistoryRange->setCurrentIndex(k90Days); // a bar a day
        emit C(page).BarsTraffic->hovered(true, 89 - 40);
        QCOMPARE(QToolTip::text(), page->TrafficHoverText(TChartPeriod::Day, T(At(-40, 0)), 135.75));
        emit C(page).BarsTraffic->hovered(false, 89 - 40);
        QTRY_VERIFY(!QToolTip::isVisible());
    }

    // Twenty years draw no more than the plot can show, whatever its width: at most four points in each pixel column,
    // the first and last reading and every height the balance reached among them; a marker for each week with
    // payments, standing on the line and telling their sum; a bar for each month. With summer time, days of 23 and 25
    // hours among them.
    void aLongHistoryShowsWhatTheScreenCan_data() {
        QTest::addColumn<QString>("zone");
        QTest::newRow("here") << QString();
        QTest::newRow("summer time") << QString("CET-1CEST,M3.5.0,M10.5.0/3");
    }
    void aLongHistoryShowsWhatTheScreenCan() {
        QFETCH(QString, zone);
        std::optional<TScopedZone> scoped;
        if (!zone.isEmpty())
            scoped.emplace(zone.toLatin1().constData());
        const TLongFixture f = LongFixture();
        TStore store;
        store.Balance(f.Rows);
        store.Payments(f.Payments);
        store.Traffic(f.Traffic);
        const auto parts = store.Open();
        const auto page = NewPage(*parts);
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
        page->TSHistoryShow(kAccount);
        page->ComboBoxHistoryRange->setCurrentIndex(kAll);
        QCoreApplication::processEvents();

        const auto checkLine = [&](const QList<QPointF>& line) {
            for (const auto& [column, count] : PointsPerColumn(page, line))
                QVERIFY2(count <= 4, qPrintable(QString("%1 points in column %2").arg(count).arg(column)));
            QCOMPARE(line.front(), QPointF(Ms(f.Rows.front().At), 5000 - 10));
            QCOMPARE(line.back(), QPointF(Ms(At(0, 18)), f.Rows.back().Balance.ToDouble()));
            QVERIFY(line.contains(f.High));
            QVERIFY(line.contains(f.Low));
            const auto [low, high] = std::minmax_element(
                line.begin(), line.end(), [](const QPointF& a, const QPointF& b) { return a.y() < b.y(); });
            QCOMPARE(low->y(), f.Low.y());
            QCOMPARE(high->y(), f.High.y());
        };
        const QList<QPointF> narrow = C(page).SeriesBalance->points();
        checkLine(narrow);
        if (QTest::currentTestFailed())
            return;

        // The weeks with payments, Monday to Sunday: their sum, how many, the last one's moment.
        struct TWeek {
            Currency Sum;
            int Count = 0;
            QDateTime Last;
        };
        std::map<QDate, TWeek> weeks;
        for (const auto& [at, sum] : f.Payments) {
            TWeek& week = weeks[at.date().addDays(1 - at.date().dayOfWeek())];
            week.Sum = week.Sum + sum;
            ++week.Count;
            week.Last = at;
        }
        const QList<QPointF> marks = C(page).SeriesPayments->points();
        QCOMPARE(marks.size(), static_cast<qsizetype>(weeks.size()));
        auto week = weeks.begin();
        for (const QPointF& mark : marks) {
            // On the line: the balance in effect as the week's last payment was made, read five minutes later.
            const auto after = std::upper_bound(f.Rows.begin(), f.Rows.end(), week->second.Last,
                                                [](const QDateTime& at, const TRow& row) { return at < row.At; });
            QCOMPARE(mark, QPointF(Ms(week->second.Last), std::prev(after)->Balance.ToDouble()));
            ++week;
        }
        for (const qsizetype index : {qsizetype(0), marks.size() / 2, marks.size() - 1}) {
            const auto& [monday, paid] = *std::next(weeks.begin(), index);
            emit C(page).SeriesPayments->hovered(marks[index], true);
            QCOMPARE(QToolTip::text(), monday.toString("dd.MM.yyyy") + " – " +
                                           monday.addDays(6).toString("dd.MM.yyyy") +
                                           QString("\nПлатежи (%1): ").arg(paid.Count) +
                                           Q(FormatCurrency(paid.Sum, TFormatSettings::Russian(), 2)));
        }

        // A bar a month, from the first month's to this one's.
        std::map<QDate, double> months;
        for (const auto& [at, megabytes] : f.Traffic)
            months[QDate(at.date().year(), at.date().month(), 1)] += megabytes;
        QCOMPARE(C(page).ChartViewTraffic->chart()->title(), QString("Трафик по месяцам"));
        QCOMPARE(C(page).BarsTraffic->count(), static_cast<int>(months.size()));
        int bar = 0;
        for (const auto& [month, megabytes] : months)
            QCOMPARE(C(page).BarsTraffic->at(bar++), megabytes);
        emit C(page).BarsTraffic->hovered(true, bar - 1);
        QCOMPARE(QToolTip::text(),
                 "Март 2026\nТрафик: " + Q(FormatFloatFixed(months.rbegin()->second, 1, TFormatSettings::Russian())) +
                     " Мб");

        // The line follows the plot's width: thinned again to fewer columns, then to more.
        const qreal width = C(page).ChartViewBalance->chart()->plotArea().width();
        page->resize(400, 390);
        QTRY_VERIFY(C(page).ChartViewBalance->chart()->plotArea().width() < width - 100);
        checkLine(C(page).SeriesBalance->points());
        if (QTest::currentTestFailed())
            return;
        page->resize(1100, 390);
        QTRY_VERIFY(C(page).ChartViewBalance->chart()->plotArea().width() > width + 400);
        const QList<QPointF> wide = C(page).SeriesBalance->points();
        checkLine(wide);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(wide.size() > narrow.size());
    }

    // At the sub-tab's size in the main window both charts keep a plot area one can read, inside the view.
    void bothChartsFitTheSubTab() {
        TStore store;
        store.Fixture();
        const auto parts = store.Open();
        const auto page = NewPage(*parts);
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
        page->TSHistoryShow(kAccount);
        // Laid out at once, and without growing the window on the way.
        QVERIFY(page->ComboBoxHistoryRange->isVisible());
        QVERIFY(page->ComboBoxHistoryRange->geometry().bottom() < page->ChartViewBalance->geometry().top());
        page->ComboBoxHistoryRange->setCurrentIndex(kAll);
        QCoreApplication::processEvents();
        QCOMPARE(page->size(), QSize(560, 390));
        for (QChartView* view : {C(page).ChartViewBalance, C(page).ChartViewTraffic}) {
            const QRectF plot = view->chart()->plotArea();
            QVERIFY2(plot.width() > 400 && plot.height() > 80, qPrintable(view->objectName()));
            QVERIFY(QRectF(view->rect()).contains(plot));
            QVERIFY(page->rect().contains(view->geometry()));
        }
        QVERIFY(page->ChartViewBalance->geometry().bottom() < page->ChartViewTraffic->geometry().top());
        // The days stand one above the other.
        QVERIFY(std::abs(C(page).ChartViewBalance->chart()->plotArea().left() -
                         C(page).ChartViewTraffic->chart()->plotArea().left()) <= 1);
    }
};

QTEST_MAIN(HistoryPageTest)
#include "HistoryPageTest.moc"
