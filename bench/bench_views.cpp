// SPDX-License-Identifier: GPL-3.0-or-later
// The store's grids as a subscriber meets them, offscreen: 8,000 payments entering the payments grid, shown and
// sorted newest first, over a store of none and of 100,000; and the reports and messages pages coming up over 100,000
// payments and 20,000 messages, the first time (their grids are built then) and again later.
//
// Each figure runs just before its floors, and the last lines printed give the ratios: the floor is a plain QTableView
// over a minimal QAbstractTableModel of the same rows in a std::vector, their text made when the view asks, doing the
// same work (rows added, then all sorted and the view reset; a view made and shown); the second floor also sizes its
// columns to their contents, as the store's grids do, which tells what that costs in Qt itself. Every measure ends
// with the posted events taken in and the grid or page painted, as the next turn of the event loop would.
#include <benchmark/benchmark.h>

#include <QAbstractTableModel>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QTableView>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "RatioReporter.h"
#include "TestCabinet.h"
#include "TestSandbox.h"
#include "core/base/TDateTime.h"
#include "core/base/Win1251.h"
#include "core/store/UnitDM.h"
#include "gui/pages/PageFixture.h"
#include "gui/pages/TMessagesPage.h"
#include "gui/pages/TReportsPage.h"
#include "gui/widgets/TDBGrid.h"

namespace {

using namespace zentik;

constexpr int kNewPayments = 8'000;
constexpr int kStoredMessages = 20'000;

// A row as plain values: a payment (its date, the date it was entered, the sum, the type, the comment) or a message
// (its date, the date read, its subject and body). The texts in UTF-8 for the floor, and in Windows-1251 as the
// cabinet client hands them to the store.
struct TPlainRow {
    double Date = 0; // days since 1899-12-30
    double SecondDate = 0;
    std::int64_t Money = 0; // ten-thousandths
    std::string Kind;
    std::string Note;
    std::string StoredKind = Utf8ToWin1251(Kind);
    std::string StoredNote = Utf8ToWin1251(Note);
};

// `count` payments `step` days apart from `from` on (back in time for a negative step).
std::vector<TPlainRow> Payments(int count, double from, double step) {
    static const char* const kinds[] = {"Банковская карта", "Терминал", "Перевод СБП", "Почта"};
    std::vector<TPlainRow> rows;
    rows.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const double date = from + step * (i + 1);
        rows.push_back({date, date + 0.002, (300 + 50 * (i % 17)) * 10000LL + (i % 4) * 2500, kinds[i % 4],
                        "Оплата по договору, квитанция № " + std::to_string(700000 + i)});
    }
    return rows;
}

