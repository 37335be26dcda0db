// SPDX-License-Identifier: GPL-3.0-or-later
// The window on a Wayland compositor (weston, headless), where the compositor places windows: the program starts and
// logs in, and the stored position is neither used nor written over.
#include <QGuiApplication>
#include <QTest>

#include "gui/app/FormFixture.h"

using namespace zentik;
using namespace zentik::test;

class WaylandTest : public QObject, TFormFixture {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY2(QGuiApplication::platformName() == "wayland", "run under tests/support/with-weston.sh");
    }
    void init() { StartProvider(); }
    void cleanup() { StopProvider(); }

    void theStoredPositionIsLeftAlone_data() {
        QTest::addColumn<QPoint>("stored"); // (0, 0) for none
        QTest::newRow("an X11 session's position") << QPoint(100, 50);
        QTest::newRow("none") << QPoint();
    }
    void theStoredPositionIsLeftAlone() {
        QFETCH(QPoint, stored);
        Store(Base() + "/zentik", "demo");
        if (!stored.isNull())
            StorePosition(stored);
        auto form = NewForm(); // the platform's own answer to whether a window may place itself
        form->FormCreate();
        QVERIFY(form->Zentik->Connected);
        QCOMPARE(form->Stage(), std::string("Complete TFormMain.Create"));
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        form->move(140, 90); // taken by the compositor for what it likes
        form->ActionExitExecute();
        QVERIFY(form->Ended());

        QCOMPARE(StoredPosition(), stored);
    }
};

QTEST_MAIN(WaylandTest)
#include "WaylandTest.moc"
