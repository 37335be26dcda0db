// SPDX-License-Identifier: GPL-3.0-or-later
// The reports page and the account actions (card payment, credit, password change), offscreen, against the demo
// provider or a cabinet of the test's own.
#include <QFontMetrics>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>

#include "core/base/Conversions.h"
#include "core/base/EConvertError.h"
#include "core/base/TickCount.h"
#include "core/base/Win1251.h"
#include "gui/app/FormFixture.h"
#include "gui/app/TZentikApplication.h"
#include "gui/pages/GridOrder.h"
#include "gui/widgets/QtText.h"

using namespace zentik;
using namespace zentik::test;

// Drives the main form offscreen through its reports, payment, credit, message and password pages
// and checks what comes of each action. A test opens a logged-in form, fills fields and clicks the
// real buttons or calls the handlers, then compares the boxes kept in FUi->Messages as
// "title|text", the requests counted in the provider's log and the state the provider reports.
// Tests that need other figures stop the provider and start it again on a state file before they
// open the form. Faults set at the provider, a replaceable tick source and a hook that runs while
// a box is open stand for slow answers, lost answers and passing time.
class AccountPagesTest : public QObject, TFormFixture {
    Q_OBJECT

    std::unique_ptr<TFormMain> FForm;

    // The address and password have to be stored before FormCreate, which logs in with them. A
    // failed QVERIFY in here returns from this helper alone, so the calling test goes on. A second
    // call in one test replaces the form, while the provider and its request counts stay as they
    // are.
    void Open() {
        Store(Base() + "/zentik", "demo");
        FForm = NewForm();
        FForm->FormCreate();
        QVERIFY(FForm->Zentik->Connected);
    }
    // Expected sums are formatted with the form's own settings, so the comparisons hold under any
    // locale. FForm is dereferenced, so Open has to come first; the same goes for Day.
    std::string Money(Currency value, int decimals) const {
        return FormatCurrency(value, FForm->FFormatSettings, decimals);
    }
    std::string Day(const QDate& d) const {
        return FormatDateTime("ddddd", EncodeDateTime(d.year(), d.month(), d.day()), FForm->FFormatSettings);
    }
    // The range part of a report request for the days up to `last` (the day after it, as the cabinet wants it).
    static std::string EndOf(const QDate& last) {
        // The period sent is open at its end, and the month counts from 0. For a last day of 31
        // December 2025 the end is 1 January 2026, which gives e_mday=1, e_mon=0 and e_year=2026;
        // addDays carries over the ends of months and years.
        const QDate end = last.addDays(1);
        return "&e_hour=0&e_min=0&e_mday=" + std::to_string(end.day()) + "&e_mon=" + std::to_string(end.month() - 1) +
               "&e_year=" + std::to_string(end.year());
    }
    // Searches the form's whole log up to now, so a text written by an earlier step is found as
    // well. A test that asks about later lines has to cut the log at its former length first, as
    // the traffic report test does.
    bool LogHas(const std::string& text) { return Log(*FForm).find(text) != std::string::npos; }
    // A message, a card, a credit of 100 and a new password "n3w", each ready to go.
    void FillEveryAction() {
        Find<QLineEdit>(FForm.get(), "LEditSubjMessage")->setText(QStringLiteral("Тема"));
        Find<QPlainTextEdit>(FForm.get(), "MemoBodyMessage")->setPlainText(QStringLiteral("Текст"));
        // The pages are shown before their fields are filled, because showing them reads the
        // accounts and the largest credit. The credit button depends on that maximum, so the sum
        // of 100 is set after the credit page has come up.
        FForm->PageControlMain->setCurrentWidget(FForm->TSInfo);
        FForm->PageControlInfo->setCurrentWidget(FForm->TSPayment); // the accounts
        Find<QLineEdit>(FForm.get(), "LECardNumber")->setText("700100300");
        Find<QLineEdit>(FForm.get(), "LECardPIN")->setText("1234567890123");
        FForm->PageControlInfo->setCurrentWidget(FForm->TSCredit); // the largest credit
        Find<TCurrencyEdit>(FForm.get(), "CurrencyEditCredit")->SetValue(Currency::FromUnits(100));
        // The old password has to match the one the form logged in with, letter case included, or
        // the change is refused before a request goes out.
        Find<QLineEdit>(FForm.get(), "LEditChangePasswordOld")->setText("demo");
        Find<QLineEdit>(FForm.get(), "LEditChangePasswordNew")->setText("n3w");
        Find<QLineEdit>(FForm.get(), "LEditChangePasswordNew2")->setText("n3w");
    }
    // The reports page as the subscriber opens it: its grids are built at its first display.
    void OpenReports() {
        // A page's first display needs a window that is really shown, so the wait for exposure
        // comes before the switch to the reports page. As in Open, a failed check here does not
        // end the calling test.
        FForm->show();
        QVERIFY(QTest::qWaitForWindowExposed(FForm.get()));
        FForm->PageControlMain->setCurrentWidget(FForm->TSReports);
    }

private slots:
    void init() { StartProvider(); }
    void cleanup() {
        // The form is a member of the one object that serves all the tests, so it has to be
        // dropped here or it would live on into the next test. It goes before the provider does.
        // Cleanup runs after a failed test too.
        FForm.reset();
        StopProvider();
    }

