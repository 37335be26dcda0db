// SPDX-License-Identifier: GPL-3.0-or-later
// A notification server of the test's own (org.freedesktop.Notifications) on the test's session bus: it keeps every
// Notify it receives and clicks a notice when told.
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QThread>
#include <QVariantMap>

namespace zentik::test {

inline const QString kNotificationsService = QStringLiteral("org.freedesktop.Notifications");
inline const QString kNotificationsPath = QStringLiteral("/org/freedesktop/Notifications");

// One Notify as the server received it.
struct TNotice {
    QString AppName;
    uint ReplacesId = 0;
    QString AppIcon, Summary, Body;
    QStringList Actions;
    QVariantMap Hints;
    int Timeout = 0;
    uint Id = 0; // what the server answered
};

// The server, on a connection and a thread of its own, so that the program's blocking calls cross the bus.
class TNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    explicit TNotificationServer(QStringList capabilities) : FCapabilities(std::move(capabilities)) {
        moveToThread(&FThread);
        FThread.start();
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("server"));
        bus.registerObject(kNotificationsPath, this, QDBusConnection::ExportAllSlots);
        FRegistered = bus.registerService(kNotificationsService);
    }
    ~TNotificationServer() override {
        QDBusConnection bus(QStringLiteral("server"));
        bus.unregisterService(kNotificationsService);
        bus.unregisterObject(kNotificationsPath);
        QDBusConnection::disconnectFromBus(QStringLiteral("server"));
        FThread.quit();
        FThread.wait();
    }
    bool Registered() const { return FRegistered; }
    QList<TNotice> Notices() const {
        QMutexLocker lock(&FLock);
        return FNotices;
    }
    // The user clicks notice `id` (its action `key`).
    void Click(uint id, const QString& key) {
        QDBusMessage signal =
            QDBusMessage::createSignal(kNotificationsPath, kNotificationsService, QStringLiteral("ActionInvoked"));
        signal << id << key;
        QDBusConnection(QStringLiteral("server")).send(signal);
    }

public slots:
    QStringList GetCapabilities() { return FCapabilities; }
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int timeout) {
        QMutexLocker lock(&FLock);
        const uint id = replacesId ? replacesId : ++FLastId;
        FNotices.append({appName, replacesId, appIcon, summary, body, actions, hints, timeout, id});
        return id;
    }

private:
    QStringList FCapabilities;
    QThread FThread;
    bool FRegistered = false;
    mutable QMutex FLock;
    QList<TNotice> FNotices;
    uint FLastId = 0;
};

} // namespace zentik::test
