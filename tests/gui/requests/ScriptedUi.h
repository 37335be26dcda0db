// SPDX-License-Identifier: GPL-3.0-or-later
// A user interface that answers every box at once, controls found by their object names and a wait for the event
// loop: for tests of the window and of its pages alike.
#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include <memory>

#include <functional>
#include <utility>

#include "gui/requests/TUserInterface.h"

namespace zentik::test {

// A control under `root` by its object name; a missing one ends the test program, naming it.
template <class T> T* Find(QObject* root, const char* name) {
    T* child = root->findChild<T*>(QString::fromLatin1(name));
    if (!child)
        qFatal("No control named %s", name);
    return child;
}

// Answers every box at once and remembers what was shown.
struct TScriptedUi : TUserInterface {
    QStringList Messages, Balloons, Opened, Confirms;
    bool Answer = true;
    bool NoticesSeen = true; // whether a notice reaches anyone
    // Run once inside the next message box, which then blocks as the desktop's does: in an event loop of its own.
    std::function<void()> WhileOpen;
    void ShowMessage(const QString& text, const QString& caption, bool) override {
        Messages << caption + "|" + text;
        if (!WhileOpen)
            return;
        QEventLoop box;
        QTimer::singleShot(0, &box, [this, &box] {
            std::exchange(WhileOpen, {})();
            box.quit();
        });
        box.exec();
    }
    bool Confirm(const QString& text, const QString& caption) override {
        Confirms << caption + "|" + text;
        return Answer;
    }
    bool Balloon(const QString& text, const QString& title, int, TBalloonIcon) override {
        Balloons << title + "|" + text;
        return NoticesSeen;
    }
    void OpenUrl(const QString& url) override { Opened << url; }
};

// Waits until the event loop has done what it already had to do, the request runner's queue among it: a call queued
// now runs after all that. False when it does not come.
inline bool Drained() {
    const auto done = std::make_shared<bool>(false);
    QTimer::singleShot(0, QCoreApplication::instance(), [done] { *done = true; });
    return QTest::qWaitFor([&done] { return *done; }, 15000);
}

} // namespace zentik::test
