// SPDX-License-Identifier: GPL-3.0-or-later
// Notices through a notification server of the test's own on a session bus of its own (the test runs under
// dbus-run-session): what each notice carries, replacement, a click, and what happens with no server at all.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QMainWindow>
#include <QMutex>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QThread>

#include "gui/requests/TDesktopNotifications.h"
#include "gui/requests/TUserInterface.h"
#include "gui/requests/TestNotificationServer.h"

using namespace zentik;
using namespace zentik::test;

class NotificationsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run under dbus-run-session"); }

    // Every notice names the program, its icon and desktop entry; its urgency follows its kind, its body is escaped
    // for a server that reads markup, and the click is offered where the server has actions.
    void eachNoticeCarriesTheProgramsFields_data() {
        QTest::addColumn<QStringList>("capabilities");
        QTest::addColumn<int>("icon");
        QTest::addColumn<int>("urgency");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QStringList>("actions");
        const QStringList click{"default", QStringLiteral("Открыть")};
        QTest::newRow("information, markup, actions")
            << QStringList{"body", "body-markup", "actions"} << int(TBalloonIcon::Information) << 1
            << QString("Balance &lt; 10 &amp; &lt;b&gt;low&lt;/b&gt;") << click;
        QTest::newRow("warning, plain body") << QStringList{"body", "actions"} << int(TBalloonIcon::Warning) << 1
                                             << QString("Balance < 10 & <b>low</b>") << click;
        QTest::newRow("error, no actions") << QStringList{"body"} << int(TBalloonIcon::Error) << 2
                                           << QString("Balance < 10 & <b>low</b>") << QStringList{};
    }
    void eachNoticeCarriesTheProgramsFields() {
        QFETCH(QStringList, capabilities);
        QFETCH(int, icon);
        QFETCH(int, urgency);
        QFETCH(QString, body);
        QFETCH(QStringList, actions);
        TNotificationServer server(capabilities);
        QVERIFY(server.Registered());
        TDesktopNotifications notifications;
        QVERIFY(notifications.Notify(QStringLiteral("Zentik Низкий баланс"), "Balance < 10 & <b>low</b>", 30,
                                     static_cast<TBalloonIcon>(icon)));
        const QList<TNotice> notices = server.Notices();
        QCOMPARE(notices.size(), 1);
        const TNotice& n = notices.first();
        QCOMPARE(n.AppName, QString("Zentik"));
        QCOMPARE(n.AppIcon, QString("zentik"));
        QCOMPARE(n.Summary, QStringLiteral("Zentik Низкий баланс"));
        QCOMPARE(n.Body, body);
        QCOMPARE(n.Actions, actions);
        QCOMPARE(n.Hints.value("desktop-entry").toString(), QString("zentik"));
        QCOMPARE(n.Hints.value("urgency").toInt(), urgency);
        QCOMPARE(n.Hints.value("urgency").metaType(), QMetaType::fromType<uchar>()); // a byte, as the protocol has it
        QCOMPARE(n.Timeout, 30000);
        QCOMPARE(n.ReplacesId, 0u);
    }

    // The same notice again replaces the last one of its title; another title stands beside it. A click on a notice
    // is told by its title; another action or a notice of someone else's is not.
    void aNoticeReplacesItsPredecessorAndItsClickIsTold() {
        TNotificationServer server({"body", "actions"});
        TDesktopNotifications notifications;
        QSignalSpy clicked(&notifications, &TDesktopNotifications::Clicked);
        const QString message = QStringLiteral("Zentik Новое сообщение!");
        QVERIFY(notifications.Notify(message, QStringLiteral("Кликните сюда для прочтения"), 30,
                                     TBalloonIcon::Information));
        QVERIFY(notifications.Notify(QStringLiteral("Обновление Zentik"), "1.2", 30, TBalloonIcon::Information));
        QVERIFY(notifications.Notify(message, QStringLiteral("Кликните сюда для прочтения"), 30,
                                     TBalloonIcon::Information));
        const QList<TNotice> notices = server.Notices();
        QCOMPARE(notices.size(), 3);
        QCOMPARE(notices[1].ReplacesId, 0u);
        QCOMPARE(notices[2].ReplacesId, notices[0].Id);

        server.Click(notices[1].Id, "other");
        server.Click(notices[1].Id + 100, "default");
        server.Click(notices[2].Id, "default");
        QVERIFY(clicked.wait(5000));
        QCOMPARE(clicked.count(), 1);
        QCOMPARE(clicked.first().first().toString(), message);
        server.Click(notices[1].Id, "default");
        QVERIFY(clicked.wait(5000));
        QCOMPARE(clicked.last().first().toString(), QStringLiteral("Обновление Zentik"));
    }

    // With no notification server the window's status bar tells it, and a click there is the notice's; a hidden
    // window counts as nobody told (there is no tray offscreen). A server that comes later is used.
    void withoutAServerTheStatusBarTellsIt() {
        QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(kNotificationsService));
        QMainWindow window;
        QString clickedTitle;
        TDesktopUserInterface ui(&window, {}, window.statusBar(),
                                 [&clickedTitle](const QString& title) { clickedTitle = title; });
        QVERIFY(!ui.Balloon("Text", "Title", 30, TBalloonIcon::Warning));
        QCOMPARE(window.statusBar()->currentMessage(), QString("Title: Text"));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(ui.Balloon("Text 2", "Title", 30, TBalloonIcon::Warning));
        QCOMPARE(window.statusBar()->currentMessage(), QString("Title: Text 2"));
        // "Кликните сюда" in the status bar: the click there is the notice's click.
        QTest::mouseClick(window.statusBar(), Qt::LeftButton);
        QCOMPARE(clickedTitle, QString("Title"));
        QVERIFY(window.statusBar()->currentMessage().isEmpty());
        clickedTitle.clear();
        QTest::mouseClick(window.statusBar(), Qt::LeftButton); // no notice there: nothing
        QVERIFY(clickedTitle.isEmpty());

        TNotificationServer server({"body", "actions"});
        window.statusBar()->clearMessage();
        QVERIFY(ui.Balloon("Text 3", "Title", 30, TBalloonIcon::Warning));
        QVERIFY(window.statusBar()->currentMessage().isEmpty());
        QCOMPARE(server.Notices().size(), 1);
        server.Click(server.Notices().first().Id, "default");
        QTRY_COMPARE(clickedTitle, QString("Title"));
    }
};

QTEST_MAIN(NotificationsTest)
#include "NotificationsTest.moc"
