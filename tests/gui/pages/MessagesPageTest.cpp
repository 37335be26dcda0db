// SPDX-License-Identifier: GPL-3.0-or-later
// The messages page against the demo provider, offscreen.
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <filesystem>

#include "core/base/Win1251.h"
#include "gui/app/FormFixture.h"
#include "gui/app/TZentikApplication.h"
#include "gui/pages/GridOrder.h"
#include "gui/widgets/QtText.h"

using namespace zentik;
using namespace zentik::test;

// Drives the messages page of the main form with simulated clicks and keys and compares the grid,
// the viewer, the message table, the log and the stored file with what the demo provider was told
// to hold. A test changes the provider's side through PostMessage, Fault or a prepared state file,
// then triggers a load, a check or a send, and reads the result from the table behind the grid.
// The helpers look the widgets up through FForm at every call, so they stay valid when a test
// replaces the form. The grid is built when the page is first opened, so a test has to show the
// page before it uses Grid, ClickRow, ClickTitle or Subjects.
class MessagesPageTest : public QObject, TFormFixture {
    Q_OBJECT

    std::unique_ptr<TFormMain> FForm;

    TDataTable& Messages() { return FForm->DM->ADODSMessages; }
    QTableView* Grid() { return Find<TDBGrid>(FForm.get(), "DBGridEhMessages")->View(); }
    // Clicks the subject cell of a row counted from 0, while RecNo counts from 1: ClickRow(1)
    // makes record 2 current. Scrolling comes first because visualRect gives viewport coordinates,
    // and a row out of view would put the click outside the viewport.
    void ClickRow(int row) {
        Grid()->scrollTo(Grid()->model()->index(row, 1));
        QTest::mouseClick(Grid()->viewport(), Qt::LeftButton, {},
                          Grid()->visualRect(Grid()->model()->index(row, 1)).center());
    }
    // Aims at the middle of the title. Near the edge of a section the header takes a press as the
    // start of a column resize, and the sort order would not change. sectionViewportPosition
    // already allows for horizontal scrolling.
    void ClickTitle(int column) {
        QHeaderView* header = Grid()->horizontalHeader();
        QTest::mouseClick(
            header->viewport(), Qt::LeftButton, {},
            QPoint(header->sectionViewportPosition(column) + header->sectionSize(column) / 2, header->height() / 2));
    }
    // Reads the subjects through the grid's model, thus in the order the list shows them, as
    // Windows-1251 strings that compare directly with Utf8ToWin1251 results.
    std::vector<std::string> Subjects() {
        std::vector<std::string> subjects;
        for (int r = 0; r < Messages().RecordCount(); ++r)
            subjects.push_back(W(Grid()->model()->index(r, 1).data().toString()));
        return subjects;
    }
    // Puts a message into the provider's cabinet behind the form's back. The form learns of it at
    // its next load or check, so a test has to trigger one before it looks for the message.
    void PostMessage(const std::string& json) {
        httplib::Client c("127.0.0.1", FPort);
        c.Post("/control/message", json, "application/json");
    }
    // The log is searched as Windows-1251 bytes while the literals here are UTF-8, so a Cyrillic
    // needle has to be converted or it would not be found.
    bool LogHas(const char* utf8) { return Log(*FForm).find(Utf8ToWin1251(utf8)) != std::string::npos; }

private slots:
    // Qt Test calls this before each test function and again before each data row, so no messages
    // or sort order carry over. The order matters: the provider runs before its address is stored,
    // and the account is stored before the form is created.
    void init() {
        StartProvider();
        Store(Base() + "/zentik", "demo");
        FForm = NewForm();
        FForm->FormCreate();
        FForm->resize(700, 520);
        FForm->show();
        // Clicks and grabs depend on real widget geometry, so the test waits until the window is
        // exposed. If this fails, Qt Test skips the test function itself.
        QVERIFY(QTest::qWaitForWindowExposed(FForm.get()));
    }
    // Also runs after a failed test. The form is destroyed while its provider is still running, so
    // it does not outlive the server it talks to.
    void cleanup() {
        FForm.reset();
        StopProvider();
    }

