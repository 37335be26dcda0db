// SPDX-License-Identifier: GPL-3.0-or-later
// The request runner on its own: what runs, waits, is skipped or dropped, and what a control shows meanwhile.
#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <stdexcept>

#include "gui/requests/TRequestRunner.h"

using namespace zentik;

class RequestRunnerTest : public QObject {
    Q_OBJECT

private slots:
    void aFreeRunnerRunsAtOnceAndABusyOneSkipsTheTimersWork() {
        TRequestRunner runner;
        QStringList ran;
        QVERIFY(!runner.Busy());
        QVERIFY(runner.RunIfIdle([&] {
            QVERIFY(runner.Busy());
            ran << "tick";
            QVERIFY(!runner.RunIfIdle([&] { ran << "second tick"; }));
        }));
        QCOMPARE(ran, QStringList{"tick"});
        QVERIFY(!runner.Busy());
    }

    // Actions asked for while a job runs wait, in order; each control is disabled until its own job has ended, and a
    // second trigger of a waiting action is dropped.
    void actionsWaitTheirTurnInOrderAndRepeatsAreDropped() {
        TRequestRunner runner;
        QAction send, pay;
        QPushButton button;
        QStringList ran;
        runner.RunIfIdle([&] {
            runner.Run(&send, [&] { ran << "send"; });
            runner.Run(&button, [&] {
                QVERIFY(!button.isEnabled());
                QVERIFY(send.isEnabled()); // its job has ended
                ran << "button";
            });
            runner.Run(&send, [&] { ran << "send again"; });
            runner.RunOnce(&pay, [&] { ran << "page"; });
            runner.RunOnce(&pay, [&] { ran << "page again"; });
            QVERIFY(!send.isEnabled() && !button.isEnabled());
            QVERIFY(pay.isEnabled()); // RunOnce disables nothing
            QVERIFY(runner.Holds(&send) && runner.Holds(&pay));
            ran << "tick";
        });
        QCOMPARE(ran, (QStringList{"tick", "send", "button", "page"}));
        QVERIFY(send.isEnabled() && button.isEnabled());
        QVERIFY(!runner.Holds(&send));
    }

    // A control's own rule, set while its job waits or runs, is what it shows afterwards.
    void theControlsRuleAppliesOnceItsJobHasEnded() {
        TRequestRunner runner;
        QPushButton credit, apply;
        runner.Run(&credit, [&] {
            runner.SetEnabled(&credit, false); // the sum went back to nothing
            QVERIFY(!credit.isEnabled());
        });
        QVERIFY(!credit.isEnabled());
        runner.SetEnabled(&apply, false);
        runner.RunIfIdle([&] {
            runner.Run(&apply, [] {});
            runner.SetEnabled(&apply, true); // an edit meanwhile
            QVERIFY(!apply.isEnabled());
        });
        QVERIFY(apply.isEnabled());
        runner.SetEnabled(&credit, true);
        QVERIFY(credit.isEnabled());
    }

    // While a job's box is open, the runner is free: the ticks and the waiting actions run in the box's loop; the
    // job's own control stays disabled until the box is closed.
    void anOpenBoxLeavesTheRunnerToOtherWork() {
        TRequestRunner runner;
        QAction send, load;
        QStringList ran;
        runner.Run(&send, [&] {
            runner.Run(&load, [&] { ran << "load"; });
            {
                const TRequestRunner::TBoxScope box(runner);
                QVERIFY(!runner.Busy());
                QEventLoop loop;
                QTimer::singleShot(0, &loop, [&] {
                    QVERIFY(runner.RunIfIdle([&] { ran << "tick"; }) || ran.contains("load"));
                    QVERIFY(!send.isEnabled());
                    loop.quit();
                });
                loop.exec();
                QTRY_VERIFY(ran.contains("load"));
            }
            QVERIFY(runner.Busy());
            ran << "after the box";
        });
        QVERIFY(ran.contains("load") && ran.last() == "after the box");
        QVERIFY(send.isEnabled() && load.isEnabled());
    }

    void aJobThatThrowsLeavesTheRunnerFree() {
        TRequestRunner runner;
        QAction pay;
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 runner.Run(&pay, [] { throw std::runtime_error("the page could not be read"); }));
        QVERIFY(!runner.Busy());
        QVERIFY(pay.isEnabled());
        bool ran = false;
        runner.Run(&pay, [&] { ran = true; });
        QVERIFY(ran);
    }

    void stoppingDropsWhatWaitsAndStartsNothing() {
        TRequestRunner runner;
        QAction send;
        bool sent = false;
        runner.RunIfIdle([&] {
            runner.Run(&send, [&] { sent = true; });
            runner.Stop();
            QVERIFY(send.isEnabled());
        });
        // The runner takes up what waits from the event loop: once a call queued after it has run, it has had its turn.
        bool drained = false;
        QTimer::singleShot(0, &runner, [&drained] { drained = true; });
        QTRY_VERIFY(drained);
        QVERIFY(!sent);
        QVERIFY(!runner.RunIfIdle([&] { sent = true; }));
        runner.Run(&send, [&] { sent = true; });
        QVERIFY(!sent);
    }

    // A control that goes away while its job waits: the job is dropped with it.
    void aJobWhoseControlIsGoneIsDropped() {
        TRequestRunner runner;
        bool ran = false;
        runner.RunIfIdle([&] {
            auto* page = new QAction;
            runner.RunOnce(page, [&] { ran = true; });
            delete page;
        });
        QVERIFY(!ran);
        QVERIFY(!runner.Busy());
    }
};

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    RequestRunnerTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "RequestRunnerTest.moc"
