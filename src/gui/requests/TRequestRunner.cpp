// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/requests/TRequestRunner.h"

#include <QTimer>
#include <QUrl>
#include <QVariant>

namespace zentik {

// Runs jobs one after another on the caller's thread and queues those that arrive while one is
// under way. FHeld lists the keys whose jobs wait or run, FWanted the enabled state each control
// should have once free, and FFrames the nesting of running jobs and open message boxes. A
// finished job releases its control and starts the next from the queue. The user interface wrapper
// below marks its boxes as frames, so that waiting jobs get a chance while a box is open.
TRequestRunner::TRequestRunner(QObject* parent) : QObject(parent) {}

// Refuses instead of queueing. True means the job has already run; having no key, it holds no
// control.
bool TRequestRunner::RunIfIdle(const TJob& job) {
    if (FStopped || Busy() || !FQueue.empty())
        return false;
    Execute({nullptr, nullptr, job});
    return true;
}

void TRequestRunner::Run(QObject* trigger, TJob job) {
    Submit(trigger, true, std::move(job));
}

// The key only drops repeats here; unlike Run, it is not disabled.
void TRequestRunner::RunOnce(QObject* key, TJob job) {
    Submit(key, false, std::move(job));
}

void TRequestRunner::Submit(QObject* key, bool disable, TJob job) {
    if (FStopped || FHeld.count(key))
        return; // asked again while it waits or runs
    THeld held;
    if (disable) {
        held.Control = key;
        // On first use the control's present state is remembered, so a release restores it; a
        // state given through SetEnabled is kept.
        if (!FWanted.count(key))
            FWanted[key] = key->property("enabled").toBool();
    }
    Watch(key);
    // Entered before Apply, which looks here to see that the control must be disabled.
    FHeld[key] = held;
    if (disable)
        Apply(key);
    TQueued item{key, key, std::move(job)};
    // A non-empty queue also makes the job wait, so it cannot overtake older ones.
    if (Busy() || !FQueue.empty()) {
        FQueue.push_back(std::move(item));
        SchedulePump();
        return;
    }
    Execute(std::move(item));
}

void TRequestRunner::Execute(TQueued item) {
    {
        // The job's frame goes and its control comes back however the job ends.
        struct TEnd {
            TRequestRunner& Runner;
            QObject* Key;
            ~TEnd() {
                // The frame goes first, so the ended job no longer counts when the pump is
                // scheduled.
                Runner.FFrames.pop_back();
                if (Key)
                    Runner.Release(Key);
                Runner.SchedulePump(); // after an exception, the rest runs from the event loop
            }
        } end{*this, item.Key};
        FFrames.push_back(TFrame::Job);
        item.Job();
    }
    Pump(); // what waited for this job runs right after it
}

void TRequestRunner::Release(QObject* key) {
    const auto held = FHeld.find(key);
    if (held == FHeld.end())
        return;
    // Copied out because erasing the entry destroys it. It is null for RunOnce, whose key needs no
    // restoring.
    const QPointer<QObject> control = held->second.Control;
    FHeld.erase(held);
    if (control)
        Apply(control);
}

// Enabling a held control only records the wish; it takes effect on release.
void TRequestRunner::SetEnabled(QObject* trigger, bool enabled) {
    FWanted[trigger] = enabled;
    Watch(trigger);
    Apply(trigger);
}

void TRequestRunner::Watch(QObject* object) {
    connect(object, &QObject::destroyed, this, &TRequestRunner::Forget, Qt::UniqueConnection);
}

void TRequestRunner::Apply(QObject* control) {
    const auto held = FHeld.find(control);
    const bool disabled = held != FHeld.end() && held->second.Control;
    const auto wanted = FWanted.find(control);
    control->setProperty("enabled", !disabled && (wanted == FWanted.end() || wanted->second));
}

// The object is being destroyed and serves only as a map key. Its queued job stays behind and Pump
// drops it.
void TRequestRunner::Forget(QObject* object) {
    FWanted.erase(object);
    FHeld.erase(object);
}

// Waiting jobs are dropped and their controls released; a running job finishes, and later
// submissions are ignored.
void TRequestRunner::Stop() {
    FStopped = true;
    for (const TQueued& item : FQueue)
        Release(item.Key);
    FQueue.clear();
}

void TRequestRunner::SchedulePump() {
    if (FPumpPosted || FQueue.empty() || FStopped)
        return;
    FPumpPosted = true;
    QTimer::singleShot(0, this, [this] { Pump(); });
}

void TRequestRunner::Pump() {
    FPumpPosted = false;
    // Loops only past jobs whose key is gone.
    while (!FStopped && !Busy() && !FQueue.empty()) {
        TQueued item = std::move(FQueue.front());
        FQueue.pop_front();
        if (!item.Alive) {
            FHeld.erase(item.Key); // its page is gone
            continue;
        }
        Execute(std::move(item)); // runs the rest when it ends
        return;
    }
}

TRequestRunner::TBoxScope::TBoxScope(TRequestRunner& runner) : FRunner(runner) {
    FRunner.FFrames.push_back(TFrame::Box);
    // Posted as a timer, so it fires inside the box's own event loop.
    FRunner.SchedulePump();
}

TRequestRunner::TBoxScope::~TBoxScope() {
    FRunner.FFrames.pop_back();
}

void TRunnerUserInterface::ShowMessage(const QString& text, const QString& caption, bool error) {
    const TRequestRunner::TBoxScope box(FRunner);
    FInner.ShowMessage(text, caption, error);
}

bool TRunnerUserInterface::Confirm(const QString& text, const QString& caption) {
    const TRequestRunner::TBoxScope box(FRunner);
    return FInner.Confirm(text, caption);
}

bool TRunnerUserInterface::Balloon(const QString& text, const QString& title, int seconds, TBalloonIcon icon) {
    return FInner.Balloon(text, title, seconds, icon);
}

void TRunnerUserInterface::OpenUrl(const QString& url) {
    // Only web addresses go to the desktop: a file, a script or another program's scheme named by the provider's
    // configuration, a message or a feed is never opened.
    const QUrl address(url);
    const QString scheme = address.scheme().toLower();
    if (!address.isValid() || (scheme != "http" && scheme != "https") || address.host().isEmpty()) {
        // Uses this class's ShowMessage, so the refusal box gets a frame too.
        ShowMessage(QStringLiteral("Адрес не открыт: открываются только адреса http и https.\n") + url,
                    QStringLiteral("Ошибка"), true);
        return;
    }
    FInner.OpenUrl(url);
}

} // namespace zentik