    void showingThePageSetsTheWeekAndTheLoadAddsEachMessageOnce() {
        FForm->PageControlMain->setCurrentWidget(FForm->TSSetting);
        // An old date is set while another page is current, so the week found after the switch can
        // come from nothing but showing the page.
        Find<QDateEdit>(FForm.get(), "DTPStartMessages")->setDate(QDate(2020, 1, 1));
        FForm->PageControlMain->setCurrentWidget(FForm->TSMessages);
        // The period runs from seven days back to tomorrow: on the 15th it is the 8th to the 16th,
        // which takes in all of today.
        QCOMPARE(Find<QDateEdit>(FForm.get(), "DTPStartMessages")->date(), QDate::currentDate().addDays(-7));
        QCOMPARE(Find<QDateEdit>(FForm.get(), "DTPStopMessages")->date(), QDate::currentDate().addDays(1));
        // Showing the page sets the period but loads nothing; the rows come with the button.
        QCOMPARE(Messages().RecordCount(), 0);

        QTest::mouseClick(Find<QPushButton>(FForm.get(), "ButtonGetMessages"), Qt::LeftButton);
        QCOMPARE(Messages().RecordCount(), 2);
        QVERIFY(std::filesystem::exists(FForm->DM->FMessagesFileName));
        // The load makes the first record current, and the grid agrees: RecNo 1 is row 0.
        QCOMPARE(Messages().RecNo(), 1);
        QCOMPARE(Grid()->currentIndex().row(), 0);
        Messages().First();
        QCOMPARE(Find<TDBRichEdit>(FForm.get(), "DBRichEditMessages")->Text(),
                 Q(Messages().FieldByName("Message").AsString()));
        QVERIFY(!FForm->FAccount->NewMessage()); // the manual load announces nothing
        // A cursor still set here would mean that the load had left its busy cursor on the
        // application.
        QVERIFY(QApplication::overrideCursor() == nullptr);

        // Again: nothing new. A message that arrived meanwhile is added, new.
        QTest::mouseClick(Find<QPushButton>(FForm.get(), "ButtonGetMessages"), Qt::LeftButton);
        QCOMPARE(Messages().RecordCount(), 2);
        PostMessage("{\"subject\":\"Третье\",\"body\":\"Текст\"}");
        QTest::mouseClick(Find<QPushButton>(FForm.get(), "ButtonGetMessages"), Qt::LeftButton);
        QCOMPARE(Messages().RecordCount(), 3);
        // Locate moves to the record it finds, so the State read next is that of the new message.
        // The temporary string behind the view lives until the end of the full expression, which
        // is long enough for the call.
        QVERIFY(Messages().Locate("Subject", std::string_view(Utf8ToWin1251("Третье"))));
        // State 1 is a new message; a click on the row turns it into 0, and a message sent from
        // here starts at -1.
        QCOMPARE(Messages().FieldByName("State").AsInteger(), 1);

        // The viewer follows the row the subscriber picks.
        ClickRow(1);
        QCOMPARE(Messages().RecNo(), 2);
        QCOMPARE(Find<TDBRichEdit>(FForm.get(), "DBRichEditMessages")->Text(),
                 Q(Messages().FieldByName("Message").AsString()));
    }

    void theTitleClicksCycleTheOrderAndEachColumnKeepsItsMarker() {
        FForm->PageControlMain->setCurrentWidget(FForm->TSMessages);
        QTest::mouseClick(Find<QPushButton>(FForm.get(), "ButtonGetMessages"), Qt::LeftButton);
        // Posted after the first load so that it is later than the two demo messages; its place in
        // the list then tells which way the dates run.
        PostMessage("{\"subject\":\"Новейшее\",\"body\":\"Текст\"}");
        QTest::mouseClick(Find<QPushButton>(FForm.get(), "ButtonGetMessages"), Qt::LeftButton);
        QCOMPARE(Messages().RecordCount(), 3);
        const std::string newest = Utf8ToWin1251("Новейшее");

        // Each entry is one click and they build on one another, so they can't be reordered. The
        // list starts at date descending, hence the first click gives ascending. The subject click
        // in between leaves the date marker at smDownEh, and the last click turns that marker to
        // smUpEh instead of starting over.
        const struct {
            int Column;
            const char* Order;
            TSortMarker Marker;
        } clicks[] = {
            {0, "[SendDate] ASC", TSortMarker::smDownEh}, // newest last
            {0, "[SendDate] DESC", TSortMarker::smUpEh},  // newest first
            {0, "[SendDate] ASC", TSortMarker::smDownEh}, // newest last again
            {1, "[Subject] ASC", TSortMarker::smDownEh},  // a column without a marker starts ascending
            {0, "[SendDate] DESC", TSortMarker::smUpEh},  // the date column went on from its own marker
        };
        for (const auto& click : clicks) {
            ClickTitle(click.Column);
            QCOMPARE(Messages().Sort(), std::string(click.Order));
            QCOMPARE(Find<TDBGrid>(FForm.get(), "DBGridEhMessages")->SortMarker(click.Column), click.Marker);
            // Of three rows the newest is at index 0 when the marker is smUpEh and at index 2
            // otherwise. The subject order says nothing about dates, so that click is left out.
            if (click.Column == 0)
                QCOMPARE(Subjects()[click.Marker == TSortMarker::smUpEh ? 0 : 2], newest);
        }
        // The last click sorted by date, yet the subject column still has the marker from its own
        // click.
        QCOMPARE(Find<TDBGrid>(FForm.get(), "DBGridEhMessages")->SortMarker(1), TSortMarker::smDownEh);
        QVERIFY(QApplication::overrideCursor() == nullptr);
    }

