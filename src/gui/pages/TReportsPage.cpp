// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/pages/TReportsPage.h"

#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QVBoxLayout>

#include <initializer_list>
#include <string>

#include "core/cabinet/EventLog.h"
#include "core/cabinet/UnitZentik.h"
#include "core/config/TRemoteConfig.h"
#include "core/store/ReportStore.h"
#include "core/store/UnitDM.h"
#include "gui/requests/TRequestRunner.h"
#include "gui/widgets/QtText.h"
#include "gui/widgets/TActionButton.h"
#include "gui/widgets/TDBGrid.h"
#include "gui/widgets/TDBNavigator.h"
#include "gui/widgets/TDBText.h"
#include "gui/widgets/TWaitCursor.h"

namespace zentik {

namespace {

constexpr int kCommentsColumn = 4; // of the payments grid

// The period row of a report: "От", a date, "До", a date, and the button that loads.
QHBoxLayout* PeriodRow(QWidget* page, QDateEdit*& start, const char* startName, QDateEdit*& stop, const char* stopName,
                       QPushButton* button) {
    const QString format = QLocale::system().dateFormat(QLocale::ShortFormat);
    auto picker = [&](const char* name) {
        auto* p = new QDateEdit(page);
        p->setObjectName(name);
        p->setCalendarPopup(true);
        p->setDisplayFormat(format);
        return p;
    };
    start = picker(startName);
    stop = picker(stopName);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("От"), page));
    row->addWidget(start);
    row->addWidget(new QLabel(QStringLiteral("До"), page));
    row->addWidget(stop);
    row->addWidget(button);
    return row;
}

const std::string kNewestFirst = "[PaymentDate] DESC"; // the payments grid's first column, its marker up

QColor CurrentRowColor(bool currentRow, bool focusedCell) {
    if (currentRow && !focusedCell)
        return {0, 255, 255}; // aqua
    return {};
}

} // namespace

TReportsPage::TReportsPage(const TPageContext& context, QWidget* parent)
    : TPage(context, parent), FZentik(context.Zentik), FRunner(context.Runner), FDM(context.Store), FUi(context.Ui),
      FConfig(context.Config), FFormatSettings(context.FormatSettings) {
    setObjectName("TSReports");
    auto* layout = new QVBoxLayout(this);
    // Narrow margins around the two reports: in the window's first size the payments' five columns need the room.
    layout->setContentsMargins(4, 4, 4, 4);
    PCReports = new QTabWidget(this);
    PCReports->setObjectName("PCReports");
    TSReportPayment = new QWidget;
    TSReportPayment->setObjectName("TSReportPayment");
    TSReportTraffic = new QWidget;
    TSReportTraffic->setObjectName("TSReportTraffic");
    PCReports->addTab(TSReportPayment, QStringLiteral("Отчет по платежам"));
    PCReports->addTab(TSReportTraffic, QStringLiteral("Отчет по трафику"));
    layout->addWidget(PCReports);

    ActionLoadPayments = new QAction(QStringLiteral("Получить"), this);
    ActionLoadPayments->setObjectName("ActionLoadPayments");
    connect(ActionLoadPayments, &QAction::triggered, this, [this] { ActionLoadPaymentsExecute(); });
    Button4 = new TActionButton(ActionLoadPayments, TSReportPayment);
    Button4->setObjectName("Button4");
    auto* payments = new QVBoxLayout(TSReportPayment);
    payments->setContentsMargins(6, 6, 6, 6);
    auto* paymentRow =
        PeriodRow(TSReportPayment, DTPStartPayments, "DTPStartPayments", DTPStopPayments, "DTPStopPayments", Button4);
    paymentRow->addStretch();
    payments->addLayout(paymentRow);
    FPaymentsHolder = new QVBoxLayout;
    payments->addLayout(FPaymentsHolder, 1);

    ActionLoadTrafficReport = new QAction(QStringLiteral("Получить"), this);
    ActionLoadTrafficReport->setObjectName("ActionLoadTrafficReport");
    connect(ActionLoadTrafficReport, &QAction::triggered, this, [this] { ActionLoadTrafficReportExecute(); });
    ButtonTrafficReport = new TActionButton(ActionLoadTrafficReport, TSReportTraffic);
    ButtonTrafficReport->setObjectName("ButtonTrafficReport");
    auto* traffic = new QVBoxLayout(TSReportTraffic);
    FTrafficRow = PeriodRow(TSReportTraffic, DTPStartTraffic, "DTPStartTraffic", DTPStopTraffic, "DTPStopTraffic",
                            ButtonTrafficReport);
    traffic->addLayout(FTrafficRow);
    FTrafficHolder = new QVBoxLayout;
    traffic->addLayout(FTrafficHolder, 1);

    connect(PCReports, &QTabWidget::currentChanged, this, [this](int index) {
        (PCReports->widget(index) == TSReportPayment ? TSReportPaymentShow() : TSReportTrafficShow());
    });
}

