// The news page of the main window: the provider's RSS news or its information page in the page's browser.
#include <QEvent>
#include <QTabBar>
#include <QTimer>
#include <QVBoxLayout>

#include "core/base/StringUtils.h"
#include "core/news/RSSToHTML.h"
#include "gui/widgets/QtText.h"
#include "gui/widgets/TWaitCursor.h"
#include "gui/app/UnitFormMain.h"

namespace zentik {

namespace {

// Runs the page's handler when the page comes into view, as the subscriber opens it or the window shows it: just
// after the showing is done, since the handler waits for the network with the event loop running.
class TShowWatcher : public QObject {
public:
    TShowWatcher(QObject* parent, std::function<void()> onShow) : QObject(parent), FOnShow(std::move(onShow)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && !event->spontaneous())
            QTimer::singleShot(0, this, FOnShow);
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> FOnShow;
};

} // namespace

void TFormMain::BuildNewsPage() {
    auto* layout = new QVBoxLayout(TSNews);
    layout->setSpacing(0);
    TCNews = new QTabBar(TSNews);
    TCNews->setObjectName("TCNews");
    TCNews->addTab(QStringLiteral("Новости"));
    TCNews->addTab(QStringLiteral("Информация о провайдере"));
    TCNews->setDocumentMode(true);
    TCNews->setDrawBase(false);
    TCNews->setExpanding(false);
    TCNews->setCurrentIndex(0);
    layout->addWidget(TCNews);
    WebBrowser = new TWebBrowser(TSNews);
    WebBrowser->setObjectName("WebBrowser");
    layout->addWidget(WebBrowser, 1);

    ActionRSSShow = new QAction(QStringLiteral("RSS новости"), this);
    ActionRSSShow->setObjectName("ActionRSSShow");
    connect(ActionRSSShow, &QAction::triggered, this, [this] { ActionRSSShowExecute(); });
    ActionProviderInfo = new QAction(QStringLiteral("Информация о провайдере"), this);
    ActionProviderInfo->setObjectName("ActionProviderInfo");
    connect(ActionProviderInfo, &QAction::triggered, this, [this] { ActionProviderInfoExecute(); });

    connect(TCNews, &QTabBar::currentChanged, this, [this] { TCNewsChange(); });
    connect(WebBrowser, &TWebBrowser::LinkClicked, this,
            [this](const QUrl& url) { FUserInterface->OpenUrl(url.toString()); });
    TSNews->installEventFilter(new TShowWatcher(this, [this] {
        if (FStarted)
            TSNewsShow();
    }));
}

void TFormMain::TSNewsShow() {
    if (!PageControlMain->isTabVisible(PageControlMain->indexOf(TSNews)) || FNewsLoading)
        return;
    const bool noFeed = IsBlank(FConfig.RSSPortal);
    const bool noInfo = IsBlank(FConfig.ProviderInfoPortal);
    if (noFeed)
        Log("ERROR RSSPortal links is NULL");
    if (noInfo)
        Log("ERROR ProviderInfoPortal links is NULL");
    if (noFeed && noInfo) {
        Log("ERROR RSSPortal and ProviderInfoPortal links is NULL");
        SetTabVisible(TSNews, false);
        return;
    }
    if (!WebBrowser->HasDocument())
        WebBrowser->Navigate(QStringLiteral("about:blank")); // shown at once
    if (TCNews->currentIndex() == 0)
        ActionRSSShowExecute();
    else if (TCNews->currentIndex() == 1)
        ActionProviderInfoExecute();
}

void TFormMain::TCNewsChange() {
    if (FStarted)
        TSNewsShow();
}

void TFormMain::ActionRSSShowExecute() {
    if (IsBlank(FConfig.RSSPortal)) {
        Log("ERROR RSSPortal link is NULL");
        return;
    }
    std::string page;
    {
        TWaitCursor wait;
        FNewsLoading = true;
        try {
            TRSSOptions options;
            options.OnIdle = [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); };
            for (const std::string& line : RSSToHTML(FConfig.RSSPortal, options))
                page += line + "\r\n";
        } catch (const std::exception& e) {
            FNewsLoading = false;
            Log(std::string("ERROR get RSSPortal : ") + e.what());
            SetTabVisible(TSNews, false);
            return;
        }
        FNewsLoading = false;
    }
    WebBrowser->WriteDocument(page);
}

void TFormMain::ActionProviderInfoExecute() {
    const std::string& address = FConfig.ProviderInfoPortal;
    if (IsBlank(address)) {
        Log("ERROR ProviderInfoPortal link is NULL");
        return;
    }
    if (Zentik && (Zentik->DebugLevel == 1 || Zentik->DebugLevel == 2))
        Log("Try get ProviderInfoPortal - " + address);
    try {
        WebBrowser->Navigate(Q(address));
    } catch (const std::exception& e) {
        Log("ERROR get ProviderInfoPortal (" + address + ") : " + e.what());
        SetTabVisible(TSNews, false);
    }
}

} // namespace zentik
