// SPDX-License-Identifier: GPL-3.0-or-later
// The shared pieces of the data pages over a real table, offscreen.
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include "gui/widgets/TDBGrid.h"
#include "gui/widgets/TDBNavigator.h"
#include "gui/widgets/TDBRichEdit.h"
#include "gui/widgets/TDataTableModel.h"

using namespace zentik;

// Connects the grid, its table model, the navigator and the message viewer to a live TDataTable
// and checks that a change on one side reaches the other. The table tests each build their own
// table, so no rows carry over from one to the next. The widgets work on that table directly:
// clicks move or delete its records, and posts, moves and deletes show up in the widgets. Link
// markup is checked apart from this, as a plain text-to-HTML function. A method ending in _data
// supplies the rows for its namesake, which runs once for each row.
class DataPagesTest : public QObject {
    Q_OBJECT

    static void Fill(TDataTable& t) {
        // The data set must exist before rows go in. Row i gets day i of December 2026 at 10:00,
        // the sum 100 * i and the comment "p" plus i, so the sums are 100, 200 and 300.
        t.CreateDataSet();
        for (int i = 1; i <= 3; ++i) {
            t.Append();
            t.FieldByName("PaymentDate").SetAsDateTime(EncodeDateTime(2026, 12, i, 10));
            t.FieldByName("Sum").SetAsCurrency(Currency::FromUnits(100 * i));
            t.FieldByName("Comments").SetAsString("p" + std::to_string(i));
            t.Post();
        }
        // Appending leaves the table on the last row; the tests count on starting from record 1.
        t.First();
    }

private slots:
    void theGridFollowsTheTableBothWaysAndTotalsFollowChanges() {
        TDataTable t(
            {{"PaymentDate", TFieldType::DateTime}, {"Sum", TFieldType::Currency}, {"Comments", TFieldType::String}});
        Fill(t);
        TFormatSettings ru = TFormatSettings::Russian();
        TDataTableModel model(t, {{"PaymentDate", "Дата"}, {"Sum", "Сумма"}, {"Comments", "Комментарий"}}, ru);
        TDBGrid grid(&model, {TFooterKind::Count, TFooterKind::Sum, TFooterKind::None});
        grid.resize(400, 300);
        grid.show();
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(model.data(model.index(0, 2), Qt::DisplayRole).toString(), QString("p1"));
        QCOMPARE(model.data(model.index(1, 0), Qt::DisplayRole).toString(), QString("02.12.2026 10:00:00"));
        QCOMPARE(grid.FooterText(0), QString("3"));

        // A click moves the table; a move of the table selects the row.
        grid.View()->setCurrentIndex(model.index(1, 0));
        // Model rows count from 0 and RecNo from 1, so the click on row 1 is record 2.
        QCOMPARE(t.RecNo(), 2);
        t.Last();
        QCOMPARE(grid.View()->currentIndex().row(), 2);

        // The grid is already shown here, so the new row must reach the model and the footer
        // through the table's own notifications.
        t.Append();
        t.FieldByName("Sum").SetAsCurrency(Currency::FromRaw(5000)); // 0,50
        t.Post();
        QCOMPARE(model.rowCount(), 4);
        QCOMPARE(grid.FooterText(0), QString("4"));
        // Raw currency counts ten-thousandths: 100 + 200 + 300 + 0.50 = 600.50, which is 6005000
        // raw.
        QCOMPARE(model.SumCurrency("Sum"), Currency::FromRaw(6005000));

        QSignalSpy titles(&grid, &TDBGrid::TitleClicked);
        grid.SetSortMarker(0, TSortMarker::smUpEh);
        grid.SetSortMarker(2, TSortMarker::smDownEh);
        QCOMPARE(grid.SortMarker(0), TSortMarker::smUpEh); // each column keeps its own
        QCOMPARE(grid.SortMarker(1), TSortMarker::smNoneEh);
        // A Qt header shows one sort indicator at a time, so it follows the marker set last, on
        // column 2, while column 0 still keeps its own marker in the grid.
        QCOMPARE(grid.View()->horizontalHeader()->sortIndicatorSection(), 2);
        QCOMPARE(grid.View()->horizontalHeader()->sortIndicatorOrder(), Qt::AscendingOrder);
        // Emitting the header's signal stands in for a mouse click on the title and must give
        // exactly one TitleClicked.
        emit grid.View()->horizontalHeader()->sectionClicked(1);
        QCOMPARE(titles.count(), 1);
    }

