// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/requests/TUserInterface.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QMouseEvent>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QUrl>

#include <utility>

#include "gui/requests/TDesktopNotifications.h"

namespace zentik {

// A notice shown in the status bar is clicked there, as a notification would be: while it shows, the bar takes the
// click for it.
class TStatusBarNotice : public QObject {
public:
    // The bar is the parent, so it deletes this object with itself and FBar stays valid for the
    // notice's whole life.
    TStatusBarNotice(QStatusBar* bar, std::function<void(const QString& title)> onClicked)
        : QObject(bar), FBar(bar), FOnClicked(std::move(onClicked)) {
        bar->installEventFilter(this);
        // A timeout, a clear or another message in the bar makes the text differ from FMessage,
        // which ends the notice and its claim on clicks.
        connect(bar, &QStatusBar::messageChanged, this, [this](const QString& message) {
            if (message != FMessage)
                Forget();
        });
    }
    // FMessage must be set before showMessage, which emits messageChanged at once: with the old
    // text still there, the handler would forget the notice just being shown.
    void Show(const QString& title, const QString& message, int milliseconds) {
        FTitle = title;
        FMessage = message;
        FBar->showMessage(message, milliseconds);
        if (FOnClicked)
            FBar->setCursor(Qt::PointingHandCursor);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // The type is tested first, since only then is the cast to QMouseEvent valid. An empty
        // FMessage means that no notice is showing, and the click goes on to the bar.
        if (event->type() == QEvent::MouseButtonRelease && !FMessage.isEmpty() &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && FOnClicked) {
            // Copied because clearMessage runs Forget through messageChanged, and that empties
            // FTitle before the callback gets it.
            const QString title = FTitle;
            FBar->clearMessage(); // done with, as a clicked notification is
            FOnClicked(title);
            return true;
        }
        return false;
    }

private:
    void Forget() {
        FTitle.clear();
        FMessage.clear();
        FBar->unsetCursor();
    }

    QStatusBar* FBar;
    std::function<void(const QString& title)> FOnClicked;
    QString FTitle, FMessage;
};

// Boxes show their text as it stands: a provider's text (a version, an error) is never read as markup.
void TDesktopUserInterface::ShowMessage(const QString& text, const QString& caption, bool error) {
    QMessageBox box(error ? QMessageBox::Critical : QMessageBox::Information, caption, text, QMessageBox::Ok, FParent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

bool TDesktopUserInterface::Confirm(const QString& text, const QString& caption) {
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No, FParent);
    box.setTextFormat(Qt::PlainText);
    // exec blocks in an event loop of its own until the box is closed; whatever ends it other than
    // Yes counts as a refusal.
    return box.exec() == QMessageBox::Yes;
}

TDesktopUserInterface::TDesktopUserInterface(QWidget* parent, std::function<QSystemTrayIcon*()> tray,
                                             QStatusBar* statusBar,
                                             std::function<void(const QString& title)> onNoticeClicked)
    : FParent(parent), FTray(std::move(tray)), FStatusBar(statusBar),
      FNotifications(new TDesktopNotifications(parent)) {
    // The callback is copied into this connection and moved into the status bar's notice only
    // afterwards; the other order would connect an empty function.
    if (onNoticeClicked)
        QObject::connect(FNotifications, &TDesktopNotifications::Clicked, FNotifications, onNoticeClicked);
    if (FStatusBar)
        FStatusNotice = new TStatusBarNotice(FStatusBar, std::move(onNoticeClicked));
}

// Tries three ways in turn and stops at the first that takes the notice: the notification server,
// a visible tray icon, the status bar.
bool TDesktopUserInterface::Balloon(const QString& text, const QString& title, int seconds, TBalloonIcon icon) {
    if (FNotifications->Notify(title, text, seconds, icon))
        return true;
    // Asked anew for each notice, as the icon may come and go; an empty FTray counts as no icon.
    QSystemTrayIcon* tray = FTray ? FTray() : nullptr;
    if (tray && tray->isVisible() && QSystemTrayIcon::supportsMessages()) {
        const QSystemTrayIcon::MessageIcon kind = icon == TBalloonIcon::Error     ? QSystemTrayIcon::Critical
                                                  : icon == TBalloonIcon::Warning ? QSystemTrayIcon::Warning
                                                  : icon == TBalloonIcon::None    ? QSystemTrayIcon::NoIcon
                                                                                  : QSystemTrayIcon::Information;
        // Only the tray gets shortened text, 63 characters of title and 255 of text. The time goes
        // over in milliseconds: 5 seconds become 5000.
        tray->showMessage(title.left(63), text.left(255), kind, seconds * 1000);
        return true;
    }
    // Past this check FStatusNotice is set, since the constructor makes it whenever there is a
    // bar.
    if (!FStatusBar)
        return false;
    // Kept there while the window is hidden too; only a window on show counts as someone told.
    FStatusNotice->Show(title, title + ": " + text, seconds * 1000);
    return FStatusBar->isVisible();
}

void TDesktopUserInterface::OpenUrl(const QString& url) {
    QDesktopServices::openUrl(QUrl(url));
}

} // namespace zentik