void TReportsPage::ShowCurrentReport() {
    (PCReports->currentWidget() == TSReportPayment ? TSReportPaymentShow() : TSReportTrafficShow());
}

void TReportsPage::BindStore() {
    FDM.ADODSPayments.SetSort(kNewestFirst); // newest first from the start, as the grid's marker will say
    BuildViewsAtFirstShow();
}

// The grids and navigators weigh more than all the rest of the page; a run whose subscriber never opens the page
// never builds them.
void TReportsPage::BuildViews() {
    auto* paymentModel = new TDataTableModel(FDM.ADODSPayments,
                                             {{"PaymentDate", QStringLiteral("Дата платежа")},
                                              // Long titles over two lines, as wide as the values under them: the
                                              // room goes to the comment.
                                              {"PaymentDateEnter", QStringLiteral("Дата ввода\nплатежа")},
                                              {"Sum", QStringLiteral("Сумма")},
                                              {"PaymentType", QStringLiteral("Тип\nплатежа")},
                                              {"Comments", QStringLiteral("Комментарий")}},
                                             FFormatSettings);
    DBGridEh1 = new TDBGrid(
        paymentModel, {TFooterKind::Count, TFooterKind::None, TFooterKind::Sum, TFooterKind::None, TFooterKind::None},
        TSReportPayment);
    paymentModel->setParent(DBGridEh1);
    DBGridEh1->setObjectName("DBGridEh1");
    DBGridEh1->View()->horizontalHeader()->setSectionsClickable(false);
    // The payments stay newest first, as the marker says: from the start (BindStore) and after every load.
    DBGridEh1->SetSortMarker(0, TSortMarker::smUpEh);
    paymentModel->ShowCurrentRow(); // the current payment shows selected, however late the grid is made
    // Every column as wide as its longest text but the comment, which takes the room left: the grid never hides a
    // column past its right edge, and a comment cut short shows whole in its tooltip.
    QHeaderView* paymentColumns = DBGridEh1->View()->horizontalHeader();
    paymentColumns->setSectionResizeMode(QHeaderView::ResizeToContents);
    paymentColumns->setSectionResizeMode(kCommentsColumn, QHeaderView::Stretch);
    paymentColumns->setTextElideMode(Qt::ElideRight); // a title cut short ends in "…", whole in its tooltip
    DBGridEh1->View()->setTextElideMode(Qt::ElideRight);
    DBGridEh1->View()->setWordWrap(false);
    DBGridEh1->SetCellColor(
        [](int, int, bool currentRow, bool focusedCell) { return DBGridEh1DrawColumnCell(currentRow, focusedCell); });
    FPaymentsHolder->addWidget(DBGridEh1, 1);
    DBNavigator2 = new TDBNavigator(
        FDM.ADODSPayments, [this] { return ConfirmDelete(); }, TSReportPayment);
    DBNavigator2->setObjectName("DBNavigator2");
    FPaymentsHolder->addWidget(DBNavigator2);

    DBText1 = new TDBText(FDM.ADODSTraffic, "Period", TSReportTraffic);
    DBText1->setObjectName("DBText1");
    FTrafficRow->addWidget(DBText1);
    FTrafficRow->addStretch();
    auto* trafficModel = new TDataTableModel(FDM.ADODSTraffic,
                                             {{"TraficClass", QStringLiteral("Класс трафика")},
                                              {"Count", QStringLiteral("Объем, Мб")},
                                              {"Cost", QStringLiteral("Стоимость за Мб")},
                                              {"Sum", QStringLiteral("Сумма")}},
                                             FFormatSettings);
    trafficModel->SetEditable(true);
    DBGridEh2 = new TDBGrid(trafficModel, {TFooterKind::None, TFooterKind::Sum, TFooterKind::None, TFooterKind::Sum},
                            TSReportTraffic);
    trafficModel->setParent(DBGridEh2);
    DBGridEh2->setObjectName("DBGridEh2");
    QTableView* view = DBGridEh2->View();
    view->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                          QAbstractItemView::AnyKeyPressed);
    view->setSelectionBehavior(QAbstractItemView::SelectItems);
    view->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    view->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch); // 200 and more
    view->horizontalHeader()->setSectionsClickable(false);
    FTrafficHolder->addWidget(DBGridEh2, 1);
    DBNavigator3 = new TDBNavigator(
        FDM.ADODSTraffic, [this] { return ConfirmDelete(); }, TSReportTraffic);
    DBNavigator3->setObjectName("DBNavigator3");
    FTrafficHolder->addWidget(DBNavigator3);
    // Added to a page already on screen, they show now rather than a turn of the event loop later.
    for (QWidget* view : std::initializer_list<QWidget*>{DBGridEh1, DBNavigator2, DBText1, DBGridEh2, DBNavigator3})
        view->show();
}

