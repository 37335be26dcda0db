// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAction>
#include <QTabBar>
#include <QWidget>

namespace zentik {

class TRemoteConfig;
class TRequestRunner;
class TUserInterface;
class TWebBrowser;
class TZentik;

// The news page: the provider's RSS news or its information page in the page's browser, chosen by the sub-tabs. A
// page that cannot be shown hides its own tab for the rest of the run.
class TNewsPage : public QWidget {
    Q_OBJECT
public:
    TNewsPage(TZentik& zentik, TRequestRunner& runner, TUserInterface& ui, const TRemoteConfig& config,
              QWidget* parent = nullptr);

    // The page comes into view: the chosen sub-tab is loaded; asked again while it loads, nothing more happens.
    void TSNewsShow();
    void TCNewsChange();
    void ActionRSSShowExecute();
    void ActionProviderInfoExecute();

    QTabBar* TCNews = nullptr;
    TWebBrowser* WebBrowser = nullptr;
    QAction *ActionRSSShow = nullptr, *ActionProviderInfo = nullptr;

private:
    void Log(const std::string& line) const;

    TZentik& FZentik;
    TRequestRunner& FRunner;
    TUserInterface& FUi;
    const TRemoteConfig& FConfig;
};

} // namespace zentik