    // Loads the same period repeatedly and checks that the table, the footer and the stored file
    // agree, then deletes a row. The demo provider holds two payments, 1500 together; the row
    // added by hand makes it three and 1600.
    void paymentsLoadOnceEachAndTheFooterCountsEveryRow() {
        Open();
        OpenReports();
        const QDate today = QDate::currentDate();
        QCOMPARE(Find<QDateEdit>(FForm.get(), "DTPStartPayments")->date(), today.addMonths(-1));
        QCOMPARE(Find<QDateEdit>(FForm.get(), "DTPStopPayments")->date(), today.addDays(1));

        QTest::mouseClick(Find<QPushButton>(FForm.get(), "Button4"), Qt::LeftButton);
        TDataTable& payments = FForm->DM->ADODSPayments;
        QCOMPARE(payments.RecordCount(), 2);
        // The end date on the page is tomorrow, and the request names the day after that, so the
        // expected end lies two days from now.
        QCOMPARE(Requests(EndOf(today.addDays(1))), 1);
        QCOMPARE(payments.RecNo(), 1);
        QVERIFY(std::filesystem::exists(FForm->DM->FPaymentsFileName));
        // The second load brings the same two payments again. They have to be recognised as
        // already held, or the count would be 4 and the sum 3000.
        QTest::mouseClick(Find<QPushButton>(FForm.get(), "Button4"), Qt::LeftButton);
        QCOMPARE(payments.RecordCount(), 2); // nothing twice
        QCOMPARE(Find<TDBGrid>(FForm.get(), "DBGridEh1")->FooterText(0), QString("2"));
        QCOMPARE(Find<TDBGrid>(FForm.get(), "DBGridEh1")->FooterText(2), Q(Money(Currency::FromUnits(1500), 2)));
        // A null override cursor shows that the wait cursor set for the load was taken back; Qt
        // keeps these on a stack, so one restore too few would leave it on for the whole program.
        QVERIFY(QApplication::overrideCursor() == nullptr);

        // In the window's first size every column is in view, and a comment cut short shows whole in its tooltip.
        QCOMPARE(FForm->size(), QSize(580, 480));
        QTableView* grid = Find<TDBGrid>(FForm.get(), "DBGridEh1")->View();
        // A scroll bar maximum of 0 means there is nothing to scroll to, so the columns fit the
        // width of the grid.
        QCOMPARE(grid->horizontalScrollBar()->maximum(), 0);
        QHeaderView* columns = grid->horizontalHeader();
        // Some of the comment shows whatever room the locale's dates take (the English ones the most); its title is
        // whole in the tooltip.
        QVERIFY2(columns->sectionSize(4) >= 40, qPrintable(QString::number(columns->sectionSize(4))));
        QCOMPARE(grid->model()->headerData(4, Qt::Horizontal, Qt::ToolTipRole).toString(),
                 QStringLiteral("Комментарий"));
        const QModelIndex comment = grid->model()->index(0, 4);
        QVERIFY(!comment.data().toString().isEmpty());
        QCOMPARE(comment.data(Qt::ToolTipRole), comment.data());

        // A payment of an earlier load outside the period counts too.
        payments.Append();
        // A date in 2020 lies well before the period on the page, so the next load cannot bring
        // this row. It must neither be dropped by the load nor left out of the footer: 1500 and
        // 100 make 1600.
        payments.FieldByName("PaymentDate").SetAsDateTime(EncodeDateTime(2020, 1, 1, 10));
        payments.FieldByName("Sum").SetAsCurrency(Currency::FromUnits(100));
        payments.Post();
        QTest::mouseClick(Find<QPushButton>(FForm.get(), "Button4"), Qt::LeftButton);
        QCOMPARE(payments.RecordCount(), 3);
        QCOMPARE(Find<TDBGrid>(FForm.get(), "DBGridEh1")->FooterText(0), QString("3"));
        QCOMPARE(Find<TDBGrid>(FForm.get(), "DBGridEh1")->FooterText(2), Q(Money(Currency::FromUnits(1600), 2)));

        // The navigator asks first; the store follows at the next save.
        FUi->Answer = false;
        QTest::mouseClick(Find<TDBNavigator>(FForm.get(), "DBNavigator2")->Delete, Qt::LeftButton);
        QCOMPARE(payments.RecordCount(), 3);
        FUi->Answer = true;
        // This deletes the row from the table in memory and leaves the file alone, which is why
        // the file read below still has the three rows written by the last load.
        QTest::mouseClick(Find<TDBNavigator>(FForm.get(), "DBNavigator2")->Delete, Qt::LeftButton);
        QCOMPARE(payments.RecordCount(), 2);
        TDataTable saved(TDM::PaymentsFields());
        // Two parent_path steps take off the file name and the directory it is in, since
        // ReadStoredTable is given the base directory and the file name apart.
        TDM::ReadStoredTable(std::filesystem::path(FForm->DM->FPaymentsFileName).parent_path().parent_path().string(),
                             "payments.xml", saved);
        QCOMPARE(saved.RecordCount(), 3);
        QCOMPARE(FForm->TSReports->DBGridEh1DrawColumnCell(true, false), QColor(0, 255, 255));
        // A default QColor is invalid, which is not the same as black: for this pair of arguments
        // the handler names no colour of its own.
        QCOMPARE(FForm->TSReports->DBGridEh1DrawColumnCell(true, true), QColor());
    }

    // Payments stored and payments of the cabinet, each in a mixed order: at start and after a load the list stands as
    // the date's marker shows it, and the total stands whole under "Сумма".
    void thePaymentsStandAsTheMarkerShows_data() {
        QTest::addColumn<bool>("stored"); // a payments file from an earlier run
        QTest::newRow("a stored file") << true;
        QTest::newRow("first start") << false;
    }
    // Both sources hold payments of 900 on different days, so the sums cannot tell the rows apart;
    // the comment of each row repeats its date and gives the check in column 4 something to
    // compare. With a stored file 5 and 7 rows make 12 and 10800, without one 7 rows make 6300.
    void thePaymentsStandAsTheMarkerShows() {
        QFETCH(bool, stored);
        QJsonArray cabinet;
        // The oldest of these is 25 days back. The page's default period starts a month ago, which
        // is at least 28 days, so the load brings all seven whatever the date of the run.
        for (int day : {-20, -3, -10, -1, -15, -7, -25})
            cabinet.append(QJsonObject{{"date", DayText(day, 9)},
                                       {"dateEnter", DayText(day, 9)},
                                       {"sum", "900.00"},
                                       {"comments", DayText(day, 9)}});
        QTemporaryDir dir;
        // The state is taken from the provider that init started, so it has to be read and written
        // out before that one is stopped. The new provider then serves the demo account with these
        // payments in place of its own.
        WriteStateWith(ProviderState(), "payments", cabinet, dir.filePath("state.json"));
        StopProvider();
        StartProvider({"--state", dir.filePath("state.json").toStdString()});
        if (stored) {
            TDataTable earlier(TDM::PaymentsFields());
            earlier.CreateDataSet();
            for (int day : {-12, -27, -5, -2, -18}) {
                const QDate at = QDate::currentDate().addDays(day);
                earlier.Append();
                earlier.FieldByName("PaymentDate").SetAsDateTime(EncodeDateTime(at.year(), at.month(), at.day(), 11));
                earlier.FieldByName("Sum").SetAsCurrency(Currency::FromUnits(900));
                earlier.FieldByName("Comments").SetAsString(DayText(day, 11).toStdString());
                earlier.Post();
            }
            // The file has to be in place before Open, because the form reads its stored payments
            // as it starts. The directory does not exist yet in a fresh box and is made first.
            std::filesystem::create_directories(FBox->File("program") + "/DB");
            earlier.SaveToFile(FBox->File("program") + "/DB/payments.xml");
        }
        Open();
        FForm->resize(700, 520);
        FForm->show();
        QVERIFY(QTest::qWaitForWindowExposed(FForm.get()));
        // Starting and logging in fetches no payments: the table holds the stored rows or none
        // until the button is clicked.
        QCOMPARE(FForm->DM->ADODSPayments.RecordCount(), stored ? 5 : 0);
        // The grids are built when the page is first opened; the rows take the grid's order from the start.
        QVERIFY(!FForm->findChild<TDBGrid*>("DBGridEh1"));
        // The order is already on the table although no grid exists yet. Were it set by the grid,
        // the rows would change places at the page's first display.
        QCOMPARE(FForm->DM->ADODSPayments.Sort(), std::string("[PaymentDate] DESC"));
        if (stored)
            FForm->DM->ADODSPayments.MoveTo(3); // a current payment other than the first
        FForm->PageControlMain->setCurrentWidget(FForm->TSReports);
        auto* grid = Find<TDBGrid>(FForm.get(), "DBGridEh1");
        QVERIFY(grid->isVisible());
        if (stored) // it shows selected, however late the grid was made
            QCOMPARE(grid->View()->currentIndex().row(), 2);
        VerifyRowsFollowTheMarker(grid, "PaymentDate", 4);
        // A failed check inside the helper returns from the helper alone. Without this test the
        // function would go on to load and compare rows that are already known to be wrong.
        if (QTest::currentTestFailed())
            return;

        QTest::mouseClick(Find<QPushButton>(FForm.get(), "Button4"), Qt::LeftButton);
        QCOMPARE(FForm->DM->ADODSPayments.RecordCount(), stored ? 12 : 7);
        VerifyRowsFollowTheMarker(grid, "PaymentDate", 4);
        // After the load the first record is the current one, even where the third was current
        // before it.
        QCOMPARE(FForm->DM->ADODSPayments.RecNo(), 1);

        // Pending events are worked off first, so that the footer's cell has its final text and
        // width before the text is measured against it.
        QCoreApplication::processEvents();
        auto* total = grid->findChild<QLabel*>("FooterCell2");
        QCOMPARE(total->text(), Q(Money(Currency::FromUnits(stored ? 10800 : 6300), 2)));
        QVERIFY2(QFontMetrics(total->font()).horizontalAdvance(total->text()) <= total->contentsRect().width(),
                 qPrintable(total->text()));
    }