    // Messages stored and messages of the cabinet, each in a mixed order: at start and after every load the list
    // stands as the date's marker shows it, also when the list is built only after the check has loaded.
    void theRowsStandAsTheMarkerShows_data() {
        QTest::addColumn<bool>("stored");     // a messages file from an earlier run
        QTest::addColumn<int>("titleClicks"); // on "Дата" before the load
        QTest::addColumn<bool>("check");      // the periodic check loads, else the subscriber's "Получить"
        QTest::addColumn<bool>("shownFirst"); // the page is opened before the load, else only after it
        // The values follow the column order above. A title can be clicked only once the grid
        // exists, so a row with titleClicks above 0 needs shownFirst to be true.
        QTest::newRow("a load, newest first") << true << 0 << false << true;
        QTest::newRow("a load, newest last") << true << 1 << false << true;
        QTest::newRow("first start, a load") << false << 0 << false << true;
        QTest::newRow("first start, a check") << false << 0 << true << true;
        QTest::newRow("a check, newest last") << true << 1 << true << true;
        QTest::newRow("a check before the page is first opened") << true << 0 << true << false;
        QTest::newRow("first start, a check before the page is first opened") << false << 0 << true << false;
    }
    // Drops the form and provider made by init and builds its own pair, so that the cabinet and
    // the messages file are in place before the form starts. The order is then checked on opening
    // the page and again after the load.
    void theRowsStandAsTheMarkerShows() {
        QFETCH(bool, stored);
        QFETCH(int, titleClicks);
        QFETCH(bool, check);
        QFETCH(bool, shownFirst);
        QJsonArray cabinet;
        // The days are neither ascending nor descending, so rows left in the order of arrival
        // would fail. These messages are at hour 10 and the stored ones at 12, which keeps the two
        // from day -5 apart.
        for (int day : {-6, -1, -4, -2, -5})
            cabinet.append(QJsonObject{{"sendDate", DayText(day, 10)},
                                       {"readDate", DayText(day, 10)},
                                       {"subject", DayText(day, 10)},
                                       {"body", "b"}});
        QTemporaryDir dir;
        // The new state is the running provider's own with its messages replaced, so it is taken
        // before that provider is stopped.
        WriteStateWith(ProviderState(), "messages", cabinet, dir.filePath("state.json"));
        FForm.reset();
        StopProvider();
        StartProvider({"--state", dir.filePath("state.json").toStdString()});
        if (stored) {
            TDataTable earlier(TDM::MessagesFields());
            earlier.CreateDataSet();
            // Mixed as well, and interleaved with the cabinet's days: by date, -3 falls between -4
            // and -2. New rows therefore have to be sorted in among the stored ones, not just put
            // before or after them.
            for (int day : {-3, -7, -5}) {
                const QDate at = QDate::currentDate().addDays(day);
                earlier.Append();
                earlier.FieldByName("SendDate").SetAsDateTime(EncodeDateTime(at.year(), at.month(), at.day(), 12));
                earlier.FieldByName("Subject").SetAsString(DayText(day, 12).toStdString());
                // Stored as read, so these rows are not new messages to the form.
                earlier.FieldByName("State").SetAsInteger(0);
                earlier.Post();
            }
            // create_directories accepts a directory that exists already, so this works whether or
            // not DB is there. The file has to be written before FormCreate, as the stored rows
            // are expected right after start.
            std::filesystem::create_directories(FBox->File("program") + "/DB");
            earlier.SaveToFile(FBox->File("program") + "/DB/message.xml");
        }
        // The provider was restarted, so its address is asked for and stored again.
        Store(Base() + "/zentik", "demo");
        FForm = NewForm();
        FForm->FormCreate();
        FForm->resize(700, 520);
        FForm->show();
        QVERIFY(QTest::qWaitForWindowExposed(FForm.get()));
        QCOMPARE(Messages().RecordCount(), stored ? 3 : 0);
        // The list is built when the page is first opened; the rows take its order from the start.
        QVERIFY(!FForm->findChild<TDBGrid*>("DBGridEhMessages"));
        QCOMPARE(Messages().Sort(), std::string("[SendDate] DESC"));
        TDBGrid* grid = nullptr;
        // Opens the page and checks what it shows at that moment. A failing QVERIFY or QCOMPARE in
        // here returns from the lambda alone, not from the test, so the caller has to ask whether
        // the test has failed.
        auto open = [&] {
            FForm->PageControlMain->setCurrentWidget(FForm->TSMessages);
            grid = Find<TDBGrid>(FForm.get(), "DBGridEhMessages");
            QVERIFY(grid->isVisible());
            VerifyRowsFollowTheMarker(grid, "SendDate", 1);
            // On a first start the table is empty; there is no current message to compare with the
            // list and the viewer.
            if (Messages().IsEmpty())
                return;
            // The list and the viewer show the current message, however late they were made.
            QCOMPARE(grid->View()->currentIndex().row(), Messages().RecNo() - 1);
            QCOMPARE(Find<TDBRichEdit>(FForm.get(), "DBRichEditMessages")->Text(),
                     Q(Messages().FieldByName("Message").AsString()));
        };
        if (shownFirst)
            open();
        // Stops here if open failed, since grid may still be null or the rows wrong already.
        if (QTest::currentTestFailed())
            return;
        // The list starts descending, so one click gives the oldest message first, and the load
        // has to keep that order.
        for (int i = 0; i < titleClicks; ++i)
            ClickTitle(0);
        if (check)
            FForm->TSMessages->ActionCheckMessageExecute();
        else
            QTest::mouseClick(Find<QPushButton>(FForm.get(), "ButtonGetMessages"), Qt::LeftButton);
        // Makes sure that the order check means something: with a file the load must add to the
        // three stored rows, and without one there must be at least two, as a single row is in
        // order whatever the sort.
        QVERIFY(Messages().RecordCount() > (stored ? 3 : 1));
        if (!shownFirst) {
            Messages().MoveTo(2); // a current message other than the first
            open();
        }
        // Repeated because a page opened earlier has been checked only with the rows it had before
        // the load.
        VerifyRowsFollowTheMarker(grid, "SendDate", 1);
        // The subscriber's own load goes to the first row of the list. The periodic check keeps
        // the current message instead, so it is left out here.
        if (!check)
            QCOMPARE(Messages().RecNo(), 1); // the newest or the oldest, as the list shows them
    }