    // Each total is shown whole under its column, whatever the column's values and however the column is sized.
    void everyFooterShowsItsWholeText_data() {
        QTest::addColumn<int>("type");     // TFieldType of the summed column
        QTest::addColumn<double>("value"); // each row's value
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("width"); // 0: the column fits its contents, else a fixed width
        // The field type travels as an int, which QFETCH can read without registering TFieldType
        // as a metatype; the test casts it back.
        const int currency = static_cast<int>(TFieldType::Currency), real = static_cast<int>(TFieldType::Float);
        QTest::newRow("twelve payments of 900") << currency << 900.0 << 12 << 0;
        QTest::newRow("a million in payments") << currency << 99999.99 << 12 << 0;
        QTest::newRow("traffic volume") << real << 98765.432 << 12 << 0;
        // The total is 12 * 900 = 10800 in a column set to 30 pixels. The test wants the text to
        // fit and the footer cell to be as wide as its column, so the column cannot stay at 30 if
        // the total needs more.
        QTest::newRow("a column set narrow") << currency << 900.0 << 12 << 30;
        QTest::newRow("one payment") << currency << 900.0 << 1 << 0;
    }
    void everyFooterShowsItsWholeText() {
        QFETCH(int, type);
        QFETCH(double, value);
        QFETCH(int, rows);
        QFETCH(int, width);
        TDataTable t({{"Value", static_cast<TFieldType>(type)}, {"Note", TFieldType::String}});
        t.CreateDataSet();
        TFormatSettings ru = TFormatSettings::Russian();
        TDataTableModel model(t, {{"Value", "Сумма"}, {"Note", "Комментарий"}}, ru);
        TDBGrid grid(&model, {TFooterKind::Sum, TFooterKind::Count});
        QHeaderView* header = grid.View()->horizontalHeader();
        // A stretched last column would take up all the spare width and hide a footer that is too
        // narrow.
        header->setStretchLastSection(false);
        if (width > 0) {
            // Interactive mode comes first, because a section that sizes itself to its contents
            // ignores resizeSection.
            header->setSectionResizeMode(0, QHeaderView::Interactive);
            header->resizeSection(0, width);
        } else {
            header->setSectionResizeMode(QHeaderView::ResizeToContents);
        }
        grid.resize(600, 300);
        grid.show();
        // Lets the empty grid finish its first layout, so that the rows below really arrive in a
        // grid already laid out.
        QCoreApplication::processEvents();
        // Rows arrive while the grid is shown, as a load brings them.
        for (int i = 0; i < rows; ++i) {
            t.Append();
            // Adding 0.5 before the cast rounds to the nearest raw unit, so a double slightly
            // below 99999.99 still gives 999999900. This holds for values of zero or more, as all
            // the data rows have.
            if (type == static_cast<int>(TFieldType::Currency))
                t.FieldByName("Value").SetAsCurrency(Currency::FromRaw(static_cast<std::int64_t>(value * 10000 + 0.5)));
            else
                t.FieldByName("Value").SetAsFloat(value);
            t.FieldByName("Note").SetAsString("n");
            t.Post();
        }
        // Resizes and layouts caused by the new rows may still be queued; measuring before they
        // run would read old widths.
        QCoreApplication::processEvents();
        for (int c = 0; c < 2; ++c) {
            auto* cell = grid.findChild<QLabel*>(QString("FooterCell%1").arg(c));
            QVERIFY(cell);
            // Equal texts rule out a shortened label, and the width check below rules out a
            // clipped one.
            QCOMPARE(cell->text(), grid.FooterText(c));
            // Measured with the label's own font, since a footer font may differ from the grid's.
            const int shown = QFontMetrics(cell->font()).horizontalAdvance(cell->text());
            QVERIFY2(shown <= cell->contentsRect().width(), qPrintable(QString("%1: %2 px of text in %3 px")
                                                                           .arg(cell->text())
                                                                           .arg(shown)
                                                                           .arg(cell->contentsRect().width())));
            QCOMPARE(cell->width(), header->sectionSize(c)); // under its own column
        }
    }

    void theNavigatorMovesAndDeletesAsAsked() {
        TDataTable t(
            {{"PaymentDate", TFieldType::DateTime}, {"Sum", TFieldType::Currency}, {"Comments", TFieldType::String}});
        Fill(t);
        // The callback reads this by reference, so changing it later changes what the same
        // navigator is told.
        bool answer = false;
        int asked = 0;
        TDBNavigator confirming(t, [&] {
            ++asked;
            return answer;
        });
        QCOMPARE(confirming.Delete->toolTip(), QStringLiteral("Удалить запись"));
        // Fill leaves the table on record 1, where there is nothing before it to go to.
        QVERIFY(!confirming.First->isEnabled());
        confirming.Last->click();
        QCOMPARE(t.RecNo(), 3);
        QVERIFY(!confirming.Next->isEnabled());
        confirming.Delete->click();
        QCOMPARE(asked, 1);
        QCOMPARE(t.RecordCount(), 3); // refused
        answer = true;
        // The second question is answered with yes: record 3 goes and asked becomes 2.
        confirming.Delete->click();
        QCOMPARE(t.RecordCount(), 2);

        // An empty callback means deleting without a question. Both navigators share the table,
        // and asked staying at 2 below shows that this one does not ask through the other.
        TDBNavigator quiet(t, {});
        quiet.First->click();
        quiet.Delete->click();
        QCOMPARE(t.RecordCount(), 1);
        QCOMPARE(asked, 2);
        quiet.Delete->click();
        QVERIFY(t.IsEmpty());
        // Deleting the last row leaves nothing to delete, and the button must follow at once.
        QVERIFY(!quiet.Delete->isEnabled());
    }

