// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/pages/TNewsPage.h"

#include <QCoreApplication>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "core/base/StringUtils.h"
#include "core/cabinet/UnitZentik.h"
#include "core/config/TRemoteConfig.h"
#include "core/news/RSSToHTML.h"
#include "gui/requests/TRequestRunner.h"
#include "gui/widgets/QtText.h"
#include "gui/widgets/TWaitCursor.h"
#include "gui/widgets/TWebBrowser.h"
#include "gui/widgets/TabSheet.h"

namespace zentik {

// Shows either the provider's RSS feed, turned into HTML, or its information page in one browser
// widget, as the two sub-tabs choose. Coming into view and a change of sub-tab both end in
// TSNewsShow, which runs under the runner's RunOnce and calls the loader of the current sub-tab.
// The addresses come from the remote configuration. A page with neither address, or one whose load
// throws, hides its own tab, and TSNewsShow then loads nothing more.
TNewsPage::TNewsPage(const TPageContext& context, QWidget* parent)
    : TPage(context, parent), FZentik(context.Zentik), FRunner(context.Runner), FUi(context.Ui),
      FConfig(context.Config) {
    setObjectName("TSNews");
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    TCNews = new QTabBar(this);
    TCNews->setObjectName("TCNews");
    TCNews->addTab(QStringLiteral("Новости"));
    TCNews->addTab(QStringLiteral("Информация о провайдере"));
    TCNews->setDocumentMode(true);
    TCNews->setDrawBase(false);
    TCNews->setExpanding(false);
    TCNews->setCurrentIndex(0);
    layout->addWidget(TCNews);
    WebBrowser = new TWebBrowser(this);
    WebBrowser->setObjectName("WebBrowser");
    layout->addWidget(WebBrowser, 1);

    ActionRSSShow = new QAction(QStringLiteral("RSS новости"), this);
    ActionRSSShow->setObjectName("ActionRSSShow");
    connect(ActionRSSShow, &QAction::triggered, this, [this] { ActionRSSShowExecute(); });
    ActionProviderInfo = new QAction(QStringLiteral("Информация о провайдере"), this);
    ActionProviderInfo->setObjectName("ActionProviderInfo");
    connect(ActionProviderInfo, &QAction::triggered, this, [this] { ActionProviderInfoExecute(); });

    // Connected only after the tabs are added: QTabBar emits currentChanged for its first tab,
    // which would otherwise start a load from inside the constructor.
    connect(TCNews, &QTabBar::currentChanged, this, [this] { TCNewsChange(); });
    connect(WebBrowser, &TWebBrowser::LinkClicked, this, [this](const QUrl& url) { FUi.OpenUrl(url.toString()); });
}

void TNewsPage::Log(const std::string& line) const {
    FZentik.WriteLog(line);
}

void TNewsPage::Shown() {
    // The zero timer lets the tab change or window show that led here finish before a load begins.
    // Started is asked when the timer fires, not when it is set, and a page destroyed meanwhile
    // gets no call.
    QTimer::singleShot(0, this, [this] {
        if (FContext.Started())
            TSNewsShow();
    });
}

void TNewsPage::TSNewsShow() {
    FRunner.RunOnce(this, [this] {
        if (!IsTabShown(this))
            return;
        const bool noFeed = IsBlank(FConfig.RSSPortal);
        const bool noInfo = IsBlank(FConfig.ProviderInfoPortal);
        if (noFeed)
            Log("ERROR RSSPortal links is NULL");
        if (noInfo)
            Log("ERROR ProviderInfoPortal links is NULL");
        // One blank address keeps the page: its sub-tab then loads nothing and the browser stays
        // as it was.
        if (noFeed && noInfo) {
            Log("ERROR RSSPortal and ProviderInfoPortal links is NULL");
            SetTabShown(this, false);
            return;
        }
        if (!WebBrowser->HasDocument())
            WebBrowser->Navigate(QStringLiteral("about:blank")); // shown at once
        // The sub-tab decides: one chosen while the feed loads (the change itself is not run again while this runs)
        // is shown when the load ends.
        for (int shown = -1; shown != TCNews->currentIndex() && IsTabShown(this);) {
            // Say the feed (0) is loading and sub-tab 1 gets chosen: shown is 0, the index is 1,
            // so a second pass loads the information page and the loop ends. Starting at -1
            // guarantees a first pass.
            shown = TCNews->currentIndex();
            if (shown == 0)
                ActionRSSShowExecute();
            else if (shown == 1)
                ActionProviderInfoExecute();
        }
    });
}

void TNewsPage::TCNewsChange() {
    TSNewsShow();
}

void TNewsPage::ActionRSSShowExecute() {
    if (IsBlank(FConfig.RSSPortal)) {
        Log("ERROR RSSPortal link is NULL");
        return;
    }
    std::string page;
    {
        TWaitCursor wait;
        try {
            TRSSOptions options;
            // Handling events for up to 5 ms a call keeps the window responsive, and is how
            // another sub-tab can be chosen in the middle of a load.
            options.OnIdle = [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); };
            for (const std::string& line : RSSToHTML(FConfig.RSSPortal, options))
                page += line + "\r\n";
        } catch (const std::exception& e) {
            Log(std::string("ERROR get RSSPortal : ") + e.what());
            SetTabShown(this, false);
            return;
        }
    }
    // Written only once every line is gathered, so a failed feed never leaves half a page in the
    // browser.
    WebBrowser->WriteDocument(page);
}

void TNewsPage::ActionProviderInfoExecute() {
    const std::string& address = FConfig.ProviderInfoPortal;
    if (IsBlank(address)) {
        Log("ERROR ProviderInfoPortal link is NULL");
        return;
    }
    if (FZentik.DebugLevel == 1 || FZentik.DebugLevel == 2)
        Log("Try get ProviderInfoPortal - " + address);
    try {
        WebBrowser->Navigate(Q(address));
    } catch (const std::exception& e) {
        Log("ERROR get ProviderInfoPortal (" + address + ") : " + e.what());
        SetTabShown(this, false);
    }
}

} // namespace zentik