// The 100,000 payments stored before, an hour apart up to a month ago, and the 8,000 that come, five minutes apart
// from then on: newer than every one stored, they go first in the grid's order.
double MonthAgo() {
    static const double day = std::floor(Now().Value) - 30;
    return day;
}
const std::vector<TPlainRow>& StoredPayments() {
    static const std::vector<TPlainRow> rows = Payments(100'000, MonthAgo(), -1.0 / 24);
    return rows;
}
const std::vector<TPlainRow>& NewPayments() {
    static const std::vector<TPlainRow> rows = Payments(kNewPayments, MonthAgo(), 5.0 / 1440);
    return rows;
}

const std::vector<TPlainRow>& StoredMessages() {
    static const std::vector<TPlainRow> rows = [] {
        std::vector<TPlainRow> made;
        const double newest = Now().Value - 1.0 / 24;
        for (int i = 0; i < kStoredMessages; ++i)
            made.push_back({newest - i * 0.25, newest - i * 0.25 + 0.01, 0, "Плановые работы на сети",
                            "Уважаемый абонент! В ночь с субботы на воскресенье на сети проводятся плановые работы. "
                            "Доступ в Интернет может прерываться на несколько минут."});
        return made;
    }();
    return rows;
}

void AppendPayments(TDataTable& payments, const std::vector<TPlainRow>& rows) {
    static const std::string roubles = Utf8ToWin1251("руб.");
    // As LoadPayments does: each column looked up once.
    TField date = payments.FieldByName("PaymentDate"), entered = payments.FieldByName("PaymentDateEnter"),
           sum = payments.FieldByName("Sum"), sumCurrency = payments.FieldByName("Sum_Currency"),
           currency = payments.FieldByName("TypeCurrency"), type = payments.FieldByName("PaymentType"),
           comments = payments.FieldByName("Comments");
    for (const TPlainRow& r : rows) {
        payments.Append();
        date.SetAsDateTime(TDateTime{r.Date});
        entered.SetAsDateTime(TDateTime{r.SecondDate});
        sum.SetAsCurrency(Currency::FromRaw(r.Money));
        sumCurrency.SetAsCurrency(Currency::FromRaw(r.Money));
        currency.SetAsString(roubles);
        type.SetAsString(r.StoredKind);
        comments.SetAsString(r.StoredNote);
        payments.Post();
    }
}

// The store's tables as they stand once the store has opened and the pages have bound it: sorted newest first.
const TDataTable& PaymentsTable(int stored) {
    static std::map<int, TDataTable> tables;
    auto [place, made] = tables.try_emplace(stored, TDM::PaymentsFields());
    if (made) {
        place->second.CreateDataSet();
        AppendPayments(place->second,
                       std::vector<TPlainRow>(StoredPayments().begin(), StoredPayments().begin() + stored));
        place->second.SetSort("[PaymentDate] DESC");
        place->second.First();
    }
    return place->second;
}

const TDataTable& MessagesTable() {
    static const TDataTable table = [] {
        TDataTable t(TDM::MessagesFields());
        t.CreateDataSet();
        for (const TPlainRow& r : StoredMessages()) {
            t.Append();
            t.FieldByName("SendDate").SetAsDateTime(TDateTime{r.Date});
            t.FieldByName("ReadDate").SetAsDateTime(TDateTime{r.SecondDate});
            t.FieldByName("Subject").SetAsString(r.StoredKind);
            t.FieldByName("Message").SetAsString(r.StoredNote);
            t.FieldByName("State").SetAsInteger(0);
            t.Post();
        }
        t.SetSort("[SendDate] DESC");
        t.First();
        return t;
    }();
    return table;
}

// Lets the window take in what it was told (posted events, the zero timers that follow them) and paints `widget`, as
// the next turn of the event loop would.
void Settle(QWidget* widget) {
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    widget->repaint();
}

// A window of the pages' size with tabs, as the tests host pages: a light first tab, the page to measure after it.
struct TWindow {
    QMainWindow Window;
    TPageTabs* Tabs = new TPageTabs;
    QWidget* First = new QLabel(QStringLiteral("Информация"));

    TWindow() {
        Window.setCentralWidget(Tabs);
        Window.resize(580, 480);
        Tabs->addTab(First, QStringLiteral("Информация"));
    }
    void Show() {
        Window.show();
        (void)QTest::qWaitForWindowExposed(&Window);
        Settle(&Window);
    }
};

// ---- the floor

// The text of a date-time, "dd.mm.yyyy hh:mm:ss", by the standard library's calendar.
QString DateText(double days) {
    using namespace std::chrono;
    const sys_seconds moment{seconds{std::llround((days - 25569) * 86400)}};
    const sys_days day = floor<std::chrono::days>(moment);
    const year_month_day ymd{day};
    const hh_mm_ss time{moment - day};
    return QString::asprintf("%02u.%02u.%04d %02d:%02d:%02d", static_cast<unsigned>(ymd.day()),
                             static_cast<unsigned>(ymd.month()), static_cast<int>(ymd.year()),
                             static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                             static_cast<int>(time.seconds().count()));
}

// Rows in a vector, their text made when a view asks for it.
class TPlainModel : public QAbstractTableModel {
public:
    enum TColumn { Date, SecondDate, Money, Kind, Note };

    TPlainModel(std::vector<TPlainRow> rows, std::vector<TColumn> columns)
        : FRows(std::move(rows)), FColumns(std::move(columns)) {}

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(FRows.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(FColumns.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole || !index.isValid())
            return {};
        const TPlainRow& r = FRows[static_cast<std::size_t>(index.row())];
        switch (FColumns[static_cast<std::size_t>(index.column())]) {
        case Date:
            return DateText(r.Date);
        case SecondDate:
            return DateText(r.SecondDate);
        case Money:
            return QString::number(static_cast<double>(r.Money) / 10000, 'f', 2);
        case Kind:
            return QString::fromStdString(r.Kind);
        default:
            return QString::fromStdString(r.Note);
        }
    }
    // Rows added, then all of them newest first; a view hears one reset.
    void AddSorted(const std::vector<TPlainRow>& added) {
        beginResetModel();
        FRows.insert(FRows.end(), added.begin(), added.end());
        std::stable_sort(FRows.begin(), FRows.end(),
                         [](const TPlainRow& a, const TPlainRow& b) { return a.Date > b.Date; });
        endResetModel();
    }

private:
    std::vector<TPlainRow> FRows;
    std::vector<TColumn> FColumns;
};

const std::vector<TPlainModel::TColumn> kPaymentColumns = {TPlainModel::Date, TPlainModel::SecondDate,
                                                           TPlainModel::Money, TPlainModel::Kind, TPlainModel::Note};
const std::vector<TPlainModel::TColumn> kMessageColumns = {TPlainModel::Date, TPlainModel::Kind};

// The floor's page: a view made over the model, its first row current. `sized`: its columns as wide as their contents
// but the last, which takes the room left, as the store's grids have them (Qt measures the text of the rows in view and
// of up to a thousand others for each column).
QTableView* FloorView(QWidget* page, TPlainModel* model, bool sized) {
    auto* view = new QTableView(page);
    view->setModel(model);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    if (sized) {
        view->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
        view->horizontalHeader()->setSectionResizeMode(model->columnCount() - 1, QHeaderView::Stretch);
    }
    page->layout()->addWidget(view);
    view->selectionModel()->setCurrentIndex(model->index(0, 0),
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    return view;
}

// ---- 8,000 new payments in the shown grid

// The rows come as the reports page takes them from the cabinet (TReportsPage::LoadPaymentPeriod): appended in one
// batch of the table, ordered as the grid's marker shows, the first row current.
void BM_NewPayments(benchmark::State& state) {
    const int stored = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto parts = std::make_unique<test::TPageParts>();
        TDataTable& payments = parts->Store.ADODSPayments;
        payments = PaymentsTable(stored);
        auto window = std::make_unique<TWindow>();
        auto* reports = new TReportsPage(parts->Context());
        window->Tabs->addTab(reports, QStringLiteral("Отчеты"));
        window->Tabs->setCurrentWidget(reports);
        window->Show();
        reports->BindStore(); // on show already: the grids are built now
        Settle(&window->Window);
        state.ResumeTiming();
        {
            const TControlsDisabled batch(payments);
            AppendPayments(payments, NewPayments());
            reports->DBGridEh1->FollowSortMarker();
            payments.First();
        }
        Settle(reports->DBGridEh1);
        state.PauseTiming();
        if (reports->DBGridEh1->View()->model()->rowCount() != stored + kNewPayments)
            state.SkipWithError("the grid does not show every payment");
        window.reset();
        parts.reset();
        state.ResumeTiming();
    }
}

void NewPaymentsFloor(benchmark::State& state, bool sized) {
    const int stored = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto window = std::make_unique<TWindow>();
        auto* page = new QWidget;
        new QVBoxLayout(page);
        window->Tabs->addTab(page, QStringLiteral("Отчеты"));
        window->Tabs->setCurrentWidget(page);
        TPlainModel model(std::vector<TPlainRow>(StoredPayments().begin(), StoredPayments().begin() + stored),
                          kPaymentColumns);
        QTableView* view = FloorView(page, &model, sized);
        window->Show();
        state.ResumeTiming();
        model.AddSorted(NewPayments());
        view->selectionModel()->setCurrentIndex(model.index(0, 0),
                                                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        Settle(view);
        state.PauseTiming();
        if (model.rowCount() != stored + kNewPayments)
            state.SkipWithError("the view does not show every payment");
        window.reset();
        state.ResumeTiming();
    }
}

// The same 8,000 through the real page: the button's action against the tests' cabinet, which sends them on one page;
// the client reads and parses it, the rows enter the table and the grid, and the store writes the table (8,000 rows
// are more than the journal takes in one save: the whole file).
void BM_LoadPayments(benchmark::State& state) {
    const int stored = static_cast<int>(state.range(0));
    test::TTestCabinet cabinet;
    {
        std::string page = "<H1>Платежи</H1>\r\n<TABLE>\r\n";
        for (const TPlainRow& r : NewPayments()) {
            char cells[160];
            const TDateParts d = DecodeDateTime(TDateTime{r.Date});
            const TDateParts e = DecodeDateTime(TDateTime{r.SecondDate});
            std::snprintf(cells, sizeof cells,
                          "<TR><TD>%02d:%02d:%02d %02d/%02d/%04d</TD><TD>%02d:%02d:%02d %02d/%02d/%04d</TD>"
                          "<TD>%lld.%02lld</TD><TD>%lld.%02lld</TD>",
                          d.Hour, d.Minute, d.Second, d.Day, d.Month, d.Year, e.Hour, e.Minute, e.Second, e.Day,
                          e.Month, e.Year, static_cast<long long>(r.Money / 10000),
                          static_cast<long long>(r.Money % 10000 / 100), static_cast<long long>(r.Money / 10000),
                          static_cast<long long>(r.Money % 10000 / 100));
            page += cells;
            page += "<TD>руб.</TD><TD>" + r.Kind + "</TD><TD>" + r.Note + "</TD></TR>\r\n";
        }
        page += "</TABLE>\r\n";
        auto account = cabinet.Account();
        account.Pages["user_payments"] = page;
        cabinet.SetAccount(account);
    }
    cabinet.Start();
    test::TSandbox logs;
    for (auto _ : state) {
        state.PauseTiming();
        auto parts = std::make_unique<test::TPageParts>();
        parts->Zentik.LogFileName = logs.File("zentik.log");
        if (!parts->LogIn(cabinet)) {
            state.SkipWithError("no login to the tests' cabinet");
            return;
        }
        TDataTable& payments = parts->Store.ADODSPayments;
        payments = PaymentsTable(stored);
        auto window = std::make_unique<TWindow>();
        auto* reports = new TReportsPage(parts->Context());
        window->Tabs->addTab(reports, QStringLiteral("Отчеты"));
        window->Tabs->setCurrentWidget(reports);
        window->Show();
        reports->BindStore();
        Settle(&window->Window);
        state.ResumeTiming();
        reports->ActionLoadPaymentsExecute();
        Settle(reports->DBGridEh1);
        state.PauseTiming();
        if (payments.RecordCount() != stored + kNewPayments)
            state.SkipWithError("the page did not take every payment");
        window.reset();
        parts.reset();
        state.ResumeTiming();
    }
}

// ---- a page coming up

enum class TPageKind { Reports, Messages };

// The page comes up over the stored rows: the first time (`again` false; its views are built then) or after the
// subscriber went to another page and came back.
void PageShow(benchmark::State& state, TPageKind kind, bool again) {
    for (auto _ : state) {
        state.PauseTiming();
        auto parts = std::make_unique<test::TPageParts>();
        parts->Store.ADODSPayments = PaymentsTable(static_cast<int>(StoredPayments().size()));
        parts->Store.ADODSMessages = MessagesTable();
        TDM& store = parts->Store;
        store.ADODSMessages.BeforeScroll = [&store] { store.ADODSMessagesBeforeScroll(); };
        auto window = std::make_unique<TWindow>();
        TPage* page = nullptr;
        if (kind == TPageKind::Reports) {
            auto* reports = new TReportsPage(parts->Context());
            window->Tabs->addTab(reports, QStringLiteral("Отчеты"));
            window->Show();
            reports->BindStore();
            page = reports;
        } else {
            auto* messages = new TMessagesPage(parts->Context());
            window->Tabs->addTab(messages, QStringLiteral("Сообщения"));
            window->Show();
            messages->BindStore();
            page = messages;
        }
        if (again) {
            window->Tabs->setCurrentWidget(page);
            Settle(&window->Window);
            window->Tabs->setCurrentWidget(window->First);
            Settle(&window->Window);
        }
        state.ResumeTiming();
        window->Tabs->setCurrentWidget(page);
        Settle(page);
        state.PauseTiming();
        window.reset();
        parts.reset();
        state.ResumeTiming();
    }
}

void PageShowFloor(benchmark::State& state, TPageKind kind, bool again, bool sized) {
    const bool reports = kind == TPageKind::Reports;
    for (auto _ : state) {
        state.PauseTiming();
        TPlainModel model(reports ? StoredPayments() : StoredMessages(), reports ? kPaymentColumns : kMessageColumns);
        auto window = std::make_unique<TWindow>();
        auto* page = new QWidget;
        new QVBoxLayout(page);
        window->Tabs->addTab(page, reports ? QStringLiteral("Отчеты") : QStringLiteral("Сообщения"));
        window->Show();
        if (again) {
            (void)FloorView(page, &model, sized);
            window->Tabs->setCurrentWidget(page);
            Settle(&window->Window);
            window->Tabs->setCurrentWidget(window->First);
            Settle(&window->Window);
        }
        state.ResumeTiming();
        if (!again)
            (void)FloorView(page, &model, sized);
        window->Tabs->setCurrentWidget(page);
        Settle(page);
        state.PauseTiming();
        window.reset();
        state.ResumeTiming();
    }
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // Each figure just before its floors, so that they see the same machine.
    auto measure = [](benchmark::internal::Benchmark* b, std::int64_t rows, int iterations) {
        b->Arg(rows)
            ->Iterations(iterations)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->ComputeStatistics("min", bench::Fastest);
    };
    for (const std::int64_t stored : {0, 100'000}) {
        measure(benchmark::RegisterBenchmark("NewPayments", BM_NewPayments), stored, 5);
        measure(benchmark::RegisterBenchmark("NewPaymentsFloor", NewPaymentsFloor, false), stored, 5);
        measure(benchmark::RegisterBenchmark("NewPaymentsSizedFloor", NewPaymentsFloor, true), stored, 5);
        measure(benchmark::RegisterBenchmark("LoadPayments", BM_LoadPayments), stored, 3);
    }
    struct TShow {
        const char* Name;
        TPageKind Kind;
        bool Again;
        std::int64_t Rows;
    };
    const TShow shows[] = {{"ReportsFirstShow", TPageKind::Reports, false, 100'000},
                           {"ReportsShowAgain", TPageKind::Reports, true, 100'000},
                           {"MessagesFirstShow", TPageKind::Messages, false, kStoredMessages},
                           {"MessagesShowAgain", TPageKind::Messages, true, kStoredMessages}};
    for (const TShow& show : shows) {
        const std::string name = show.Name;
        measure(benchmark::RegisterBenchmark(show.Name, PageShow, show.Kind, show.Again), show.Rows, 5);
        measure(benchmark::RegisterBenchmark((name + "Floor").c_str(), PageShowFloor, show.Kind, show.Again, false),
                show.Rows, 5);
        measure(benchmark::RegisterBenchmark((name + "SizedFloor").c_str(), PageShowFloor, show.Kind, show.Again, true),
                show.Rows, 5);
    }
    std::vector<bench::TFloorFigure> figures = {
        {"NewPayments", "NewPaymentsFloor", "8,000 new payments in the shown grid over", "stored"},
        {"LoadPayments", "NewPaymentsFloor", "the same through the page, the cabinet and the save, over", "stored"},
    };
    for (const TShow& show : shows) {
        const std::string what =
            std::string(show.Kind == TPageKind::Reports ? "the reports page" : "the messages page") +
            (show.Again ? " shown again over" : "'s first show over");
        figures.push_back({show.Name, std::string(show.Name) + "Floor", what,
                           show.Kind == TPageKind::Reports ? "payments" : "messages"});
    }
    // The same figures against the floor with its columns sized as the grids' are.
    for (std::size_t i = 0, n = figures.size(); i < n; ++i)
        if (figures[i].Name != "LoadPayments")
            figures.push_back({figures[i].Name, figures[i].Floor.substr(0, figures[i].Floor.size() - 5) + "SizedFloor",
                               figures[i].Words,
                               figures[i].Unit + ", against the floor's columns sized to their contents"});
    bench::TRatioReporter reporter(std::move(figures));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