    // Asks the colour rule directly and then looks at painted pixels. The rule goes in this order:
    // a new message is green, then the focused cell keeps the default look, then the rest of the
    // current row is aqua.
    void newRowsAreMoneyGreenAndTheCurrentRowAqua() {
        FForm->PageControlMain->setCurrentWidget(FForm->TSMessages);
        QTest::mouseClick(Find<QPushButton>(FForm.get(), "ButtonGetMessages"), Qt::LeftButton);
        const QColor green(192, 220, 192), aqua(0, 255, 255);
        QCOMPARE(FForm->TSMessages->DBGridEhMessagesDrawColumnCell(0, true, false), green);
        QCOMPARE(FForm->TSMessages->DBGridEhMessagesDrawColumnCell(0, true, true), green); // new wins over the focus
        ClickRow(0);                                                                       // read now
        const struct {
            bool CurrentRow, FocusedCell;
            // An invalid QColor stands for no colour of its own, so the grid paints the cell as
            // usual.
            QColor Expected;
        } cells[] = {
            {true, false, aqua},     // the current row
            {true, true, QColor()},  // the focused cell of a focused grid: the default look
            {false, false, QColor()} // any other read row
        };
        for (const auto& cell : cells)
            QCOMPARE(FForm->TSMessages->DBGridEhMessagesDrawColumnCell(0, cell.CurrentRow, cell.FocusedCell),
                     cell.Expected);
        // Row 1 was not clicked, so it is still new and green although it is not the current row.
        QCOMPARE(FForm->TSMessages->DBGridEhMessagesDrawColumnCell(1, false, false), green);

        // As painted: the unread row is money green, the current row of an unfocused grid aqua.
        Find<QPushButton>(FForm.get(), "ButtonGetMessages")->setFocus();
        // The focus went to the button first; with a focused grid the current cell would have the
        // default look and not aqua.
        Messages().First();
        const QImage image = Grid()->viewport()->grab().toImage();
        const auto pixel = [&](int row) {
            const QRect r = Grid()->visualRect(Grid()->model()->index(row, 1));
            // Samples close to the right edge of the subject cell at half height, away from the
            // start of the text and a few pixels inside the border, so that the background is
            // read.
            return image.pixelColor(r.right() - 3, r.center().y());
        };
        QCOMPARE(pixel(0), aqua);
        QCOMPARE(pixel(1), green);
    }

