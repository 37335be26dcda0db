// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <utility>

namespace zentik {

// Runs `done` once the program's first display is over: after the first paint of `window` when it is shown (at the
// latest two seconds on, should a desktop never have it painted), else on the next turn of the event loop (the tray
// alone shows the program).
inline void AfterFirstDisplay(QWidget& window, std::function<void()> done) {
    struct TWatch : QObject {
        std::function<void()> Done;
        void Finish() {
            if (Done)
                std::exchange(Done, nullptr)();
            deleteLater();
        }
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint && Done)
                // Once this paint and the children's in the same pass are done.
                QTimer::singleShot(0, this, [this] { Finish(); });
            return false;
        }
    };
    if (!window.isVisible()) {
        QTimer::singleShot(0, &window, std::move(done));
        return;
    }
    auto* watch = new TWatch;
    watch->setParent(&window);
    watch->Done = std::move(done);
    window.installEventFilter(watch);
    QTimer::singleShot(2000, watch, [watch] { watch->Finish(); });
}

} // namespace zentik
