// SPDX-License-Identifier: GPL-3.0-or-later
// The floor for the tray program's start-up and memory: the least a Qt widgets program of the same shape does. A
// main window with tabs, a tree, a table and a text browser, a tray icon, a UDP socket listening, and nothing else:
// no cabinet, no store, no TLS. Like zentik it shows its window only where the desktop has no notification area, and
// it tells the service manager (NOTIFY_SOCKET) that it is ready once its first display is done.
#include <QApplication>
#include <QHeaderView>
#include <QMainWindow>
#include <QNetworkDatagram>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextBrowser>
#include <QTimer>
#include <QTreeWidget>
#include <QUdpSocket>

#include "core/platform/ServiceNotify.h"

int main(int argc, char** argv) {
    const zentik::TServiceNotify notify;
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Zentik"));
    auto* tabs = new QTabWidget(&window);
    auto* tree = new QTreeWidget;
    tree->setHeaderLabels({QStringLiteral("Услуга"), QStringLiteral("Стоимость")});
    for (int i = 0; i < 5; ++i)
        new QTreeWidgetItem(tree, {QStringLiteral("Услуга %1").arg(i), QStringLiteral("%1,00 р.").arg(100 * i)});
    auto* table = new QTableWidget(20, 6);
    for (int r = 0; r < 20; ++r)
        for (int c = 0; c < 6; ++c)
            table->setItem(r, c, new QTableWidgetItem(QString::number(r * 6 + c)));
    auto* browser = new QTextBrowser;
    browser->setHtml(QStringLiteral("<h3>Новости</h3><p>Текст новости.</p>"));
    tabs->addTab(tree, QStringLiteral("Информация"));
    tabs->addTab(table, QStringLiteral("Отчеты"));
    tabs->addTab(browser, QStringLiteral("Новости"));
    window.setCentralWidget(tabs);
    window.resize(640, 480);

    QUdpSocket udp;
    udp.bind(QHostAddress::AnyIPv4, 0);
    QObject::connect(&udp, &QUdpSocket::readyRead, &udp, [&udp] {
        while (udp.hasPendingDatagrams())
            udp.receiveDatagram();
    });

    QSystemTrayIcon tray(app.style()->standardIcon(QStyle::SP_ComputerIcon));
    tray.setToolTip(QStringLiteral("Баланс: 1 234,56 р."));
    if (QSystemTrayIcon::isSystemTrayAvailable())
        tray.show();
    else
        window.show();
    QTimer::singleShot(0, &window, [&notify] { notify.Send("READY=1"); });
    return app.exec();
}
