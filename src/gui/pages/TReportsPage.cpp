// The reports page of the main window: the payments and the traffic report of a chosen period.
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QVBoxLayout>

#include "core/cabinet/EventLog.h"
#include "core/store/ReportStore.h"
#include "gui/widgets/QtText.h"
#include "gui/widgets/TWaitCursor.h"
#include "gui/app/UnitFormMain.h"

namespace zentik {

namespace {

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

QColor CurrentRowColor(bool currentRow, bool focusedCell) {
    if (currentRow && !focusedCell)
        return {0, 255, 255}; // aqua
    return {};
}

} // namespace

void TFormMain::BuildReportsPage() {
    auto* layout = new QVBoxLayout(TSReports);
    PCReports = new QTabWidget(TSReports);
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
    Button4 = new QPushButton(ActionLoadPayments->text(), TSReportPayment);
    Button4->setObjectName("Button4");
    connect(Button4, &QPushButton::clicked, ActionLoadPayments, &QAction::trigger);
    auto* payments = new QVBoxLayout(TSReportPayment);
    auto* paymentRow =
        PeriodRow(TSReportPayment, DTPStartPayments, "DTPStartPayments", DTPStopPayments, "DTPStopPayments", Button4);
    paymentRow->addStretch();
    payments->addLayout(paymentRow);
    FPaymentsHolder = new QVBoxLayout;
    payments->addLayout(FPaymentsHolder, 1);

    ActionLoadTrafficReport = new QAction(QStringLiteral("Получить"), this);
    ActionLoadTrafficReport->setObjectName("ActionLoadTrafficReport");
    connect(ActionLoadTrafficReport, &QAction::triggered, this, [this] { ActionLoadTrafficReportExecute(); });
    ButtonTrafficReport = new QPushButton(ActionLoadTrafficReport->text(), TSReportTraffic);
    ButtonTrafficReport->setObjectName("ButtonTrafficReport");
    connect(ButtonTrafficReport, &QPushButton::clicked, ActionLoadTrafficReport, &QAction::trigger);
    auto* traffic = new QVBoxLayout(TSReportTraffic);
    FTrafficRow = PeriodRow(TSReportTraffic, DTPStartTraffic, "DTPStartTraffic", DTPStopTraffic, "DTPStopTraffic",
                            ButtonTrafficReport);
    traffic->addLayout(FTrafficRow);
    FTrafficHolder = new QVBoxLayout;
    traffic->addLayout(FTrafficHolder, 1);

    connect(PageControlMain, &QTabWidget::currentChanged, this, [this](int index) {
        if (PageControlMain->widget(index) == TSReports)
            (PCReports->currentWidget() == TSReportPayment ? TSReportPaymentShow() : TSReportTrafficShow());
    });
    connect(PCReports, &QTabWidget::currentChanged, this, [this](int index) {
        (PCReports->widget(index) == TSReportPayment ? TSReportPaymentShow() : TSReportTrafficShow());
    });
}

void TFormMain::BindReportsPage() {
    auto* paymentModel = new TDataTableModel(DM->ADODSPayments,
                                             {{"PaymentDate", QStringLiteral("Дата платежа")},
                                              {"PaymentDateEnter", QStringLiteral("Дата ввода платежа")},
                                              {"Sum", QStringLiteral("Сумма")},
                                              {"PaymentType", QStringLiteral("Тип платежа")},
                                              {"Comments", QStringLiteral("Комментарий")}},
                                             FFormatSettings);
    DBGridEh1 = new TDBGrid(
        paymentModel, {TFooterKind::Count, TFooterKind::None, TFooterKind::Sum, TFooterKind::None, TFooterKind::None},
        TSReportPayment);
    paymentModel->setParent(DBGridEh1);
    DBGridEh1->setObjectName("DBGridEh1");
    DBGridEh1->View()->horizontalHeader()->setSectionsClickable(false); // the payments keep the store's order
    // Every column as wide as its longest text; a grid narrower than the columns scrolls sideways.
    DBGridEh1->View()->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    DBGridEh1->View()->horizontalHeader()->setStretchLastSection(false);
    DBGridEh1->View()->setWordWrap(false);
    DBGridEh1->SetCellColor(
        [](int, int, bool currentRow, bool focusedCell) { return DBGridEh1DrawColumnCell(currentRow, focusedCell); });
    FPaymentsHolder->addWidget(DBGridEh1, 1);
    DBNavigator2 = new TDBNavigator(
        DM->ADODSPayments, [this] { return ConfirmDelete(); }, TSReportPayment);
    DBNavigator2->setObjectName("DBNavigator2");
    FPaymentsHolder->addWidget(DBNavigator2);

    DBText1 = new TDBText(DM->ADODSTraffic, "Period", TSReportTraffic);
    DBText1->setObjectName("DBText1");
    FTrafficRow->addWidget(DBText1);
    FTrafficRow->addStretch();
    auto* trafficModel = new TDataTableModel(DM->ADODSTraffic,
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
        DM->ADODSTraffic, [this] { return ConfirmDelete(); }, TSReportTraffic);
    DBNavigator3->setObjectName("DBNavigator3");
    FTrafficHolder->addWidget(DBNavigator3);

    FBoundViews.insert(FBoundViews.end(), {DBGridEh1, DBNavigator2, DBText1, DBGridEh2, DBNavigator3});
}

bool TFormMain::ConfirmDelete() {
    return FUserInterface->Confirm(QStringLiteral("Удалить запись?"), QStringLiteral("Подтверждение"));
}

void TFormMain::TSReportPaymentShow() {
    const QDate today = QDate::currentDate();
    DTPStartPayments->setDate(today.addMonths(-1)); // the day cut to the shorter month
    DTPStopPayments->setDate(today.addDays(1));
}

void TFormMain::ActionLoadPaymentsExecute() {
    if (!Zentik || !DM || Deferred(ActionLoadPayments, [this] { ActionLoadPaymentsExecute(); }))
        return;
    TWaitCursor wait;
    (void)LoadPayments(*Zentik, DM->ADODSPayments, DateOf(DTPStartPayments->date()), DateOf(DTPStopPayments->date()));
    DM->ADODSPayments.SaveToFile(DM->FPaymentsFileName);
    DM->ADODSPayments.First();
}

QColor TFormMain::DBGridEh1DrawColumnCell(bool currentRow, bool focusedCell) {
    return CurrentRowColor(currentRow, focusedCell);
}

void TFormMain::TSReportTrafficShow() {
    const QDate today = QDate::currentDate();
    DTPStartTraffic->setDate(today.addDays(-7));
    DTPStopTraffic->setDate(today.addDays(1));
}

void TFormMain::ActionLoadTrafficReportExecute() {
    if (!Zentik || !DM || Deferred(ActionLoadTrafficReport, [this] { ActionLoadTrafficReportExecute(); }))
        return;
    const TDateTime start = DateOf(DTPStartTraffic->date());
    const TDateTime stop = DateOf(DTPStopTraffic->date());
    if (!TrafficPeriodAllowed(start, stop)) {
        FUserInterface->ShowMessage(QStringLiteral("Вы задали слишком большой промежуток времени.\nМаксимум 31 день"),
                                    QStringLiteral("Ошибка"), true);
        return;
    }
    const bool logs = Zentik->DebugLevel == 1 || Zentik->DebugLevel == 2;
    if (logs)
        Zentik->WriteLog("Prepare TrafficReport");
    TWaitCursor wait;
    ButtonTrafficReport->setEnabled(false);
    // The normal time-out and the button come back however the load ends.
    struct TRestore {
        TFormMain* Form;
        ~TRestore() {
            Form->Zentik->ReadTimeout = Form->FConfig.WebSessionTimeout;
            Form->ButtonTrafficReport->setEnabled(true);
        }
    } restore{this};
    TDataTable& traffic = DM->ADODSTraffic;
    Zentik->ReadTimeout = FConfig.WebSessionTimeoutMax;
    if (logs)
        Zentik->WriteLog("Set WebSessionTimeout on " + std::to_string(FConfig.WebSessionTimeoutMax) + "ms");
    Zentik->DebugLevel = 2; // from now on the log has the whole pages
    const std::string period =
        FormatDateTime("ddddd", start, FFormatSettings) + " - " + FormatDateTime("ddddd", stop, FFormatSettings);
    (void)LoadTrafficReport(*Zentik, traffic, start, stop, period); // the last report goes first
    Zentik->ReadTimeout = FConfig.WebSessionTimeout;
    traffic.SaveToFile(DM->FTrafficFileName);
    traffic.First();
}

} // namespace zentik