    void theTrafficReportTakesAtMost31DaysEitherWay_data() {
        QTest::addColumn<int>("startOffset");
        QTest::addColumn<int>("stopOffset");
        QTest::addColumn<bool>("allowed");
        // The limit is on the distance between the two dates, whichever comes first: 31 days apart
        // passes and 32 does not, with the start before the end or after it.
        QTest::newRow("31 days") << -31 << 0 << true;
        QTest::newRow("32 days") << -32 << 0 << false;
        QTest::newRow("31 days backwards") << 0 << -31 << true;
        QTest::newRow("32 days backwards") << 0 << -32 << false;
    }
    void theTrafficReportTakesAtMost31DaysEitherWay() {
        QFETCH(int, startOffset);
        QFETCH(int, stopOffset);
        QFETCH(bool, allowed);
        Open();
        const QDate today = QDate::currentDate();
        Find<QDateEdit>(FForm.get(), "DTPStartTraffic")->setDate(today.addDays(startOffset));
        Find<QDateEdit>(FForm.get(), "DTPStopTraffic")->setDate(today.addDays(stopOffset));
        QTest::mouseClick(Find<QPushButton>(FForm.get(), "ButtonTrafficReport"), Qt::LeftButton);
        // A period that is too long is refused on the page itself, before any request goes out.
        QCOMPARE(Requests("cmd=user_reports_traffic"), allowed ? 1 : 0);
        if (allowed) {
            // For dates given backwards the request still ends at the day chosen as the stop, here
            // 31 days ago; the two dates are not exchanged.
            QCOMPARE(Requests(EndOf(today.addDays(stopOffset))), 1); // as chosen, the last day whole
            QVERIFY(FUi->Messages.isEmpty());
        } else {
            QCOMPARE(FUi->Messages, QStringList{QStringLiteral(
                                        "Ошибка|Вы задали слишком большой промежуток времени.\nМаксимум 31 день")});
        }
    }

    // Runs the report twice, looks at the form while the first request is waiting, and then edits
    // the rows that came. The time-out and the log level are raised for the report and have to be
    // back at their former values after it.
    void theTrafficReportReplacesTheLastOneWithTheLongTimeOut() {
        Open();
        OpenReports();
        Find<QTabWidget>(FForm.get(), "PCReports")->setCurrentWidget(Find<QWidget>(FForm.get(), "TSReportTraffic"));
        const QDate today = QDate::currentDate();
        QCOMPARE(Find<QDateEdit>(FForm.get(), "DTPStartTraffic")->date(), today.addDays(-7));
        QCOMPARE(Find<QDateEdit>(FForm.get(), "DTPStopTraffic")->date(), today.addDays(1));
        // Level 1 differs from the 2 used during the report, so the later check can tell a level
        // put back from one that was left raised.
        FForm->Zentik->DebugLevel = 1;
        TDataTable& traffic = FForm->DM->ADODSTraffic;
        // While the report is on its way the button cannot start another, and the long time-out is on.
        Fault("{\"path\":\"/cgi-bin/user5\",\"delayMs\":300,\"count\":1}");
        // The starting values are the wrong ones on purpose: if the timer did not fire during the
        // request, the checks below would fail rather than pass unnoticed.
        bool enabledDuringRequest = true;
        int timeoutDuringRequest = 0, levelDuringRequest = 0;
        // The answer is held back for 300 ms and the timer fires after 100, inside the first
        // click, whose handler keeps events running while it waits. The fault counts for one
        // request, so the second click is answered without delay.
        QTimer::singleShot(100, FForm.get(), [&] {
            enabledDuringRequest = Find<QPushButton>(FForm.get(), "ButtonTrafficReport")->isEnabled();
            timeoutDuringRequest = FForm->Zentik->ReadTimeout;
            levelDuringRequest = FForm->Zentik->DebugLevel;
        });
        for (int i = 0; i < 2; ++i)
            QTest::mouseClick(Find<QPushButton>(FForm.get(), "ButtonTrafficReport"), Qt::LeftButton);
        QVERIFY(!enabledDuringRequest);
        QCOMPARE(timeoutDuringRequest, 60000);
        QCOMPARE(levelDuringRequest, 2); // the report's pages go to the log whole
        QVERIFY(LogHas("Complete Get"));
        // Two reports were fetched, as the request count below shows, and the table still has the
        // three rows of one: the earlier rows are cleared, not added to as they are with payments.
        QCOMPARE(traffic.RecordCount(), 3); // only the last report
        QCOMPARE(Requests(EndOf(today.addDays(1))), 2);
        const std::string period = Day(today.addDays(-7)) + " - " + Day(today.addDays(1));
        QCOMPARE(traffic.FieldByName("Period").AsString(), period);
        QCOMPARE(Find<TDBText>(FForm.get(), "DBText1")->text(), Q(period));
        QCOMPARE(traffic.FieldByName("TraficClass").AsString(), std::string("Internet"));
        QVERIFY(LogHas("Prepare TrafficReport"));
        QVERIFY(LogHas("Set WebSessionTimeout on 60000ms"));
        QCOMPARE(FForm->Zentik->ReadTimeout, 1000); // the configured normal one again
        QCOMPARE(FForm->Zentik->DebugLevel, 1);     // and the level in force before
        // A later refresh logs its steps, not the subscriber's pages.
        const std::size_t logged = Log(*FForm).size();
        QVERIFY(FForm->Zentik->GetUserInfo(true) >= 0);
        const std::string later = Log(*FForm).substr(logged);
        QVERIFY2(later.find("cmd=user_info") != std::string::npos, later.c_str());
        QVERIFY2(later.find("Complete Get") == std::string::npos, later.c_str());
        QVERIFY(Find<QPushButton>(FForm.get(), "ButtonTrafficReport")->isEnabled());
        QVERIFY(std::filesystem::exists(FForm->DM->FTrafficFileName));
        QCOMPARE(Find<TDBGrid>(FForm.get(), "DBGridEh2")->FooterText(1),
                 Q(FormatFloatFixed(1319.817, 3, FForm->FFormatSettings)));

        // The grid takes edits in place, in the column's form; the totals follow.
        QAbstractItemModel* model = Find<TDBGrid>(FForm.get(), "DBGridEh2")->View()->model();
        QVERIFY(model->flags(model->index(0, 1)) & Qt::ItemIsEditable);
        const QString decimal(QChar::fromLatin1(FForm->FFormatSettings.DecimalSeparator));
        // The text uses the separator of the form's settings, as a subscriber would type it; a
        // fixed point would be refused under a locale with a comma.
        QVERIFY(model->setData(model->index(0, 1), "1" + decimal + "5", Qt::EditRole));
        // Text that is no number is refused and setData returns false; the 1.5 set just before
        // stays, as the read below shows.
        QVERIFY(!model->setData(model->index(0, 1), "lots", Qt::EditRole));
        QVERIFY(model->setData(model->index(1, 3), "2" + decimal + "25", Qt::EditRole));
        // Fields are read from the current record, so the table goes back to its first row, the
        // one whose count was changed.
        traffic.First();
        QCOMPARE(traffic.FieldByName("Count").AsFloat(), 1.5);
        QCOMPARE(Find<TDBGrid>(FForm.get(), "DBGridEh2")->FooterText(1),
                 Q(FormatFloatFixed(1.5 + 85.25, 3, FForm->FFormatSettings)));
        // Currency counts in ten-thousandths, so the raw value 22500 is the 2.25 entered in the
        // second row.
        QCOMPARE(Find<TDBGrid>(FForm.get(), "DBGridEh2")->FooterText(3), Q(Money(Currency::FromRaw(22500), 2)));
    }

