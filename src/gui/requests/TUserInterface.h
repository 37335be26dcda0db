// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

class QSystemTrayIcon;
class QStatusBar;
class QWidget;

namespace zentik {

enum class TBalloonIcon { None, Information, Warning, Error };

// Every message box, confirmation, balloon and "open" the program shows goes through here, so that tests can
// answer them without a modal box ever blocking.
class TUserInterface {
public:
    virtual ~TUserInterface() = default;
    virtual void ShowMessage(const QString& text, const QString& caption, bool error) = 0;
    virtual bool Confirm(const QString& text, const QString& caption) = 0;
    virtual void Balloon(const QString& text, const QString& title, int seconds, TBalloonIcon icon) = 0;
    virtual void OpenUrl(const QString& url) = 0;
};

// The desktop's own: message boxes, tray balloons (a desktop notification or the status bar where there is no
// tray), the default browser.
class TDesktopUserInterface : public TUserInterface {
public:
    TDesktopUserInterface(QWidget* parent, QSystemTrayIcon* tray, QStatusBar* statusBar)
        : FParent(parent), FTray(tray), FStatusBar(statusBar) {}
    void ShowMessage(const QString& text, const QString& caption, bool error) override;
    bool Confirm(const QString& text, const QString& caption) override;
    void Balloon(const QString& text, const QString& title, int seconds, TBalloonIcon icon) override;
    void OpenUrl(const QString& url) override;

private:
    QWidget* FParent;
    QSystemTrayIcon* FTray;
    QStatusBar* FStatusBar;
};

} // namespace zentik
