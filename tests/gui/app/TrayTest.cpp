// SPDX-License-Identifier: GPL-3.0-or-later
// The tray icon on a real X display (Xvfb, the xcb platform) and a session bus of the test's own, with a panel played
// by a StatusNotifierWatcher of the test's that comes after the program started, as an autostart at log-in has it, or
// by an X11 tray's selection. Qt keeps its first answer on the kind of tray for the process: ctest runs the X11 cases
// in a process of their own.
#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QMutex>
#include <QTest>
#include <QThread>

#include <xcb/xcb.h>

#include <cstdlib>
#include <functional>

#include "core/base/TickCount.h"
#include "gui/app/FormFixture.h"
#include "gui/requests/TestNotificationServer.h"

using namespace zentik;
using namespace zentik::test;

namespace {

const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");

// The panel's side of the protocol: a watcher with its host registered, on a connection and a thread of its own so
// that the program's blocking calls cross the bus.
class TTestWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ RegisteredStatusNotifierItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ IsStatusNotifierHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ ProtocolVersion)
public:
    explicit TTestWatcher(const QString& connection) : FConnection(connection) {
        moveToThread(&FThread);
        FThread.start();
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, FConnection);
        bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), this,
                           QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties |
                               QDBusConnection::ExportAllSignals);
        FRegistered = bus.registerService(kWatcher);
        emit StatusNotifierHostRegistered();
    }
    ~TTestWatcher() override {
        QDBusConnection bus(FConnection);
        bus.unregisterService(kWatcher);
        QDBusConnection::disconnectFromBus(FConnection);
        FThread.quit();
        FThread.wait();
    }
    bool Registered() const { return FRegistered; }
    QStringList RegisteredStatusNotifierItems() const {
        QMutexLocker lock(&FLock);
        return FItems;
    }
    bool IsStatusNotifierHostRegistered() const { return true; }
    int ProtocolVersion() const { return 0; }

public slots:
    void RegisterStatusNotifierItem(const QString& service) {
        QMutexLocker lock(&FLock);
        FItems << service;
    }
    void RegisterStatusNotifierHost(const QString&) {}

signals:
    void StatusNotifierHostRegistered();
    void StatusNotifierItemRegistered(const QString& service);

private:
    QString FConnection;
    QThread FThread;
    bool FRegistered = false;
    mutable QMutex FLock;
    QStringList FItems;
};

// An X11 panel's tray, as far as finding it goes: the owner of the screen's _NET_SYSTEM_TRAY_S0 selection, on a
// connection of its own.
class TXEmbedTray {
public:
    TXEmbedTray() : FConnection(xcb_connect(nullptr, nullptr)) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(FConnection)).data;
        FWindow = xcb_generate_id(FConnection);
        xcb_create_window(FConnection, XCB_COPY_FROM_PARENT, FWindow, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        const char name[] = "_NET_SYSTEM_TRAY_S0";
        xcb_intern_atom_reply_t* atom =
            xcb_intern_atom_reply(FConnection, xcb_intern_atom(FConnection, 0, sizeof name - 1, name), nullptr);
        xcb_set_selection_owner(FConnection, FWindow, atom->atom, XCB_CURRENT_TIME);
        std::free(atom);
        xcb_flush(FConnection);
    }
    ~TXEmbedTray() {
        xcb_destroy_window(FConnection, FWindow);
        xcb_disconnect(FConnection);
    }

private:
    xcb_connection_t* FConnection;
    xcb_window_t FWindow = 0;
};

// The id of the menu entry labelled `label` in a com.canonical.dbusmenu layout (ia{sv}av), or -1.
int FindMenuEntry(const QDBusArgument& node, const QString& label) {
    int id = 0;
    QVariantMap properties;
    node.beginStructure();
    node >> id >> properties;
    int found = properties.value(QStringLiteral("label")).toString().remove('&') == label ? id : -1;
    node.beginArray();
    while (!node.atEnd()) {
        QDBusVariant child;
        node >> child;
        if (found < 0)
            found = FindMenuEntry(child.variant().value<QDBusArgument>(), label);
    }
    node.endArray();
    node.endStructure();
    return found;
}

} // namespace

