// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/app/TTrayWatch.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace zentik {

namespace {

// Finds out whether the desktop can show a tray icon. Available looks on demand, first for a
// status-notifier host over D-Bus and then for an XEmbed tray on X11, while the constructor
// subscribes to hear of a host that comes later. Both ways update FStatusNotifierHost, which the
// main window reads when it makes its icon. An XEmbed tray sends no signal here, so a late one is
// found only by calling Available again.
const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
constexpr int kCallTimeoutMs = 3000;

// A missing bus, an absent watcher, an error reply and a timeout all count as no host.
bool StatusNotifierHostRegistered() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(kWatcher))
        return false;
    QDBusMessage get = QDBusMessage::createMethodCall(
        kWatcher, kWatcherPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << kWatcher << QStringLiteral("IsStatusNotifierHostRegistered");
    // Blocks the calling thread until the reply comes, for 3 seconds at most.
    const QDBusReply<QDBusVariant> reply = bus.call(get, QDBus::Block, kCallTimeoutMs);
    return reply.isValid() && reply.value().variant().toBool();
}

// The XEmbed tray of the screen: the owner of its _NET_SYSTEM_TRAY_S<n> selection.
bool XEmbedTray() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return false;
    int screen = 0;
    // Only a dot after the last colon starts a screen number: ":0.1" gives 1, while ":0" and
    // "my.host:0" keep 0.
    if (const char* display = std::getenv("DISPLAY"))
        if (const char* dot = std::strrchr(display, '.'); dot && std::strrchr(display, ':') < dot)
            screen = std::atoi(dot + 1);
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
    // The 1 asks for an existing atom only, so looking does not create the name. XCB replies are
    // allocated with malloc, hence the free deleter.
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 1, static_cast<uint16_t>(name.size()), name.c_str()), nullptr),
        &std::free);
    if (!atom || atom->atom == XCB_ATOM_NONE)
        return false; // never interned: no tray ever took it
    const std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr),
        &std::free);
    return owner && owner->owner != XCB_NONE;
}

} // namespace

TTrayWatch::TTrayWatch(QObject* parent) : QObject(parent) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    auto* watcher = new QDBusServiceWatcher(kWatcher, bus, QDBusServiceWatcher::WatchForRegistration, this);
    connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, &TTrayWatch::WatcherRegistered);
    // Connected by name through SLOT, so HostRegistered must stay a declared slot; renaming it
    // would break this at run time, not when compiling.
    bus.connect(kWatcher, kWatcherPath, kWatcher, QStringLiteral("StatusNotifierHostRegistered"), this,
                SLOT(HostRegistered()));
}

bool TTrayWatch::Available() {
    FStatusNotifierHost = StatusNotifierHostRegistered();
    return FStatusNotifierHost || XEmbedTray();
}

void TTrayWatch::WatcherRegistered() {
    // A watcher whose host registers later says so with its signal.
    if (StatusNotifierHostRegistered())
        HostRegistered();
}

// Can run more than once for the same host, through the watcher's registration and the host's own
// signal, so receivers of HostAppeared must bear repeats.
void TTrayWatch::HostRegistered() {
    FStatusNotifierHost = true;
    emit HostAppeared();
}

} // namespace zentik