    // Follows one message from announcement to read: the check announces, the balloon opens the
    // page, the arrow key moves without reading, and the click marks the row read and ends the
    // announcement.
    void clickingARowMarksItReadAndEndsTheAnnouncement() {
        FForm->TSMessages->ActionCheckMessageExecute(); // the two demo messages, new
        QVERIFY(FForm->FAccount->NewMessage());
        // Kept as a baseline: what matters later is that the count has not grown, not how many
        // balloons the first check showed.
        const int balloons = FUi->Balloons.size();
        FForm->FWTrayIconBalloonUserClick();
        QCOMPARE(FForm->PageControlMain->currentWidget(), FForm->TSMessages);
        QCOMPARE(Messages().RecNo(), 1);

        // The keyboard only moves.
        Grid()->setFocus();
        QTest::keyClick(Grid(), Qt::Key_Down);
        QCOMPARE(Messages().RecNo(), 2);
        // The record became current without being read, so moving through the list by keyboard
        // leaves the announcement on.
        QCOMPARE(Messages().FieldByName("State").AsInteger(), 1);
        QVERIFY(FForm->FAccount->NewMessage());

        // Row 1 is already current from the key press. The click still has to mark it read, so
        // that can't hang on a change of the current row.
        ClickRow(1);
        QCOMPARE(Messages().FieldByName("State").AsInteger(), 0);
        // Remembered to recognise the message after the next check, as a record number alone could
        // point to another one.
        const std::string read = Messages().FieldByName("Subject").AsString();
        // One click ends the announcement for the whole list, although the other message still has
        // State 1.
        QVERIFY(!FForm->FAccount->NewMessage());
        QVERIFY(FForm->TrayImageIndex() != 3);
        FForm->TSMessages->ActionCheckMessageExecute();
        QCOMPARE(FForm->DM->ADODSMessages.RecordCount(), 2);
        QCOMPARE(FUi->Balloons.size(), balloons);                     // nothing new, nothing waiting: no balloon
        FForm->FWTrayIconBalloonUserClick();                          // and a click on an old balloon does nothing
        QCOMPARE(Messages().FieldByName("Subject").AsString(), read); // the check kept the current message

        // The other message is still new; the store (its file and journal) has the change after the next save.
        QVERIFY(Messages().Locate("State", std::int32_t{1}));
        FForm->TSMessages->ActionCheckMessageExecute();
        TDataTable saved(TDM::MessagesFields());
        // The reader is given the directory above the one that holds the file, hence parent_path
        // twice: the first call drops the file name, the second its folder.
        TDM::ReadStoredTable(std::filesystem::path(FForm->DM->FMessagesFileName).parent_path().parent_path().string(),
                             "message.xml", saved);
        QVERIFY(saved.Locate("State", std::int32_t{0}));
    }