    void messageTextsShowTheirLinks_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("html");
        // With pre-wrap the line breaks of the message stay as they are, so the expected HTML
        // holds a plain newline and no break tag.
        const QString open = "<div style=\"white-space: pre-wrap\">", close = "</div>";
        QTest::newRow("plain, escaped") << "a < b & \"c\"\nnext" << open + "a &lt; b &amp; &quot;c&quot;\nnext" + close;
        // The full stop ends the sentence and stays outside the link, while the ampersand inside
        // the address is escaped in both the href and the visible text.
        QTest::newRow("sentence end") << "See https://x.invalid/a?b=1&c=2."
                                      << open +
                                             "See <a href=\"https://x.invalid/a?b=1&amp;c=2\">"
                                             "https://x.invalid/a?b=1&amp;c=2</a>." +
                                             close;
        QTest::newRow("www opens over http")
            << "(www.x.invalid)" << open + "(<a href=\"http://www.x.invalid\">www.x.invalid</a>)" + close;
        // The comma is left out of the mail link, and the capitals of FTP are recognised yet kept
        // as typed.
        QTest::newRow("mail and ftp") << "mailto:a@x.invalid, FTP://f.invalid/p"
                                      << open +
                                             "<a href=\"mailto:a@x.invalid\">mailto:a@x.invalid</a>, "
                                             "<a href=\"FTP://f.invalid/p\">FTP://f.invalid/p</a>" +
                                             close;
        QTest::newRow("a scheme alone is no link") << "http:// and www." << open + "http:// and www." + close;
        QTest::newRow("other schemes stay text")
            << "file:///etc/passwd javascript:x" << open + "file:///etc/passwd javascript:x" + close;
        QTest::newRow("a start with nothing after it") << "go to WWW." << open + "go to WWW." + close;
        QTest::newRow("a start before markup") << "mailto:<a>" << open + "mailto:&lt;a&gt;" + close;
        QTest::newRow("letters of any language, a closing bracket after")
            << QStringLiteral("HTTPS://a.invalid/ж?x=1)")
            << open + QStringLiteral("<a href=\"HTTPS://a.invalid/ж?x=1\">HTTPS://a.invalid/ж?x=1</a>)") + close;
        // Only the ordinary space ends this address; the no-break space before it goes into the
        // link.
        QTest::newRow("a no-break space is part of an address")
            << QStringLiteral("http://a\u00a0b c")
            << open + QStringLiteral("<a href=\"http://a\u00a0b\">http://a\u00a0b</a> c") + close;
        QTest::newRow("markup in an address is cut off")
            << "http://x.invalid/<script>"
            << open + "<a href=\"http://x.invalid/\">http://x.invalid/</a>&lt;script&gt;" + close;
    }
    void messageTextsShowTheirLinks() {
        QFETCH(QString, text);
        QFETCH(QString, html);
        QCOMPARE(MessageTextToHtml(text), html);
    }

    void theViewerFollowsTheCurrentRowAndCanBeCleared() {
        TDataTable t({{"Subject", TFieldType::String}, {"Message", TFieldType::Memo}});
        t.CreateDataSet();
        // The table is left on the second row, so a viewer made now starts with "two".
        for (const char* text : {"one", "two"}) {
            t.Append();
            t.FieldByName("Message").SetAsString(text);
            t.Post();
        }
        // A view that is told of the move before the viewer sees what the viewer showed in between.
        TDBRichEdit* shown = nullptr;
        // A null string means nothing has been captured yet; an empty text that is not null counts
        // as captured and is not overwritten.
        QString between;
        // Subscribed before the viewer is made, and the order matters: a subscriber told after the
        // viewer would find the new row's text already there. The check on shown covers changes
        // that come before the viewer exists.
        const int id = t.Subscribe([&](const TTableChange& c) {
            if (c.Kind == TTableChange::CurrentChanged && shown && between.isNull())
                between = shown->Text();
        });
        TDBRichEdit viewer(t, "Message");
        shown = &viewer;
        QCOMPARE(viewer.Text(), QString("two"));
        // BeforeScroll runs while the old row is still current. Without it the earlier subscriber
        // could still read "two" during the move to "one".
        t.BeforeScroll = [&] { viewer.Clear(); };
        t.First();
        QCOMPARE(between, QString("")); // cleared before the move
        QCOMPARE(viewer.Text(), QString("one"));
        t.Unsubscribe(id);
        // Changes the current row without moving, so the viewer must refresh on a post as well as
        // on a move.
        t.Edit();
        t.FieldByName("Message").SetAsString("uno");
        t.Post();
        QCOMPARE(viewer.Text(), QString("uno"));
        // The first row goes and the row after it becomes current; the next delete empties the
        // table, and the viewer with it.
        t.Delete();
        QCOMPARE(viewer.Text(), QString("two"));
        t.Delete();
        QCOMPARE(viewer.Text(), QString());
    }
};

int main(int argc, char** argv) {
    // Must come before the QApplication, which picks its platform plugin while it is constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    DataPagesTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "DataPagesTest.moc"
