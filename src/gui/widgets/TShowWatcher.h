// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <utility>

namespace zentik {

// Runs a page's handler when the page comes into view, as the subscriber opens it or the window shows it: just after
// the showing is done, since the handler may wait for the network with the event loop running.
class TShowWatcher : public QObject {
public:
    TShowWatcher(QObject* watched, std::function<void()> onShow) : QObject(watched), FOnShow(std::move(onShow)) {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && !event->spontaneous())
            QTimer::singleShot(0, this, FOnShow);
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> FOnShow;
};

// Runs `build` once, as `page` is first shown, before it is painted; at once when it already shows. What a page
// builds so is paid for only by a run that shows it.
inline void BuildAtFirstShow(QWidget* page, std::function<void()> build) {
    if (page->isVisible()) {
        build();
        return;
    }
    struct TFirstShow : QObject {
        std::function<void()> Build;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Show) {
                watched->removeEventFilter(this);
                deleteLater();
                std::exchange(Build, {})();
            }
            return false;
        }
    };
    auto* watcher = new TFirstShow;
    watcher->setParent(page);
    watcher->Build = std::move(build);
    page->installEventFilter(watcher);
}

} // namespace zentik