    // A cabinet of the test's own serves a report whose second row has "free" where a number
    // belongs. The error has to reach the caller with the first row kept, and the time-out, log
    // level, button and cursor have to be restored on that way out too.
    void aTrafficRowThatIsNoNumberKeepsTheRowsBeforeIt() {
        TTestCabinet cabinet;
        // A value other than the 1000 seen in the report test shows that the time-out put back is
        // the configured one and not a fixed number.
        ServeConfig(cabinet, "WebSessionTimeout=1500\r\n"); // the normal time-out
        cabinet.Start();
        StoreFor(cabinet);
        auto account = cabinet.Account();
        account.Pages["user_reports_traffic"] = "<TABLE><TR><TD>Internet</TD><TD>1024.5</TD><TD>1.5</TD><TD>0</TD></TR>"
                                                "<TR><TD>Local</TD><TD>1</TD><TD>free</TD><TD>0</TD></TR></TABLE>";
        cabinet.SetAccount(account);
        FForm = NewForm();
        FForm->FormCreate();
        QVERIFY(FForm->Zentik->Connected);
        FForm->Zentik->DebugLevel = 0;
        // The handler is called directly, not by a click: the exception has to arrive in this
        // function, and Qt does not support one thrown through its event handling.
        QVERIFY_THROWS_EXCEPTION(EConvertError, FForm->TSReports->ActionLoadTrafficReportExecute());
        // The row that failed leaves nothing half filled behind: one record remains, the one for
        // "Internet".
        QCOMPARE(FForm->DM->ADODSTraffic.RecordCount(), 1);
        QCOMPARE(FForm->Zentik->ReadTimeout, 1500);
        QCOMPARE(FForm->Zentik->DebugLevel, 0);
        QVERIFY(Find<QPushButton>(FForm.get(), "ButtonTrafficReport")->isEnabled());
        QVERIFY(QApplication::overrideCursor() == nullptr);
    }

    void theCardPaymentChecksNumberAndPinFirst_data() {
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("pin");
        QTest::addColumn<QString>("shown");
        const QString badNumber = QStringLiteral("Ошибка|В номере карты должны присутствовать только цифры");
        const QString badPin = QStringLiteral("Ошибка|В PIN карты должны присутствовать только цифры");
        // The number is 2 to the power of 31, one more than a signed 32-bit integer can hold, so
        // it is refused although it is all digits.
        QTest::newRow("number above 32 bits") << "2147483648"
                                              << "1234567890123" << badNumber;
        QTest::newRow("empty number") << " "
                                      << "1234567890123" << badNumber;
        // The two characters in the middle are the letter O, not zeros.
        QTest::newRow("letters in the number") << "7001OO300"
                                               << "1234567890123" << badNumber;
        QTest::newRow("empty PIN") << "700100300"
                                   << "" << badPin;
        QTest::newRow("PIN of letters") << "700100300"
                                        << "abcd" << badPin;
        // Twenty nines are more than even an unsigned 64-bit integer holds, whose largest value is
        // 18446744073709551615.
        QTest::newRow("PIN above 64 bits") << "700100300"
                                           << "99999999999999999999" << badPin;
        // From here on the card passes the page's own check. A title of "Информация" with a text
        // beginning "Ошибка" is the cabinet's refusal, told after a request, while the title
        // "Ошибка" stands for a check that failed before one.
        QTest::newRow("leading zeros reach the cabinet") << "0700100300"
                                                         << "1234567890123" << QStringLiteral("Информация|Ошибка ");
        QTest::newRow("a sign too") << "+700100300"
                                    << "1234567890123" << QStringLiteral("Информация|Ошибка ");
        QTest::newRow("a used card") << "700100200"
                                     << "1111111111111" << QStringLiteral("Информация|Ошибка ");
        // Blanks around the number and the PIN do not count: the payment goes through and the box
        // names the card without them.
        QTest::newRow("paid") << " 700100300 "
                              << " 1234567890123 " << QStringLiteral("Информация|Платеж по карте 700100300 на сумму ");
    }
    // The start of the expected box decides the rest: with the title "Ошибка" there must be no
    // request, otherwise exactly one. The fields are compared at the end with the text as it was
    // entered, blanks included.
    void theCardPaymentChecksNumberAndPinFirst() {
        QFETCH(QString, number);
        QFETCH(QString, pin);
        QFETCH(QString, shown);
        Open();
        FForm->PageControlMain->setCurrentWidget(FForm->TSInfo);
        FForm->PageControlInfo->setCurrentWidget(FForm->TSPayment);
        QCOMPARE(Find<QComboBox>(FForm.get(), "CBAccount")->count(), 2);
        QCOMPARE(Find<QComboBox>(FForm.get(), "CBAccount")->currentText(), QString("100234"));
        QTest::keyClicks(Find<QComboBox>(FForm.get(), "CBAccount"), "100235"); // typing chooses nothing
        QCOMPARE(Find<QComboBox>(FForm.get(), "CBAccount")->currentText(), QString("100234"));
        Find<QLineEdit>(FForm.get(), "LECardNumber")->setText(number);
        Find<QLineEdit>(FForm.get(), "LECardPIN")->setText(pin);
        QTest::mouseClick(Find<QPushButton>(FForm.get(), "Button2"), Qt::LeftButton);
        QCOMPARE(FUi->Messages.size(), 1);
        QVERIFY2(FUi->Messages[0].startsWith(shown), qPrintable(FUi->Messages[0]));
        const bool checked = !shown.startsWith(QStringLiteral("Ошибка|"));
        QCOMPARE(Requests("cmd=user_replenish"), checked ? 1 : 0);
        if (shown.contains(QStringLiteral("Платеж"))) {
            QCOMPARE(FUi->Messages[0], QStringLiteral("Информация|Платеж по карте 700100300 на сумму ") +
                                           Q(Money(Currency::FromUnits(500), 2)) +
                                           QStringLiteral(" успешно проведен."));
            // The demo balance of 1234.56 and the card's 500 make 1734.56, read from the provider
            // and not from the form.
            QVERIFY(ProviderState().find("\"balance\": \"1734.56\"") != std::string::npos);
        } else if (checked) {
            QVERIFY(FUi->Messages[0].size() > QString("Информация|Ошибка ").size()); // the cabinet's reason follows
        }
        QCOMPARE(Find<QLineEdit>(FForm.get(), "LECardNumber")->text(), number); // the fields keep their content
        QCOMPARE(Find<QLineEdit>(FForm.get(), "LECardPIN")->text(), pin);
    }

