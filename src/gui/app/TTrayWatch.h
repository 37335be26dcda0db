// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

namespace zentik {

// Whether the desktop has a notification area, found without asking Qt. Qt looks once, when it is first asked or a
// tray icon is first made, whether a status-notifier host is on the session bus, and keeps that answer for the run:
// an icon made before the panel came would never reach it. So the program looks for itself and makes its icon only
// once there is somewhere to show it.
class TTrayWatch : public QObject {
    Q_OBJECT
public:
    explicit TTrayWatch(QObject* parent = nullptr);

    // A status-notifier host (the watcher on the session bus says one is registered), or on X11 an XEmbed tray.
    bool Available();
    // The last look, or a host heard of since, found a status-notifier host: the tray Qt makes then speaks D-Bus, and
    // its balloons are notices of the notification server, no balloons of its own.
    bool StatusNotifierHost() const { return FStatusNotifierHost; }

signals:
    // A status-notifier host came onto the session bus, however late.
    void HostAppeared();

private slots:
    void WatcherRegistered();
    void HostRegistered();

private:
    bool FStatusNotifierHost = false;
};

} // namespace zentik
