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
#include <filesystem>
#include <memory>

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

    // Per range: the step line from the range's start (or the first reading) to now, the payments on it, the bars.
    void eachRangeShowsItsPart_data() {
        QTest::addColumn<int>("range");
        QTest::addColumn<int>("points");       // 2 per change, the start and now
        QTest::addColumn<QDateTime>("start");  // where the line begins
        QTest::addColumn<qreal>("startValue"); // the balance held there
        QTest::addColumn<QList<QPointF>>("payments");
        QTest::addColumn<int>("firstDay"); // of the bars, from D0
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
        QTest::newRow("30 days") << int(k30Days) << 1 + 2 * 31 + 1 << At(-29, 0) << qreal(3000 - 89 * 20 + 500)
                                 << QList<QPointF>{late} << -29 << total30;
        QTest::newRow("90 days") << int(k90Days) << 1 + 2 * 91 + 1 << At(-89, 0) << qreal(3000 - 29 * 20 + 500)
                                 << QList<QPointF>{late} << -89 << total90;
        // All: from the first reading itself, 119 charges and two payments after it; the payment made before the
        // history began has no line to stand on.
        QTest::newRow("all") << int(kAll) << 1 + 2 * 121 + 1 << At(-119, 10) << qreal(3000)
                             << QList<QPointF>{early, late} << -119 << totalAll;
    }
    void eachRangeShowsItsPart() {
        QFETCH(int, range);
        QFETCH(int, points);
        QFETCH(QDateTime, start);
        QFETCH(qreal, startValue);
        QFETCH(QList<QPointF>, payments);
        QFETCH(int, firstDay);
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

        const int days = -firstDay + 1;
        QCOMPARE(C(page).BarsTraffic->count(), days);
        QCOMPARE(page->TrafficFirstDay, T(At(firstDay, 0)));
        double sum = 0;
        for (int i = 0; i < days; ++i) {
            const int k = -firstDay - i;
            QCOMPARE(C(page).BarsTraffic->at(i), FixtureTrafficOf(k));
            sum += C(page).BarsTraffic->at(i);
        }
        QCOMPARE(sum, trafficTotal);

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
        QCOMPARE(C(page).BarsTraffic->count(), 120);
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

    void hoverTextsAndDateAxesFollowTheLocale_data() {
        QTest::addColumn<bool>("russian");
        QTest::addColumn<QString>("balance");
        QTest::addColumn<QString>("negative");
        QTest::addColumn<QString>("payment");
        QTest::addColumn<QString>("traffic");
        QTest::addColumn<QString>("axis");
        QTest::newRow("ru") << true << QString("15.01.2026\nБаланс: 1\u00A0234,56 р.")
                            << QString("03.02.2026\nБаланс: -50,00 р.") << QString("15.01.2026\nПлатеж: 500,00 р.")
                            << QString("03.02.2026\nТрафик: 1234,5 Мб") << QString("dd.MM");
        QTest::newRow("en") << false << QString("1/15/2026\nБаланс: $1,234.56") << QString("2/3/2026\nБаланс: -$50.00")
                            << QString("1/15/2026\nПлатеж: $500.00") << QString("2/3/2026\nТрафик: 1234.5 Мб")
                            << QString("MM/dd");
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
        QTEST(page->PaymentHoverText(jan15, Units(500)), "payment");
        QTEST(page->TrafficHoverText(EncodeDateTime(2026, 2, 3), 1234.5), "traffic");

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
        QCOMPARE(QToolTip::text(), page->PaymentHoverText(T(At(-100, 12)), Units(500)));
        emit C(page).BarsTraffic->hovered(true, 119 - 40);
        QCOMPARE(QToolTip::text(), page->TrafficHoverText(T(At(-40, 0)), 135.75));
        emit C(page).BarsTraffic->hovered(false, 119 - 40);
        QTRY_VERIFY(!QToolTip::isVisible());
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
