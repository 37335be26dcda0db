// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/requests/TUserInterface.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QUrl>

namespace zentik {

// Boxes show their text as it stands: a provider's text (a version, an error) is never read as markup.
void TDesktopUserInterface::ShowMessage(const QString& text, const QString& caption, bool error) {
    QMessageBox box(error ? QMessageBox::Critical : QMessageBox::Information, caption, text, QMessageBox::Ok, FParent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

bool TDesktopUserInterface::Confirm(const QString& text, const QString& caption) {
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No, FParent);
    box.setTextFormat(Qt::PlainText);
    return box.exec() == QMessageBox::Yes;
}

void TDesktopUserInterface::Balloon(const QString& text, const QString& title, int seconds, TBalloonIcon icon) {
    if (FTray && FTray->isVisible() && QSystemTrayIcon::supportsMessages()) {
        const QSystemTrayIcon::MessageIcon kind = icon == TBalloonIcon::Error     ? QSystemTrayIcon::Critical
                                                  : icon == TBalloonIcon::Warning ? QSystemTrayIcon::Warning
                                                  : icon == TBalloonIcon::None    ? QSystemTrayIcon::NoIcon
                                                                                  : QSystemTrayIcon::Information;
        FTray->showMessage(title.left(63), text.left(255), kind, seconds * 1000);
    } else if (FStatusBar) {
        FStatusBar->showMessage(title + ": " + text, seconds * 1000);
    }
}

void TDesktopUserInterface::OpenUrl(const QString& url) {
    QDesktopServices::openUrl(QUrl(url));
}

} // namespace zentik