bool TReportsPage::ConfirmDelete() {
    return FUi.Confirm(QStringLiteral("Удалить запись?"), QStringLiteral("Подтверждение"));
}

void TReportsPage::TSReportPaymentShow() {
    const QDate today = QDate::currentDate();
    DTPStartPayments->setDate(today.addMonths(-1)); // the day cut to the shorter month
    DTPStopPayments->setDate(today.addDays(1));
}

void TReportsPage::ActionLoadPaymentsExecute() {
    FRunner.Run(ActionLoadPayments, [this] { LoadPaymentPeriod(); });
}

void TReportsPage::LoadPaymentPeriod() {
    TWaitCursor wait;
    {
        // The rows come, take their places in the order shown and become current in one change of the grid.
        const TControlsDisabled batch(FDM.ADODSPayments);
        if (LoadPayments(FZentik, FDM.ADODSPayments, DateOf(DTPStartPayments->date()),
                         DateOf(DTPStopPayments->date())) > 0 &&
            DBGridEh1)
            DBGridEh1->FollowSortMarker();
        FDM.ADODSPayments.First();
    }
    (void)FDM.Save(FDM.ADODSPayments);
}

QColor TReportsPage::DBGridEh1DrawColumnCell(bool currentRow, bool focusedCell) {
    return CurrentRowColor(currentRow, focusedCell);
}

void TReportsPage::TSReportTrafficShow() {
    const QDate today = QDate::currentDate();
    DTPStartTraffic->setDate(today.addDays(-7));
    DTPStopTraffic->setDate(today.addDays(1));
}

void TReportsPage::ActionLoadTrafficReportExecute() {
    FRunner.Run(ActionLoadTrafficReport, [this] { LoadTrafficPeriod(); });
}

void TReportsPage::LoadTrafficPeriod() {
    const TDateTime start = DateOf(DTPStartTraffic->date());
    const TDateTime stop = DateOf(DTPStopTraffic->date());
    if (!TrafficPeriodAllowed(start, stop)) {
        FUi.ShowMessage(QStringLiteral("Вы задали слишком большой промежуток времени.\nМаксимум 31 день"),
                        QStringLiteral("Ошибка"), true);
        return;
    }
    const bool logs = FZentik.DebugLevel == 1 || FZentik.DebugLevel == 2;
    if (logs)
        FZentik.WriteLog("Prepare TrafficReport");
    TWaitCursor wait;
    // The button is disabled while the report loads (the runner holds its action); the normal time-out and the log
    // level in force before come back however the load ends, so later requests do not log whole cabinet pages with the
    // subscriber's name and balances.
    struct TRestore {
        TZentik& Zentik;
        std::int32_t ReadTimeout;
        std::int32_t DebugLevel;
        ~TRestore() {
            Zentik.ReadTimeout = ReadTimeout;
            Zentik.DebugLevel = DebugLevel;
        }
    } restore{FZentik, FConfig.WebSessionTimeout, FZentik.DebugLevel};
    TDataTable& traffic = FDM.ADODSTraffic;
    FZentik.ReadTimeout = FConfig.WebSessionTimeoutMax;
    if (logs)
        FZentik.WriteLog("Set WebSessionTimeout on " + std::to_string(FConfig.WebSessionTimeoutMax) + "ms");
    FZentik.DebugLevel = 2; // the report's own pages go to the log whole
    const std::string period =
        FormatDateTime("ddddd", start, FFormatSettings) + " - " + FormatDateTime("ddddd", stop, FFormatSettings);
    (void)LoadTrafficReport(FZentik, traffic, start, stop, period); // the last report goes first
    (void)FDM.Save(traffic);                                        // a failure is told by the store and written later
    traffic.First();
}

} // namespace zentik