    // Goes through refusal, failure and success in turn. The failed attempt leaves the fields
    // filled, and the second click sends that same text.
    void sendingChecksTheFieldsAndReportsTheOutcome() {
        FForm->PageControlMain->setCurrentWidget(FForm->TSMessages);
        // Blanks, tabs and line breaks alone count as empty. The recorded message is the caption
        // and the text joined by a bar, and it names the field that is missing.
        const struct {
            const char* Subject;
            const char* Body;
            const char* Message;
        } refused[] = {
            {"", "Текст", "Ошибка!|Заполните тему сообщения!"},
            {" \t ", "Текст", "Ошибка!|Заполните тему сообщения!"},
            {"Тема", "", "Ошибка!|Заполните текст сообщения!"},
            {"Тема", "  \n ", "Ошибка!|Заполните текст сообщения!"},
        };
        for (const auto& r : refused) {
            Find<QLineEdit>(FForm.get(), "LEditSubjMessage")->setText(QString::fromUtf8(r.Subject));
            Find<QPlainTextEdit>(FForm.get(), "MemoBodyMessage")->setPlainText(QString::fromUtf8(r.Body));
            QTest::mouseClick(Find<QPushButton>(FForm.get(), "Button1"), Qt::LeftButton);
            QCOMPARE(FUi->Messages.last(), QString::fromUtf8(r.Message));
        }
        // All four attempts were refused in the form itself; nothing reached the provider.
        QCOMPARE(Requests("message_subject"), 0);

        // A failed send keeps the fields and leaves the table alone.
        Find<QLineEdit>(FForm.get(), "LEditSubjMessage")->setText(QStringLiteral("  Вопрос "));
        Find<QPlainTextEdit>(FForm.get(), "MemoBodyMessage")->setPlainText(QStringLiteral("Когда?\nСпасибо"));
        // The fault has a count of 1, so it hits the first send and the retry below goes through.
        Fault("{\"path\":\"/cgi-bin/user5\",\"status\":500,\"count\":1}");
        QTest::mouseClick(Find<QPushButton>(FForm.get(), "Button1"), Qt::LeftButton);
        QCOMPARE(FUi->Messages.last(), QStringLiteral("Ошибка!|Ошибка отправки сообщения!"));
        QCOMPARE(Find<QLineEdit>(FForm.get(), "LEditSubjMessage")->text(), QStringLiteral("  Вопрос "));
        QCOMPARE(Messages().RecordCount(), 0);
        QVERIFY(LogHas("ERROR Ошибка отправки сообщения! - "));

        QTest::mouseClick(Find<QPushButton>(FForm.get(), "Button1"), Qt::LeftButton);
        QCOMPARE(FUi->Messages.last(), QStringLiteral("Информация|Сообшение успешно отправлено."));
        QVERIFY(ProviderState().find("\"subject\": \"Вопрос\"") != std::string::npos); // sent trimmed
        QVERIFY(LogHas("Сообшение успешно отправлено"));
        QVERIFY(LogHas("Когда?\nСпасибо")); // the text too, at level 2
        QCOMPARE(Messages().RecordCount(), 1);
        // The provider got the trimmed subject, but the local copy keeps the typed one: the prefix
        // ends in one space and the text starts with two, which makes three after the colon.
        QCOMPARE(Messages().FieldByName("Subject").AsString(), Utf8ToWin1251("Sent:   Вопрос ")); // as typed
        QCOMPARE(Messages().FieldByName("Message").AsString(), Utf8ToWin1251("Исходящее сообщение:\nКогда?\nСпасибо"));
        QCOMPARE(Messages().FieldByName("State").AsInteger(), -1);
        // The fields are cleared after a success; after the failure above the subject was still
        // there.
        QVERIFY(Find<QLineEdit>(FForm.get(), "LEditSubjMessage")->text().isEmpty() &&
                Find<QPlainTextEdit>(FForm.get(), "MemoBodyMessage")->toPlainText().isEmpty());

        // Clicking one's own sent message makes it read as well.
        ClickRow(0);
        QCOMPARE(Messages().FieldByName("State").AsInteger(), 0);
    }

