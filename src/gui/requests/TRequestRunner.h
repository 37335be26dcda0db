// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QPointer>

#include <deque>
#include <functional>
#include <map>
#include <vector>

#include "gui/requests/TUserInterface.h"

namespace zentik {

// Runs the tray program's requests one at a time, in order. A request keeps the event loop running while it waits
// (the window stays alive), so clicks, ticks and probes arrive in the middle of one, and the cabinet client is not
// re-entrant. Hence:
// - a timer's work that finds the runner busy is skipped: the next interval brings it again;
// - a user's action waits its turn; until it has ended, its control (a QAction or a QWidget) is disabled and a
//   repeated trigger is dropped, never queued;
// - while a job shows a box, the runner is free for other work (the tray keeps being refreshed); the job's own
//   control stays disabled until the box is closed and the job has ended.
// Jobs run in the order they were asked for. A job that throws leaves the runner as if it had ended; the exception
// goes on to the caller (the application's handler for a job that ran from the queue).
class TRequestRunner : public QObject {
    Q_OBJECT
public:
    using TJob = std::function<void()>;

    explicit TRequestRunner(QObject* parent = nullptr);

    // A job is running and is not waiting on a box it shows.
    bool Busy() const { return !FFrames.empty() && FFrames.back() == TFrame::Job; }
    // A timer's work: runs now when the runner is free and nothing waits, else it is skipped. True when it ran.
    bool RunIfIdle(const TJob& job);
    // A user's action: runs now when the runner is free, else after the jobs asked for before it. `trigger` is
    // disabled until the job has ended, and a Run for it in the meantime is dropped.
    void Run(QObject* trigger, TJob job);
    // As Run for work that has no control of its own (a page being shown, the display after a click): asked again
    // while it waits or runs, it is dropped; nothing is disabled.
    void RunOnce(QObject* key, TJob job);
    // Whether the job of `trigger` waits or runs.
    bool Holds(QObject* trigger) const { return FHeld.count(trigger) > 0; }
    // The enabling rule of a control that Run may hold: applied now, or when its job has ended.
    void SetEnabled(QObject* trigger, bool enabled);
    // The program ends: waiting jobs are dropped and nothing new starts. A job that runs goes on to its end.
    void Stop();

    // Marks a box that a job shows: while it is open, the runner is free for other work.
    class TBoxScope {
    public:
        explicit TBoxScope(TRequestRunner& runner);
        ~TBoxScope();
        TBoxScope(const TBoxScope&) = delete;
        TBoxScope& operator=(const TBoxScope&) = delete;

    private:
        TRequestRunner& FRunner;
    };

private:
    enum class TFrame { Job, Box };
    struct TQueued {
        QObject* Key;
        QPointer<QObject> Alive; // the key, while it exists
        TJob Job;
    };
    struct THeld {
        QPointer<QObject> Control; // the control disabled meanwhile; empty for RunOnce
    };

    void Submit(QObject* key, bool disable, TJob job);
    void Execute(TQueued item);
    void Release(QObject* key);
    void Apply(QObject* control);
    void SchedulePump();
    void Pump();
    void Watch(QObject* object); // forgotten when it is destroyed
    void Forget(QObject* object);

    std::vector<TFrame> FFrames; // the jobs and boxes now on the call stack, innermost last
    std::deque<TQueued> FQueue;
    std::map<QObject*, THeld> FHeld;  // keys of waiting and running jobs
    std::map<QObject*, bool> FWanted; // the enabling rule of controls that were held
    bool FPumpPosted = false;
    bool FStopped = false;
};

// The user interface that the pages and the window use: the boxes of the given one, with the runner free while a box
// is open; balloons and "open" as they are.
class TRunnerUserInterface : public TUserInterface {
public:
    TRunnerUserInterface(TUserInterface& inner, TRequestRunner& runner) : FInner(inner), FRunner(runner) {}
    void ShowMessage(const QString& text, const QString& caption, bool error) override;
    bool Confirm(const QString& text, const QString& caption) override;
    bool Balloon(const QString& text, const QString& title, int seconds, TBalloonIcon icon) override;
    void OpenUrl(const QString& url) override;

private:
    TUserInterface& FInner;
    TRequestRunner& FRunner;
};

} // namespace zentik
