// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/requests/TDesktopNotifications.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QStringList>
#include <QVariantMap>

namespace zentik {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// A server answers at once; one that hangs must not hold the program for long.
constexpr int kCallTimeoutMs = 3000;

// The urgencies of the protocol: 0 low, 1 normal, 2 critical.
uchar Urgency(TBalloonIcon icon) {
    return icon == TBalloonIcon::Error ? 2 : 1;
}

} // namespace

TDesktopNotifications::TDesktopNotifications(QObject* parent) : QObject(parent) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this, SLOT(ActionInvoked(uint, QString)));
}

bool TDesktopNotifications::Notify(const QString& title, const QString& text, int seconds, TBalloonIcon icon) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    // What the server can do is asked each time: a server started since, or another, may differ.
    const QDBusReply<QStringList> capabilities =
        bus.call(QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities")),
                 QDBus::Block, kCallTimeoutMs);
    if (!capabilities.isValid())
        return false;
    // A server that reads markup in the body would take a provider's "<" for a tag.
    const QString body = capabilities.value().contains(QStringLiteral("body-markup")) ? text.toHtmlEscaped() : text;
    QStringList actions;
    if (capabilities.value().contains(QStringLiteral("actions")))
        actions << QStringLiteral("default") << QStringLiteral("Открыть");
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("zentik"));
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(Urgency(icon)));
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    call << QStringLiteral("Zentik") << FIds.value(title, 0u) << QStringLiteral("zentik") << title << body << actions
         << hints << seconds * 1000;
    const QDBusReply<uint> id = bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (!id.isValid())
        return false;
    FIds.insert(title, id.value());
    return true;
}

void TDesktopNotifications::ActionInvoked(uint id, const QString& action) {
    if (action != QLatin1String("default"))
        return;
    for (auto at = FIds.cbegin(); at != FIds.cend(); ++at)
        if (at.value() == id) {
            emit Clicked(at.key());
            return;
        }
}

} // namespace zentik