    // Follows one credit from the maximum offered to the summary read after it, then another
    // account, a refusal and a failing service. The maximum of 1500.75 is there to keep apart what
    // the cabinet allows and the whole units the page lends.
    void theCreditPageOffersTheWholeMaximumAndSetsIt() {
        // A largest credit with a fractional part.
        QProcess dump;
        dump.start(ZENTIK_DEMO_PROVIDER_PATH, {"--dump-state"});
        QVERIFY(dump.waitForFinished(10000));
        QString state = QString::fromUtf8(dump.readAllStandardOutput());
        // QString::replace changes nothing when the text is not found, so a demo state with
        // another maximum has to stop the test here and not let it run on the wrong figure.
        QVERIFY(state.contains("\"maxCredit\": \"1500.00\""));
        state.replace("\"maxCredit\": \"1500.00\"", "\"maxCredit\": \"1500.75\"");
        QTemporaryDir dir;
        const QString file = dir.filePath("state.json");
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(state.toUtf8());
        out.close();
        StopProvider();
        StartProvider({"--state", file.toStdString()});
        std::uint32_t now = 1'000'000;
        // From here on the program's tick count comes from this variable, so the test can age the
        // kept summary by adding to it without waiting.
        TScopedTickSource ticks([&now] { return now; });
        Open();
        QCOMPARE(Find<QLabel>(FForm.get(), "LabelCreditMessage")->text(),
                 QStringLiteral("Кредит предоставляется на 5 дней, не чаще одного раза в месяц."));

        FForm->PageControlMain->setCurrentWidget(FForm->TSInfo);
        FForm->PageControlInfo->setCurrentWidget(FForm->TSCredit);
        QCOMPARE(Find<QComboBox>(FForm.get(), "CBAccountCredit")->currentText(), QString("100234"));
        // The field keeps the fraction: 1500.75 is 15007500 in ten-thousandths. The button for the
        // largest credit, clicked further down, gives 1500.
        QCOMPARE(FForm->TSCredit->FMaxCreditSum, Currency::FromRaw(15007500));
        QCOMPARE(Find<QLabel>(FForm.get(), "LabelMaxCreditSum")->text(), Q(Money(Currency::FromRaw(15007500), 0)));
        QVERIFY(LogHas("GetMaxCreditSum")); // this one writes to the program's log
        QVERIFY(!Find<QPushButton>(FForm.get(), "ButtonSetCredit")->isEnabled());

        QTest::mouseClick(Find<QToolButton>(FForm.get(), "SpeedButtonMaxCredit"), Qt::LeftButton);
        QCOMPARE(Find<TCurrencyEdit>(FForm.get(), "CurrencyEditCredit")->Value(), Currency::FromUnits(1500));
        QVERIFY(Find<QPushButton>(FForm.get(), "ButtonSetCredit")->isEnabled());
        QCOMPARE(Find<TCurrencyEdit>(FForm.get(), "CurrencyEditCredit")->DisplayText(),
                 Q(FormatMoneyNumber(Currency::FromUnits(1500), FForm->FFormatSettings, 0)) + QStringLiteral("р."));
        const struct {
            Currency Amount;
            bool Enabled;
        } amounts[] = {
            {Currency{}, false},
            {Currency::FromUnits(-5), false},
            {Currency::FromUnits(1501), false},
            {Currency::FromRaw(15005000), false}, // above the whole part
            {Currency::FromUnits(1), true},
            {Currency::FromUnits(1500), true},
        };
        // The button follows the sum as it changes. It takes more than 0 and up to the whole part
        // of the maximum, so 1500.50 is refused even though the cabinet's limit is 1500.75.
        for (const auto& a : amounts) {
            Find<TCurrencyEdit>(FForm.get(), "CurrencyEditCredit")->SetValue(a.Amount);
            QCOMPARE(Find<QPushButton>(FForm.get(), "ButtonSetCredit")->isEnabled(), a.Enabled);
        }
        // Typed: the locale's decimal separator, and text that is no number is 0.
        Find<TCurrencyEdit>(FForm.get(), "CurrencyEditCredit")->setFocus();
        Find<TCurrencyEdit>(FForm.get(), "CurrencyEditCredit")
            ->setText(QStringLiteral("250") + QChar::fromLatin1(FForm->FFormatSettings.DecimalSeparator) + "7");
        // The fraction typed stays in the value, 250.7 being 2507000 in ten-thousandths, while the
        // credit asked for below is 250.
        QCOMPARE(Find<TCurrencyEdit>(FForm.get(), "CurrencyEditCredit")->Value(), Currency::FromRaw(2507000));
        QVERIFY(Find<QPushButton>(FForm.get(), "ButtonSetCredit")->isEnabled());

        now += 10'000; // the kept summary is old enough to be read again after the credit
        QTest::mouseClick(Find<QPushButton>(FForm.get(), "ButtonSetCredit"), Qt::LeftButton);
        QCOMPARE(FUi->Messages.last(), QStringLiteral("Информация|Кредит в размере 250 успешно установлен"));
        QCOMPARE(Requests("creditsum=250&"), 0);
        QCOMPARE(Requests("creditsum=250"), 1); // the whole part
        QVERIFY(ProviderState().find("\"credit\": \"250.00\"") != std::string::npos);
        QCOMPARE(Find<QLabel>(FForm.get(), "LabelCredit")->text(),
                 Q(Money(Currency::FromUnits(250), 2))); // the summary read again
        QCOMPARE(Find<TCurrencyEdit>(FForm.get(), "CurrencyEditCredit")->Value(), Currency{});
        QVERIFY(!Find<QPushButton>(FForm.get(), "ButtonSetCredit")->isEnabled());
        QVERIFY(QApplication::overrideCursor() == nullptr);

        // Another account: the maximum is read again, whole units only.
        Find<QComboBox>(FForm.get(), "CBAccountCredit")->setCurrentIndex(1);
        // The handler is called by hand, so the check does not depend on which signal the box
        // sends for a change made in code.
        FForm->TSCredit->CBAccountCreditChange();
        QCOMPARE(FForm->TSCredit->FMaxCreditSum, Currency::FromUnits(500));
        QCOMPARE(Find<QLabel>(FForm.get(), "LabelMaxCreditSum")->text(), Q(Money(Currency::FromUnits(500), 0)));

        // A refused credit.
        Find<TCurrencyEdit>(FForm.get(), "CurrencyEditCredit")->SetValue(Currency::FromUnits(100));
        // This fault meets the request that sets the credit. The page tells the failure in its own
        // words, and the button is disabled afterwards.
        Fault("{\"path\":\"/cgi-bin/auto\",\"status\":500,\"count\":1}");
        QTest::mouseClick(Find<QPushButton>(FForm.get(), "ButtonSetCredit"), Qt::LeftButton);
        QCOMPARE(FUi->Messages.last(), QStringLiteral("Ошибка|Не удалось установить кредит"));
        QVERIFY(!Find<QPushButton>(FForm.get(), "ButtonSetCredit")->isEnabled());

        // A failing service on the page's showing: its error as it is, the label as it was.
        Fault("{\"path\":\"/cgi-bin/auto\",\"status\":503,\"count\":1}");
        const QString label = Find<QLabel>(FForm.get(), "LabelMaxCreditSum")->text();
        // The page is left and entered again because the maximum is read on its showing. Here the
        // service's error is passed on with its code, and the label keeps the earlier figure and
        // is not blanked.
        FForm->PageControlInfo->setCurrentWidget(FForm->TSInformation);
        FForm->PageControlInfo->setCurrentWidget(FForm->TSCredit);
        QVERIFY2(FUi->Messages.last().startsWith(QStringLiteral("Ошибка!|")) && FUi->Messages.last().contains("503"),
                 qPrintable(FUi->Messages.last()));
        QCOMPARE(Find<QLabel>(FForm.get(), "LabelMaxCreditSum")->text(), label);

        // A failing service on an account change: silently none.
        Fault("{\"path\":\"/cgi-bin/auto\",\"status\":503,\"count\":1}");
        const int shown = FUi->Messages.size();
        // The same failure on an account change is handled otherwise: the maximum drops to zero,
        // which leaves no sum to ask for, and no box is opened.
        FForm->TSCredit->CBAccountCreditChange();
        QCOMPARE(FForm->TSCredit->FMaxCreditSum, Currency{});
        QCOMPARE(FUi->Messages.size(), shown);
    }

