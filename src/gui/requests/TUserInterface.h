// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <functional>

class QSystemTrayIcon;
class QStatusBar;
class QWidget;

namespace zentik {

class TDesktopNotifications;
class TStatusBarNotice;

enum class TBalloonIcon { None, Information, Warning, Error };

// Every message box, confirmation, balloon and "open" the program shows goes through here, so that tests can
// answer them without a modal box ever blocking.
class TUserInterface {
public:
    virtual ~TUserInterface() = default;
    virtual void ShowMessage(const QString& text, const QString& caption, bool error) = 0;
    virtual bool Confirm(const QString& text, const QString& caption) = 0;
    // A notice of its own that does not wait for the user; false when nobody could be shown it.
    virtual bool Balloon(const QString& text, const QString& title, int seconds, TBalloonIcon icon) = 0;
    virtual void OpenUrl(const QString& url) = 0;
};

// The desktop's own: message boxes, notices (through the desktop's notification server; without one a tray balloon,
// else the status bar of the window), the default browser.
class TDesktopUserInterface : public TUserInterface {
public:
    // `tray` gives the tray icon, null while there is none; `onNoticeClicked` hears of a click on a notice of the
    // notification server, by its title.
    TDesktopUserInterface(QWidget* parent, std::function<QSystemTrayIcon*()> tray, QStatusBar* statusBar,
                          std::function<void(const QString& title)> onNoticeClicked = {});
    void ShowMessage(const QString& text, const QString& caption, bool error) override;
    bool Confirm(const QString& text, const QString& caption) override;
    bool Balloon(const QString& text, const QString& title, int seconds, TBalloonIcon icon) override;
    void OpenUrl(const QString& url) override;

private:
    QWidget* FParent;
    std::function<QSystemTrayIcon*()> FTray;
    QStatusBar* FStatusBar;
    TDesktopNotifications* FNotifications;     // a child of the parent
    TStatusBarNotice* FStatusNotice = nullptr; // the status bar's notice and its click, a child of the bar
};

} // namespace zentik
