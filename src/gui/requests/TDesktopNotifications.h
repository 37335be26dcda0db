// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include "gui/requests/TUserInterface.h"

namespace zentik {

// Notices through the desktop's notification server (org.freedesktop.Notifications on the session bus): the
// program's name, icon and desktop entry, an urgency by kind, and a click on a notice (its default action) told by
// Clicked. A notice replaces the one shown last under the same title, so a check that finds the same news again does
// not pile notices up in the server's history.
class TDesktopNotifications : public QObject {
    Q_OBJECT
public:
    explicit TDesktopNotifications(QObject* parent = nullptr);

    // False when no notification server answers (no session bus, or none on it).
    bool Notify(const QString& title, const QString& text, int seconds, TBalloonIcon icon);

signals:
    // The notice shown under `title` was clicked.
    void Clicked(const QString& title);

private slots:
    void ActionInvoked(uint id, const QString& action);

private:
    QHash<QString, uint> FIds; // the notice shown last under each title, expired or not: it stays in the history
};

} // namespace zentik