    void theCreditHandlersNeedAnAccountAndAService() {
        Open();
        // Without a credit service the controls do nothing.
        FForm->FConfig.HTTPMoneyURL.clear();
        FForm->TSCredit->TSCreditShow();
        // A maximum and a sum within it are set by hand, so that the missing service address is
        // what holds the handlers back and not an empty amount.
        FForm->TSCredit->FMaxCreditSum = Currency::FromUnits(10);
        Find<TCurrencyEdit>(FForm.get(), "CurrencyEditCredit")->SetValue(Currency::FromUnits(5));
        FForm->TSCredit->ButtonSetCreditClick();
        FForm->TSCredit->CBAccountCreditChange();
        QCOMPARE(Requests("/cgi-bin/auto"), 0);

        // A failed summary fetch keeps the accounts last read: the list is filled from them.
        Open();
        std::uint32_t now = 1'000'000;
        TScopedTickSource ticks([&now] { return now; });
        FForm->Zentik->GetUserInfo(true);
        // A minute on the replaced clock makes the summary just read too old to be used again. The
        // page therefore asks for a new one, and that request meets the fault.
        now += 60'000;
        Fault("{\"path\":\"/cgi-bin/user5\",\"status\":500,\"count\":1}");
        FForm->TSCredit->TSCreditShow();
        QVERIFY(Find<QComboBox>(FForm.get(), "CBAccountCredit")->count() > 0);
        // The first form sent nothing to this address and the provider is still the same one, so
        // the single request counted here is this form reading its maximum.
        QCOMPARE(Requests("/cgi-bin/auto"), 1);

        // An empty account list ends the handler on its number; the cursor comes back.
        Find<QComboBox>(FForm.get(), "CBAccountCredit")->clear();
        // With the list empty there is no text to turn into an account number, so the conversion
        // throws before a request is made; the count stays at 1.
        QVERIFY_THROWS_EXCEPTION(EConvertError, FForm->TSCredit->CBAccountCreditChange());
        QCOMPARE(Requests("/cgi-bin/auto"), 1);
        QVERIFY(QApplication::overrideCursor() == nullptr);
    }