    // Three clicks arrive while another request is waiting: two on send and one on load. They have
    // to be held until that request ends, and the double click on send must give one message.
    void anActionDuringAnotherRequestRunsOnceAfterIt() {
        FForm->PageControlMain->setCurrentWidget(FForm->TSMessages);
        Find<QLineEdit>(FForm.get(), "LEditSubjMessage")->setText(QStringLiteral("Тема"));
        Find<QPlainTextEdit>(FForm.get(), "MemoBodyMessage")->setPlainText(QStringLiteral("Текст"));
        // The delay keeps the first request open for 300 ms, so the timer at 50 ms fires well
        // inside it.
        Fault("{\"path\":\"/cgi-bin/user5\",\"delayMs\":300,\"count\":1}");
        bool clicked = false;
        // The form is the context object, so the timer is dropped if the form is destroyed before
        // it fires.
        QTimer::singleShot(50, FForm.get(), [&] {
            QTest::mouseClick(Find<QPushButton>(FForm.get(), "Button1"),
                              Qt::LeftButton); // while the switch waits for the cabinet
            QTest::mouseClick(Find<QPushButton>(FForm.get(), "Button1"), Qt::LeftButton);
            QTest::mouseClick(Find<QPushButton>(FForm.get(), "ButtonGetMessages"), Qt::LeftButton);
            clicked = true;
        });
        FForm->ActionDisableInternetExecute();
        // Proves that the clicks happened while the call was still waiting. Without this the test
        // could pass with no overlap at all.
        QVERIFY(clicked);
        // The held actions run after the call has returned, so the test keeps the event loop going
        // until their results appear.
        QTRY_COMPARE(FUi->Messages.size(), 1);
        QCOMPARE(FUi->Messages.last(), QStringLiteral("Информация|Сообшение успешно отправлено."));
        // One row for the sent message and two demo messages from the load.
        QTRY_COMPARE(Messages().RecordCount(), 3); // the load came too
        QVERIFY(Drained());
        // Counted at the provider and, below, in the messages shown: a second send would raise one
        // or both.
        QCOMPARE(Requests("message_subject"), 1);
        QCOMPARE(FUi->Messages.size(), 1);
    }

    void theViewerOpensLinksWithTheLeftButtonOnly() {
        PostMessage("{\"subject\":\"Ссылка\",\"body\":\"Подробнее: https://example.invalid/news?id=1. Спасибо\"}");
        FForm->PageControlMain->setCurrentWidget(FForm->TSMessages);
        QTest::mouseClick(Find<QPushButton>(FForm.get(), "ButtonGetMessages"), Qt::LeftButton);
        QVERIFY(Messages().Locate("Subject", std::string_view(Utf8ToWin1251("Ссылка"))));
        TDBRichEdit* viewer = Find<TDBRichEdit>(FForm.get(), "DBRichEditMessages");
        QCOMPARE(viewer->Text(), QStringLiteral("Подробнее: https://example.invalid/news?id=1. Спасибо"));
        QTextCursor at = viewer->document()->find(QStringLiteral("example"));
        QVERIFY(!at.isNull());
        // find returns a cursor that stands at the end of the match, so this point lies in the
        // middle of the address, just after "example".
        const QPoint link = viewer->cursorRect(at).center();
        // The other buttons come first, while nothing has been opened yet, so an address in the
        // list could only be theirs.
        QTest::mouseClick(viewer->viewport(), Qt::RightButton, {}, link);
        QTest::mouseClick(viewer->viewport(), Qt::MiddleButton, {}, link);
        QVERIFY(FUi->Opened.isEmpty());
        QTest::mouseClick(viewer->viewport(), Qt::LeftButton, {}, link);
        // The sentence's full stop directly after the address is not part of the link.
        QCOMPARE(FUi->Opened, QStringList{"https://example.invalid/news?id=1"});
        QTest::mouseClick(viewer->viewport(), Qt::LeftButton, {},
                          viewer->cursorRect(viewer->document()->find("Спасибо")).center());
        QCOMPARE(FUi->Opened.size(), 1); // plain text is no link
        QVERIFY(viewer->isReadOnly());
    }

    void theNavigatorDeletesWithoutAsking() {
        FForm->PageControlMain->setCurrentWidget(FForm->TSMessages);
        QTest::mouseClick(Find<QPushButton>(FForm.get(), "ButtonGetMessages"), Qt::LeftButton);
        // A confirmation would be answered with no and the row would stay. That the count drops
        // from 2 to 1 shows that no question was in the way.
        FUi->Answer = false;
        QTest::mouseClick(Find<TDBNavigator>(FForm.get(), "DBNavigator1")->Delete, Qt::LeftButton);
        QCOMPARE(Messages().RecordCount(), 1);
        QCOMPARE(Find<TDBNavigator>(FForm.get(), "DBNavigator1")->Delete->toolTip(), QStringLiteral("Удалить запись"));
    }
};

int main(int argc, char** argv) {
    // Has to be set before the application object is made, because Qt picks its platform plugin
    // there. It also replaces a value from the environment, so no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TZentikApplication app(argc, argv);
    MessagesPageTest test;
    // qExec returns the number of failed tests, so the exit code is 0 when all of them pass.
    return QTest::qExec(&test, argc, argv);
}

#include "MessagesPageTest.moc"