class TrayTest : public QObject, TFormFixture {
    Q_OBJECT

    std::unique_ptr<TFormMain> FForm;

    QDBusMessage CallItem(const QString& service, const QString& path, const QString& interface, const QString& method,
                          const QVariantList& arguments) {
        QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, method);
        call.setArguments(arguments);
        // Asynchronously: the program answers from this thread's event loop.
        QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(call);
        if (!QTest::qWaitFor([&pending] { return pending.isFinished(); }, 15000))
            return QDBusMessage::createError(QDBusError::Timeout, QStringLiteral("no answer in 15 s"));
        return pending.reply();
    }

private slots:
    void initTestCase() {
        QVERIFY2(QGuiApplication::platformName() == "xcb", "run under Xvfb with QT_QPA_PLATFORM=xcb");
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run under dbus-run-session");
    }
    void init() {
        FDesktopUi = false;
        StartProvider();
    }
    void cleanup() {
        FForm.reset();
        StopProvider();
    }

    // The desktop's own notices: the message check's reaches the notification server, and a click on it opens the
    // messages, the window shown.
    void aNoticesClickOpensItsPage() {
        TNotificationServer server({"body", "actions"});
        QVERIFY(server.Registered());
        Store(Base() + "/zentik", "demo");
        FDesktopUi = true;
        FForm = NewForm();
        FForm->FormCreate();
        QCOMPARE(FForm->Stage(), std::string("Complete TFormMain.Create"));
        FForm->PageControlMain->setCurrentWidget(FForm->TSSetting);
        FForm->hide();
        FForm->TSMessages->ActionCheckMessageExecute(); // the demo's messages are new
        QVERIFY(FForm->FAccount->NewMessage());
        QList<TNotice> notices = server.Notices();
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices.first().Summary, QStringLiteral("Zentik Новое сообщение!"));
        QCOMPARE(notices.first().Body, QStringLiteral("Кликните сюда для прочтения"));
        server.Click(notices.first().Id, "default");
        QTRY_COMPARE(FForm->PageControlMain->currentWidget(), static_cast<QWidget*>(FForm->TSMessages));
        QVERIFY(FForm->isVisible());
        FForm->TSMessages->ActionCheckMessageExecute(); // still unread: the same notice again, in its place
        notices = server.Notices();
        QCOMPARE(notices.size(), 2);
        QCOMPARE(notices.last().ReplacesId, notices.first().Id);
    }

    // An X11 panel's tray (XEmbed) is found too, there at start or coming within the two minutes the program looks.
    void anX11TrayIsFoundAtStartOrLater_data() {
        QTest::addColumn<bool>("atStart");
        QTest::newRow("at start") << true;
        QTest::newRow("later") << false;
    }
    void anX11TrayIsFoundAtStartOrLater() {
        QFETCH(bool, atStart);
        Store(Base() + "/zentik", "demo");
        std::unique_ptr<TXEmbedTray> tray;
        if (atStart)
            tray = std::make_unique<TXEmbedTray>();
        FForm = NewForm();
        FForm->FormCreate();
        QCOMPARE(FForm->HasTray(), atStart);
        QCOMPARE(FForm->isVisible(), !atStart);
        if (!atStart) {
            Find<QTimer>(FForm.get(), "TimerTrayRetry")->setInterval(5);
            tray = std::make_unique<TXEmbedTray>();
            QTRY_VERIFY(FForm->HasTray());
            QTRY_VERIFY(!FForm->isVisible());
        }
        QVERIFY(FForm->FWTrayIcon && FForm->FWTrayIcon->isVisible());
    }

    // No panel at start: the window is the program and no icon is made. The panel's watcher comes later: the icon
    // registers with it, the window goes to the tray, notices leave the icon alone, a click on the icon (Activate)
    // shows and hides the window, the icon registers again with a restarted panel, and the menu's "Выход" ends the
    // program.
    void aPanelThatComesAfterTheProgramGetsItsIcon() {
        Store(Base() + "/zentik", "demo");
        std::uint32_t now = 1'000'000;
        TScopedTickSource ticks([&now] { return now; });
        FDesktopUi = true; // the desktop's own notices too
        FForm = NewForm(); // the desktop's own answer to whether there is a tray
        FForm->FormCreate();
        QCOMPARE(FForm->Stage(), std::string("Complete TFormMain.Create"));
        QVERIFY(!FForm->HasTray() && !FForm->FWTrayIcon);
        QVERIFY(FForm->isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(FForm.get()));
        // The panel comes after the search for it has given up: only its arrival on the bus can make the icon.
        now += 120'001;
        QTRY_VERIFY_WITH_TIMEOUT(Log(*FForm).find("No notification area after two minutes") != std::string::npos, 10000);

        auto watcher = std::make_unique<TTestWatcher>("panel");
        QVERIFY(watcher->Registered());
        QTRY_VERIFY_WITH_TIMEOUT(FForm->HasTray(), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(watcher->RegisteredStatusNotifierItems().size(), 1, 15000);
        QTRY_VERIFY(!FForm->isVisible()); // shown only for want of a tray
        QVERIFY(Log(*FForm).find("Notification area found") != std::string::npos);
        const QString item = watcher->RegisteredStatusNotifierItems().first();
        const QString itemPath = QStringLiteral("/StatusNotifierItem");
        const QString itemInterface = QStringLiteral("org.kde.StatusNotifierItem");

        // A notice comes, and again at the next check: the icon keeps its tooltip, and a single click on it is taken
        // as ever.
        TNotificationServer server({"body", "actions"});
        const QString tip = FForm->FWTrayIcon->toolTip();
        FForm->TSMessages->ActionCheckMessageExecute();
        FForm->TSMessages->ActionCheckMessageExecute();
        QCOMPARE(server.Notices().size(), 2);
        QCOMPARE(FForm->FWTrayIcon->toolTip(), QStringLiteral("Новое сообщение!\n") + tip);
        QCOMPARE(FForm->TrayImageIndex(), 3); // the new message's, not a balloon's
        CallItem(item, itemPath, itemInterface, "Activate", {0, 0});
        QTRY_VERIFY(FForm->isVisible());
        now += static_cast<std::uint32_t>(QApplication::doubleClickInterval()) + 1;
        CallItem(item, itemPath, itemInterface, "Activate", {0, 0});
        QTRY_VERIFY(!FForm->isVisible());

        // The panel restarts: the icon comes back to the new one.
        watcher.reset();
        watcher = std::make_unique<TTestWatcher>("panel again");
        QTRY_COMPARE_WITH_TIMEOUT(watcher->RegisteredStatusNotifierItems().size(), 1, 15000);

        // The menu, as the panel shows it: "Выход" ends the program.
        QDBusMessage menuPath =
            CallItem(item, itemPath, "org.freedesktop.DBus.Properties", "Get", {itemInterface, QStringLiteral("Menu")});
        QCOMPARE(menuPath.type(), QDBusMessage::ReplyMessage);
        const QString menu =
            menuPath.arguments().first().value<QDBusVariant>().variant().value<QDBusObjectPath>().path();
        const QString menuInterface = QStringLiteral("com.canonical.dbusmenu");
        CallItem(item, menu, menuInterface, "AboutToShow", {0});
        const QDBusMessage layout = CallItem(item, menu, menuInterface, "GetLayout", {0, -1, QStringList{}});
        QCOMPARE(layout.type(), QDBusMessage::ReplyMessage);
        const int exit = FindMenuEntry(layout.arguments().at(1).value<QDBusArgument>(), QStringLiteral("Выход"));
        QVERIFY(exit > 0);
        CallItem(item, menu, menuInterface, "Event",
                 {exit, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
        QTRY_VERIFY_WITH_TIMEOUT(FForm->Ended(), 15000);
    }
};

QTEST_MAIN(TrayTest)
#include "TrayTest.moc"