    // The actions that move money or words, clicked again (and by key, and by a stray signal) while the request waits
    // and while the result box is open: each goes out once, its control disabled all the while. The open box leaves
    // the runner to other work: a tick refreshes the tray meanwhile.
    void moneyAndMessageActionsGoOutOnce_data() {
        QTest::addColumn<QString>("control"); // what the subscriber clicks
        QTest::addColumn<QString>("request"); // the request's mark in the provider's log
        QTest::addColumn<QString>("path");    // where the provider answers it
        QTest::newRow("message") << "Button1"
                                 << "message_subject="
                                 << "/cgi-bin/user5";
        QTest::newRow("card payment") << "Button2"
                                      << "cmd=user_replenish"
                                      << "/cgi-bin/user5";
        QTest::newRow("credit") << "ButtonSetCredit"
                                << "cmd=setcredit"
                                << "/cgi-bin/auto";
        QTest::newRow("password") << "ButtonChangePassword"
                                  << "cmd=user_settings"
                                  << "/cgi-bin/user5";
    }
    // The same action is tried again at two moments, while the answer is held back and while the
    // result box is open, and the requests are counted at the end. A form's button being disabled
    // is checked at both moments as well.
    void moneyAndMessageActionsGoOutOnce() {
        QFETCH(QString, control);
        QFETCH(QString, request);
        QFETCH(QString, path);
        Open();
        FillEveryAction();
        auto* button = Find<QPushButton>(FForm.get(), qPrintable(control));
        QVERIFY(button->isEnabled());
        auto again = [button] {
            QTest::mouseClick(button, Qt::LeftButton);
            QTest::keyClick(button, Qt::Key_Space);
            // A disabled button ignores the mouse and the keyboard, but a signal emitted directly
            // still reaches its slots. This third way in is held off by the handler's own guard,
            // not by the button's state.
            emit button->clicked();
        };

        bool disabledWhileWaiting = false, disabledWhileShown = false, tickedWhileShown = false;
        Fault("{\"path\":\"" + path.toStdString() + "\",\"delayMs\":300,\"count\":1}");
        // Fires 100 ms into the 300 ms the provider waits, so the repeated clicks arrive while the
        // first request is still open.
        QTimer::singleShot(100, FForm.get(), [&] {
            disabledWhileWaiting = !button->isEnabled();
            again();
        });
        FUi->WhileOpen = [&] {
            disabledWhileShown = !button->isEnabled();
            again();
            const int heartbeats = Requests("cmd=user_info");
            FForm->TimerTimer();
            // One more summary request by the time TimerTimer returns shows that the tick did its
            // work with the box still open and was not put off until it closed.
            tickedWhileShown = Requests("cmd=user_info") == heartbeats + 1;
        };
        const int shown = FUi->Messages.size();
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(FUi->Messages.size(), shown + 1);
        QVERIFY2(!FUi->Messages.last().startsWith(QStringLiteral("Ошибка")), qPrintable(FUi->Messages.last()));
        QCOMPARE(Requests(request.toStdString()), 1);
        QVERIFY(disabledWhileWaiting);
        QVERIFY(disabledWhileShown);
        QVERIFY(tickedWhileShown);
        // A repeated action might have been queued rather than dropped. The counts are therefore
        // taken once more when the outstanding work is done.
        QVERIFY(Drained()); // nothing left to come
        QCOMPARE(Requests(request.toStdString()), 1);
        QCOMPARE(FUi->Messages.size(), shown + 1);
        // A credit's sum goes back to nothing and the password's fields are emptied: nothing left to send.
        QCOMPARE(button->isEnabled(), control != "ButtonSetCredit" && control != "ButtonChangePassword");
    }

