// SPDX-License-Identifier: GPL-3.0-or-later
// updater: installs the update that zentik hands over, then starts the new program.
#include <QApplication>
#include <QTimer>

#include <cstdlib>

#include "core/platform/Undumpable.h"
#include "updater/UFrmMAJ.h"

int main(int argc, char** argv) {
    zentik::MarkUndumpable(); // as zentik, which it replaces and starts: no dump of it, no look into it
    QApplication app(argc, argv);
    std::vector<std::string> arguments;
    for (const QString& a : QCoreApplication::arguments())
        arguments.push_back(a.toStdString());
    zentik::TFrmMAJ FrmMAJ(arguments);
    FrmMAJ.show();
    // For the documentation and the demo: a picture of the wizard as it opened, then the end.
    if (const char* shot = std::getenv("ZENTIK_SCREENSHOT"); shot && *shot) {
        const QString file = QString::fromLocal8Bit(shot);
        QTimer::singleShot(500, &FrmMAJ, [&FrmMAJ, file] {
            FrmMAJ.grab().save(file);
            QCoreApplication::exit(0);
        });
    }
    return app.exec();
}
