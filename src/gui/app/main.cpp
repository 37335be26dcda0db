// SPDX-License-Identifier: GPL-3.0-or-later
// zentik: the tray program.
#include <QPainter>
#include <QSessionManager>
#include <QTimer>

#include <algorithm>

#include <cstdlib>

#include "core/platform/ServiceNotify.h"
#include "core/platform/Undumpable.h"
#include "gui/app/TZentikApplication.h"
#include "gui/app/UnitFormMain.h"
#include "gui/pages/TCreditPage.h"
#include "gui/pages/THistoryPage.h"
#include "gui/pages/TMessagesPage.h"
#include "gui/pages/TPaymentPage.h"
#include "gui/pages/TReportsPage.h"
#include "gui/widgets/FirstDisplay.h"
#include "gui/widgets/QtText.h"
#include "gui/widgets/TDBGrid.h"

namespace {

// The window as a subscriber sees it, with the caption bar and the tray's tooltip that a bare capture of the window
// (no window manager, no notification area) would leave out.
void SaveScreenshot(zentik::TFormMain& form, const QString& file) {
    const QPixmap window = form.grab();
    const int captionHeight = 30;
    const QStringList tip = form.TrayToolTip().split('\n');
    QFont font = form.font();
    const QFontMetrics metrics(font);
    const int tipWidth = 40 + [&] {
        int w = 0;
        for (const auto& line : tip)
            w = std::max(w, metrics.horizontalAdvance(line));
        return w;
    }();
    const int tipHeight = 16 + metrics.height() * static_cast<int>(tip.size());
    QPixmap canvas(window.width() + 2, captionHeight + window.height() + tipHeight + 24);
    canvas.fill(QColor(0x3c, 0x3f, 0x41));
    QPainter p(&canvas);
    p.setFont(font);
    p.fillRect(1, 1, window.width(), captionHeight - 1, QColor(0xdd, 0xe3, 0xea));
    p.drawPixmap(6, (captionHeight - 20) / 2, form.windowIcon().pixmap(20, 20));
    p.setPen(Qt::black);
    p.drawText(QRect(32, 0, window.width() - 40, captionHeight), Qt::AlignVCenter, form.windowTitle());
    p.drawPixmap(1, captionHeight, window);
    // The notification area with the tray icon and its tooltip.
    const int trayTop = captionHeight + window.height() + 12;
    const int tipLeft = canvas.width() - tipWidth - 12;
    p.fillRect(tipLeft, trayTop, tipWidth, tipHeight, QColor(0xff, 0xff, 0xe1));
    p.setPen(QColor(0x76, 0x76, 0x76));
    p.drawRect(tipLeft, trayTop, tipWidth - 1, tipHeight - 1);
    p.drawPixmap(tipLeft + 8, trayTop + (tipHeight - 16) / 2, form.TrayIcon().pixmap(16, 16));
    p.setPen(Qt::black);
    for (int i = 0; i < static_cast<int>(tip.size()); ++i)
        p.drawText(tipLeft + 32, trayTop + 8 + metrics.ascent() + i * metrics.height(), tip[i]);
    p.end();
    canvas.save(file);
}

} // namespace

int main(int argc, char** argv) {
    using namespace zentik;
    MarkUndumpable(); // the password is held from the settings' load to the end
    const TServiceNotify serviceNotify;
    TZentikApplication app(argc, argv);

    TInstanceClaim instance;
    TFormMain* window = nullptr;
    // The box of a second start, as any box before the window exists, ends on SIGTERM.
    app.OnTerminate = [] { TZentikApplication::CloseModalBoxes(); };
    if (!CheckSingleInstance(
            "Zentik",
            [&window] {
                if (window) {
                    window->showNormal();
                    window->raise();
                    window->activateWindow();
                }
            },
            instance)) {
        TDesktopUserInterface ui(nullptr, nullptr, nullptr);
        ui.ShowMessage(QStringLiteral("Приложение Zentik уже запущено"), QStringLiteral("Ошибка"), true);
        return 1;
    }

    TFormMain form;
    window = &form;
    app.OnException = [&form](const std::string& message) { form.ApplicationException(message); };
    app.OnTerminate = [&form] { form.ActionExitExecute(); };
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &form, [&form] { form.FormDestroy(); });
    // A session manager that is ending the session may end the program without a quit: what the store's journal holds
    // goes into its files first.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &form, [&form](QSessionManager&) { form.SessionEnds(); },
                     Qt::DirectConnection);
    form.FormCreate();

    // For the demo: a picture of the main window once start-up is done, then the end.
    if (const char* shot = std::getenv("ZENTIK_SCREENSHOT"); shot && *shot) {
        const QString file = QString::fromLocal8Bit(shot);
        const QString page = qEnvironmentVariable("ZENTIK_SCREENSHOT_PAGE");
        QTimer::singleShot(1500, &form, [&form, file, page] {
            form.showNormal();
            if (auto* shown = form.findChild<QWidget*>(page); shown && !page.isEmpty()) {
                form.PageControlMain->setCurrentWidget(shown);
                if (shown == form.TSReports)
                    form.TSReports->ActionLoadPaymentsExecute();
                if (shown == form.TSReports->TSReportTraffic) {
                    form.PageControlMain->setCurrentWidget(form.TSReports);
                    form.TSReports->PCReports->setCurrentWidget(shown);
                    form.TSReports->ActionLoadTrafficReportExecute();
                }
                if (shown == form.TSCredit || shown == form.TSPayment || shown == form.TSHistory) {
                    form.PageControlMain->setCurrentWidget(form.TSInfo);
                    form.PageControlInfo->setCurrentWidget(shown);
                }
                if (shown == form.TSMessages) {
                    form.TSMessages->ActionLoadMessagesExecute(); // the week's messages, the first one read
                    TDBGrid* grid = form.TSMessages->DBGridEhMessages;
                    grid->View()->setCurrentIndex(grid->Model()->index(1, 0));
                }
            }
            QTimer::singleShot(500, &form, [&form, file] {
                SaveScreenshot(form, file);
                form.ActionExitExecute();
            });
        });
    }
    if (form.Ended())
        return 0; // ended while starting (a signal during a start-up message)
    // Started: the tray shows the figures (or why there are none), and the window is drawn where it is shown.
    AfterFirstDisplay(form, [&serviceNotify] { serviceNotify.Send("READY=1"); });
    return app.exec();
}