    // The cabinet carries the action out and its answer is lost, or the request is broken off before it runs: the
    // page looks at what the provider holds and tells that, never a done action as failed.
    void anActionWhoseAnswerIsLostIsToldAsFound_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("told");  // the start of the box
        QTest::addColumn<QString>("state"); // what the provider holds after it (with "!" before it: never holds)
        QTest::addColumn<QString>("before"); // what it holds before, for /control/balance: "" for the demo's own
        // The path covers the addresses of all these actions, and the query narrows the fault to
        // the one request. The requests the page sends afterwards to find out what happened carry
        // other queries and get through.
        const QString lost = R"({"path":"/cgi-bin/","query":"%1","lostAnswer":true})";
        const QString dropped = R"({"path":"/cgi-bin/","query":"%1","drop":true})";
        QTest::newRow("card credited") << "Button2" << lost.arg("cmd=user_replenish")
                                       << QStringLiteral("Информация|Платеж по карте 700100300 на сумму ")
                                       << "\"balance\": \"1734.56\"" << "";
        QTest::newRow("card not booked")
            << "Button2" << dropped.arg("cmd=user_replenish")
            << QStringLiteral("Информация|Ответ на оплату картой 700100300 не пришел, и платежа по ней пока нет.")
            << "\"balance\": \"1234.56\"" << "";
        QTest::newRow("message delivered")
            << "Button1" << lost.arg("message_subject=")
            << QStringLiteral("Внимание|Ответ на отправку сообщения не пришел: оно могло дойти до провайдера.")
            << "\"subject\": \"Тема\"" << "";
        QTest::newRow("password changed")
            << "ButtonChangePassword" << lost.arg("cmd=user_settings")
            << QStringLiteral("Информация|Пароль успешно изменен.") << "\"password\": \"n3w\"" << "";
        QTest::newRow("password not changed")
            << "ButtonChangePassword" << dropped.arg("cmd=user_settings")
            << QStringLiteral("Ошибка!|Ошибка смены пароля.") << "\"password\": \"demo\"" << "";
        QTest::newRow("credit set") << "ButtonSetCredit" << lost.arg("cmd=setcredit")
                                    << QStringLiteral("Информация|Кредит в размере 100 успешно установлен")
                                    << "\"credit\": \"100.00\"" << "";
        // The account has no credit to begin with, so the "!" asks that the 100 is not to be found
        // in the provider's state.
        QTest::newRow("credit not set") << "ButtonSetCredit" << dropped.arg("cmd=setcredit")
                                        << QStringLiteral("Ошибка|Не удалось установить кредит")
                                        << "!\"credit\": \"100.00\"" << "";
        // The account held a credit before: only one that was not there already tells that the request set it.
        const QString holds = R"({"account":100234,"credit":"%1"})";
        QTest::newRow("another credit held, credit set")
            << "ButtonSetCredit" << lost.arg("cmd=setcredit")
            << QStringLiteral("Информация|Кредит в размере 100 успешно установлен") << "\"credit\": \"100.00\""
            << holds.arg("700.00");
        // The account still holds 700 and not the 100 asked for, so the page can say for certain
        // that the request did nothing.
        QTest::newRow("another credit held, credit not set")
            << "ButtonSetCredit" << dropped.arg("cmd=setcredit") << QStringLiteral("Ошибка|Не удалось установить кредит")
            << "\"credit\": \"700.00\"" << holds.arg("700.00");
        // A credit of 100 was there before and is there after, which fits a request that ran as
        // well as one that did not. The page has to say that it cannot tell, and claim neither
        // success nor failure.
        QTest::newRow("the same credit held, request broken off")
            << "ButtonSetCredit" << dropped.arg("cmd=setcredit")
            << QStringLiteral("Ошибка|Ответ на установку кредита не пришел, и узнать, установлен ли кредит, не удалось.")
            << "\"credit\": \"100.00\"" << holds.arg("100.00");
    }
    void anActionWhoseAnswerIsLostIsToldAsFound() {
        QFETCH(QString, control);
        QFETCH(QString, fault);
        QFETCH(QString, told);
        QFETCH(QString, state);
        QFETCH(QString, before);
        Open();
        if (!before.isEmpty())
            Hold(before.toStdString());
        FillEveryAction();
        Fault(fault.toStdString());
        QTest::mouseClick(Find<QPushButton>(FForm.get(), qPrintable(control)), Qt::LeftButton);
        QCOMPARE(FUi->Messages.size(), 1);
        QVERIFY2(FUi->Messages[0].startsWith(told), qPrintable(FUi->Messages[0]));
        const std::string held = ProviderState();
        const bool never = state.startsWith('!');
        // The comparison with never turns the search round: without the "!" the text has to be
        // found, and with it a text that is found makes both sides true and fails the check.
        QVERIFY2((held.find(state.mid(never ? 1 : 0).toStdString()) != std::string::npos) != never, held.c_str());
        if (control == "Button1") { // neither sent nor failed: the text stays for the subscriber to decide
            QCOMPARE(Find<QLineEdit>(FForm.get(), "LEditSubjMessage")->text(), QStringLiteral("Тема"));
            QCOMPARE(Requests("message_subject="), 1);
        }
        if (control == "ButtonChangePassword") {
            const bool changed = state.contains("n3w");
            // The password kept by the form has to be the one the provider now holds, even though
            // the answer to the change was lost; with the wrong one the next login would fail.
            QCOMPARE(FForm->Zentik->Password, std::string(changed ? "n3w" : "demo"));
            QVERIFY(FForm->Zentik->Connected);
        }
    }

    // Goes through the refusals made on the page, then a change that succeeds and is followed into
    // the login, the settings page and the stored settings, and at last a refusal by the cabinet.
    void thePasswordChangesOnlyWithTheRightOldOne() {
        Open();
        auto fill = [&](const char* old, const char* fresh, const char* again) {
            Find<QLineEdit>(FForm.get(), "LEditChangePasswordOld")->setText(old);
            Find<QLineEdit>(FForm.get(), "LEditChangePasswordNew")->setText(fresh);
            Find<QLineEdit>(FForm.get(), "LEditChangePasswordNew2")->setText(again);
        };
        // The rows fix the order of the checks. "demo " passes as the old password, since blanks
        // around it do not count, and fails on the new ones; "Demo" with differing new ones is
        // told about the old one, which is looked at first. Letter case counts.
        const struct {
            const char *Old, *New, *Again;
            QString Told; // empty: a field left empty, nothing to tell
        } refused[] = {
            {"DEMO", "s3cret", "s3cret", QStringLiteral("Ошибка!|Старый пароль указан неверно")},
            {"demo ", "s3cret", "s3cret!", QStringLiteral("Ошибка!|Новые пароли не совпадают")},
            {"Demo", "s3cret", "s3cret!", QStringLiteral("Ошибка!|Старый пароль указан неверно")},
            {"demo", "", "", {}},
            {"", "a", "a", {}},
        };
        for (const auto& r : refused) {
            FUi->Messages.clear();
            fill(r.Old, r.New, r.Again);
            Find<QAction>(FForm.get(), "ActionChangePassword")->trigger();
            QCOMPARE(FUi->Messages, r.Told.isEmpty() ? QStringList{} : QStringList{r.Told});
            // The fields keep what was typed.
            QCOMPARE(Find<QLineEdit>(FForm.get(), "LEditChangePasswordOld")->text(), QString(r.Old));
            QCOMPARE(Find<QLineEdit>(FForm.get(), "LEditChangePasswordNew2")->text(), QString(r.Again));
        }
        FUi->Messages.clear();
        // The counter runs over the whole loop, so this covers each of the refused attempts: none
        // of them reached the cabinet.
        QCOMPARE(Requests("cmd=user_settings"), 0);
        QCOMPARE(FForm->Zentik->Password, std::string("demo"));

        // Open has already logged in, so the count is taken before the change and one more login
        // is expected after it.
        const int logins = Requests("/cgi-bin/aaa5");
        fill(" demo ", "n3w pass", "n3w pass");
        QTest::mouseClick(Find<QPushButton>(FForm.get(), "ButtonChangePassword"), Qt::LeftButton);
        QCOMPARE(FUi->Messages, QStringList{QStringLiteral("Информация|Пароль успешно изменен.")});
        QCOMPARE(FForm->Zentik->Password, std::string("n3w pass"));
        QCOMPARE(Requests("/cgi-bin/aaa5"), logins + 1);
        // The blank inside the new password is kept and sent as %20; it is the blanks around the
        // old one that are dropped.
        QCOMPARE(Requests("&password=n3w%20pass"), 1); // the login with the new one
        QVERIFY(FForm->Zentik->Connected);
        QVERIFY(Find<QLineEdit>(FForm.get(), "LEditChangePasswordOld")->text().isEmpty() &&
                Find<QLineEdit>(FForm.get(), "LEditChangePasswordNew")->text().isEmpty() &&
                Find<QLineEdit>(FForm.get(), "LEditChangePasswordNew2")->text().isEmpty());
        QCOMPARE(Find<QLineEdit>(FForm.get(), "LEPassword")->text(), QString("n3w pass"));
        // The new password is already stored by the change itself, so the settings page has
        // nothing left to apply.
        QVERIFY(!Find<QPushButton>(FForm.get(), "ButtonSettingApply")->isEnabled());
        {
            // A second store is built on the same files and read from scratch, which shows that
            // the password was written out and not just kept by the running form. The inner block
            // ends these objects before the test goes on.
            TRegistry registry(FBox->File("registry.reg"));
            TDataProtection protection(FBox->File("protect.key"), FBox->File("machine-id"));
            TAutorun autorun(FBox->File("Zentik.desktop"));
            TLocalSettingsStore store(registry, protection, autorun);
            TLocalSettings settings;
            (void)store.LoadFromIniLocal(settings);
            QCOMPARE(settings.Password, std::string("n3w pass"));
        }

        // The cabinet refuses: said, and the fields emptied.
        Fault("{\"path\":\"/cgi-bin/user5\",\"status\":500,\"count\":1}");
        // The old password given is the right one by now and the new ones agree, so the page's own
        // checks pass and the refusal comes from the cabinet. Unlike the refusals above, this one
        // empties the fields.
        fill("n3w pass", "other", "other");
        Find<QAction>(FForm.get(), "ActionChangePassword")->trigger();
        QCOMPARE(FUi->Messages.last(), QStringLiteral("Ошибка!|Ошибка смены пароля."));
        QCOMPARE(FForm->Zentik->Password, std::string("n3w pass"));
        QVERIFY(Find<QLineEdit>(FForm.get(), "LEditChangePasswordOld")->text().isEmpty());
        QVERIFY(!Find<QPushButton>(FForm.get(), "ButtonChangePassword")->isEnabled()); // nothing left to send
    }
};

// A main of its own is needed because the pages run under TZentikApplication, which QTEST_MAIN
// would not create. The platform has to be set before that object is made, since Qt loads its
// platform plugin then; qputenv also overrides a value from the environment, so no display is
// needed.
int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TZentikApplication app(argc, argv);
    AccountPagesTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "AccountPagesTest.moc"
