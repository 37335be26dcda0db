#include <QtTest>

class HistoryPageTest : public QObject {
    Q_OBJECT
};

QTEST_MAIN(HistoryPageTest)
#include "HistoryPageTest.moc"
