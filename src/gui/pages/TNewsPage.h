// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAction>
#include <QTabBar>
#include <QWidget>

#include "gui/pages/TPage.h"

namespace zentik {

class TRemoteConfig;
class TRequestRunner;
class TUserInterface;
class TWebBrowser;
class TZentik;

// The news page: the provider's RSS news or its information page in the page's browser, chosen by the sub-tabs. A
// page that cannot be shown hides its own tab for the rest of the run.
class TNewsPage : public TPage {
    Q_OBJECT
public:
    explicit TNewsPage(const TPageContext& context, QWidget* parent = nullptr);

    // Just after it comes up, once start-up has begun: the handler may wait for the network with the event loop
    // running.
    void Shown() override;
    bool FollowsWindow() const override { return true; }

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
