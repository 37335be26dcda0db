// SPDX-License-Identifier: GPL-3.0-or-later
// The news page against a provider of the test's own, offscreen.
#include <QTest>

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

#include "core/base/Win1251.h"
#include "gui/app/FormFixture.h"
#include "gui/app/TZentikApplication.h"
#include "gui/widgets/TWebBrowser.h"

using namespace zentik;
using namespace zentik::test;

// A 1x1 PNG.
static std::string OnePixelPng() {
    static const unsigned char png[] = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
        0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00, 0x00, 0x00,
        0x0D, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0xF8, 0xCF, 0xC0, 0xF0, 0x1F, 0x00, 0x05, 0x00, 0x01, 0xFF,
        0x89, 0x99, 0x3D, 0x1D, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    // The length is passed explicitly because the image holds zero bytes: built from a plain C
    // string, the result would stop after the 8 signature bytes.
    return std::string(reinterpret_cast<const char*>(png), sizeof png);
}

// Each test slot builds its own world: init makes the sandbox, Start brings up the provider and a
// window connected to it, Show opens the news page, and cleanup takes it all down. The provider's
// handlers run on the HTTP server's threads while the slots run on the GUI thread, so what the two
// share through members is atomic. The expected values come from three sides: requests counted at
// the server, text in the browser widget and lines in the window's log.
class NewsPageTest : public QObject, TFormFixture {
    Q_OBJECT

    std::unique_ptr<TTestCabinet> FCabinet;
    // Declared after the provider, so that it is also destroyed before it: the window never
    // outlives the server it talks to.
    std::unique_ptr<TFormMain> FForm;
    // Raised by the handlers of both /rss.xml and /slow.xml on server threads and read by the
    // tests, so one count covers whichever feed a test configures.
    std::atomic<int> FFeedRequests{0};
    std::atomic<QTabBar*> FPickDuringFeed{nullptr}; // a sub-tab picked while the slow feed is on its way

    // Needs FCabinet, so it may be called only after Start; the port is asked for on every call.
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(FCabinet->Port()) + path;
    }

    // The provider with the given news addresses (a "$" stands for this server), and the window started on it.
    void Start(const std::string& feed, const std::string& info) {
        FCabinet = std::make_unique<TTestCabinet>();
        auto address = [this](std::string text) {
            if (const std::size_t at = text.find('$'); at != std::string::npos)
                text.replace(at, 1, "http://127.0.0.1:" + std::to_string(FCabinet->Port()));
            return text;
        };
        httplib::Server& server = FCabinet->Server();
        server.Get("/rss.xml", [this](const httplib::Request&, httplib::Response& res) {
            ++FFeedRequests;
            // The literal is UTF-8, so the body is converted to match the encoding its XML
            // declaration names. The content type gives no charset, which leaves the declaration
            // as the one place that tells it.
            res.set_content(Utf8ToWin1251("<?xml version=\"1.0\" encoding=\"windows-1251\"?><rss><channel><item>"
                                          "<title>Новость дня</title><link>http://news.invalid/1</link>"
                                          "<description>Подробнее (/n/1.html)</description></item></channel></rss>"),
                            "application/rss+xml");
        });
        // Widgets may be touched on the GUI thread only, and this handler runs on a server thread,
        // so the tab change is posted to the tab bar's own thread instead of being made here. With
        // no tab bar set the handler merely answers late.
        server.Get("/slow.xml", [this](const httplib::Request&, httplib::Response& res) {
            ++FFeedRequests;
            // The subscriber picks the other sub-tab while the feed is on its way; the window takes the click while
            // it waits.
            if (QTabBar* tabs = FPickDuringFeed.load())
                QMetaObject::invokeMethod(
                    tabs, [tabs] { tabs->setCurrentIndex(1); }, Qt::QueuedConnection);
            // Holds the answer back long enough for the posted tab change to be handled while the
            // feed is still awaited; a much shorter pause could let the feed finish first and the
            // test would no longer cover that case.
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            res.set_content(Utf8ToWin1251("<?xml version=\"1.0\" encoding=\"windows-1251\"?><rss><channel><item>"
                                          "<title>Медленная новость</title><link>http://news.invalid/2</link>"
                                          "<description>Текст</description></item></channel></rss>"),
                            "application/rss+xml");
        });
        // Both elements are left open, so the answer arrives as a normal success but cannot be
        // parsed: the failure tested is the parser's, not the network's.
        server.Get("/broken.xml", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<rss><channel>", "text/xml");
        });
        server.Get("/info.html", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(
                "<html><head><meta charset=\"utf-8\"></head><body><h2>О провайдере</h2>"
                "<script>document.write('SCRIPT RAN')</script><img src=\"/logo.png\">"
                "<a href=\"/contacts.html\">Контакты</a> <a href=\"javascript:alert(1)\">js</a></body></html>",
                "text/html");
        });
        server.Get("/logo.png", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(OnePixelPng(), "image/png");
        });
        // The port is known only once the server listens; the configuration is built on each request.
        server.Get("/zentik/default.ini", [this, feed, info, address](const httplib::Request&, httplib::Response& res) {
            // feed, info and address are captured by value, because requests may still come after
            // Start has returned and its parameters are gone. An empty address yields a key with
            // nothing after the "=".
            res.set_content("[Options]\r\nHTTPNativeURL=" + FCabinet->BaseUrl() +
                                "\r\n[VisibleTabs]\r\nNews=True\r\nInfo=True\r\n[HttpResource]\r\nRSSPortal=" +
                                address(feed) + "\r\nProviderInfoPortal=" + address(info) + "\r\n",
                            "text/plain");
        });
        // The order matters: the handlers are in place before the server listens, and the server
        // listens before the window is created, because FormCreate has to end up connected to it.
        FCabinet->Start();
        StoreFor(*FCabinet);
        FForm = NewForm();
        FForm->FormCreate();
        QVERIFY(FForm->Zentik->Connected);
    }
    // Opens the window on the news page, as the subscriber does.
    void Show() {
        FForm->PageControlMain->setCurrentWidget(FForm->TSNews);
        FForm->show();
        QVERIFY(QTest::qWaitForWindowExposed(FForm.get()));
        QVERIFY(Drained()); // the page's handler runs once the showing is done
    }
    bool NewsVisible() const {
        // Asks for the tab's own visibility flag, not the page widget's, which would also be false
        // whenever another tab is current.
        return FForm->PageControlMain->isTabVisible(FForm->PageControlMain->indexOf(FForm->TSNews));
    }
    // The news page's lines of the log, in order, without their time stamps.
    std::vector<std::string> NewsLog() const {
        std::vector<std::string> lines;
        std::istringstream in(Log(*FForm));
        for (std::string line; std::getline(in, line);) {
            // The stamp takes 24 characters: 10 for the date, a space, 12 for the time, a space.
            // The position is capped at the line's length because substr throws when it starts
            // past the end; a shorter line becomes empty and matches nothing below.
            line = line.substr(std::min(line.size(), std::size_t{24})); // "dd.mm.yyyy hh:nn:ss.zzz "
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            // None of these prefixes begins another, so a line is taken at most once.
            for (const char* start : {"ERROR RSSPortal", "ERROR ProviderInfoPortal", "ERROR get RSSPortal",
                                      "ERROR get ProviderInfoPortal", "Try get ProviderInfoPortal"})
                if (line.rfind(start, 0) == 0)
                    lines.push_back(line);
        }
        return lines;
    }

private slots:
    // Qt Test runs this before every test, and before every row of a data-driven one. The sandbox
    // comes first since the other files live in it; the counter and the tab pointer are reset
    // because all tests share one object.
    void init() {
        FBox = std::make_unique<TSandbox>();
        std::ofstream(FBox->File("machine-id")) << "test-machine\n";
        FFolder = std::make_unique<TScopedProgramFolder>(FBox->File("program"));
        FFeedRequests = 0;
        FPickDuringFeed = nullptr;
    }
    // Takes things down in reverse order of creation: the window before its server, the program
    // folder before the sandbox that holds it.
    void cleanup() {
        FForm.reset();
        FCabinet.reset();
        FFolder.reset();
        FBox.reset();
    }

    void theFeedIsRenderedOnEveryShowingAndSubTabChange() {
        Start("$/rss.xml", "$/info.html");
        Show(); // without a tray the window shows at start, and the news page with it
        QTRY_COMPARE(FFeedRequests.load(), 1);
        TWebBrowser* browser = Find<TWebBrowser>(FForm.get(), "WebBrowser");
        QVERIFY(browser->toPlainText().contains(QStringLiteral("Новость дня")));
        QCOMPARE(browser->contextMenuPolicy(), Qt::NoContextMenu);

        // The information page loads without holding the window, its image as well; no script runs.
        Find<QTabBar>(FForm.get(), "TCNews")->setCurrentIndex(1);
        // Checked right after the tab change, with no event loop in between: the call has returned
        // while the page is still on its way.
        QVERIFY(browser->Loading());
        QTRY_VERIFY(!browser->Loading());
        QVERIFY(browser->toPlainText().contains(QStringLiteral("О провайдере")));
        QVERIFY(!browser->toPlainText().contains("SCRIPT RAN"));
        const QUrl logo(QString::fromStdString(Url("/logo.png")));
        // The image comes after the page's text, so the lookup is repeated until it yields
        // something. The call goes through QTextBrowser, where loadResource is public and virtual.
        QTRY_VERIFY(!static_cast<QTextBrowser*>(browser)->loadResource(QTextDocument::ImageResource, logo).isNull());
        QVERIFY(NewsLog().back().rfind("Try get ProviderInfoPortal - http://127.0.0.1:", 0) == 0);

        // Links open in the user's browser; other kinds of address go nowhere.
        emit browser->anchorClicked(QUrl("/contacts.html"));
        emit browser->anchorClicked(QUrl("javascript:alert(1)"));
        // The whole list is compared, so this proves two things: the relative link was resolved
        // against the provider's page, and the javascript address added no entry.
        QCOMPARE(FUi->Opened, QStringList{QString::fromStdString(Url("/contacts.html"))});

        Find<QTabBar>(FForm.get(), "TCNews")->setCurrentIndex(0); // back: fetched again
        // Compared without waiting: the feed, unlike the information page, has been requested by
        // the time setCurrentIndex returns. The third fetch below is waited for, as it follows
        // from the page being shown again.
        QCOMPARE(FFeedRequests.load(), 2);
        FForm->PageControlMain->setCurrentWidget(FForm->TSInfo);
        FForm->PageControlMain->setCurrentWidget(FForm->TSNews);
        QTRY_COMPARE(FFeedRequests.load(), 3);
        emit browser->anchorClicked(QUrl("http://news.invalid/1"));
        QCOMPARE(FUi->Opened.last(), QString("http://news.invalid/1"));
        QVERIFY(NewsVisible());
    }

    // The subscriber picks the provider's page while the feed still loads: that page is what shows once it ends.
    void aSubTabChosenDuringTheFeedsLoadIsShownWhenItEnds() {
        Start("$/slow.xml", "$/info.html");
        QTabBar* tabs = Find<QTabBar>(FForm.get(), "TCNews");
        // Must be set before Show, because showing the page is what sends the feed request whose
        // handler reads it.
        FPickDuringFeed = tabs;
        Show();
        TWebBrowser* browser = Find<TWebBrowser>(FForm.get(), "WebBrowser");
        QTRY_VERIFY(FFeedRequests.load() == 1 && tabs->currentIndex() == 1);
        QTRY_VERIFY(browser->toPlainText().contains(QStringLiteral("О провайдере")));
        QVERIFY(!browser->toPlainText().contains(QStringLiteral("Медленная новость")));
        // Still one request: picking the other sub-tab did not make the feed load again.
        QCOMPARE(FFeedRequests.load(), 1);
    }

    // A page of a thousand images: a few fetched at a time, no more than the page's share, laid out per batch.
    void aPageOfManyImagesIsFetchedByAFewAndLaidOutPerBatch() {
        // Uses a server and a bare browser of its own, with no window around them, so each request
        // counted comes from this browser.
        TTestCabinet server;
        std::atomic<int> requests = 0, running = 0, most = 0;
        server.Server().Get("/many.html", [](const httplib::Request&, httplib::Response& res) {
            std::string page = "<html><body>";
            for (int i = 0; i < 1000; ++i)
                page += "<img src=\"/img/" + std::to_string(i) + ".png\">";
            res.set_content(page + "</body></html>", "text/html");
        });
        server.Server().Get(R"(/img/\d+\.png)", [&](const httplib::Request&, httplib::Response& res) {
            ++requests;
            const int now = ++running;
            // Keeps the highest number of requests seen at once. A failed exchange reloads seen
            // with the stored value: with now at 4 and seen at 2, another thread storing 3 makes
            // the exchange fail, seen becomes 3, and the next try stores 4. The loop ends as soon
            // as the stored value is at least now.
            for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
            }
            // Keeps requests open long enough to overlap; answered at once, they might never show
            // how many the browser runs in parallel.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            --running;
            res.set_content(OnePixelPng(), "image/png");
        });
        server.Start();
        const std::string base = "http://127.0.0.1:" + std::to_string(server.Port());
        TWebBrowser browser;
        browser.resize(400, 300);
        browser.show();
        QVERIFY(QTest::qWaitForWindowExposed(&browser));
        browser.Navigate(QString::fromStdString(base + "/many.html"));
        QTRY_VERIFY(!browser.Loading());
        // Taken once the page itself has loaded, so the layouts its text needed are left out of
        // the difference.
        const int layoutsBefore = browser.LayoutCount();
        // The page lists 1000 images, so MaxImagesPerPage has to stay below that for the limit to
        // be what stops the fetching.
        QTRY_COMPARE_WITH_TIMEOUT(requests.load(), browser.MaxImagesPerPage, 20000);
        QTRY_VERIFY(running.load() == 0);
        // Every image fetched has come in and the last batch is laid out (no layout waits on the browser's timer);
        // nothing more is asked for.
        const auto arrived = [&browser, &base] {
            // Adds one for each of the 1000 addresses whose lookup yields an image, so those
            // beyond the page's share count as nothing.
            int n = 0;
            for (int i = 0; i < 1000; ++i)
                n += !static_cast<QTextBrowser&>(browser)
                          .loadResource(QTextDocument::ImageResource,
                                        QUrl(QString::fromStdString(base + "/img/" + std::to_string(i) + ".png")))
                          .isNull();
            return n;
        };
        const auto layoutWaits = [&browser] {
            // Looks at the browser's direct child timers without telling them apart: a repeating
            // timer added there for another purpose would keep this true and make the wait below
            // time out.
            for (const QTimer* timer : browser.findChildren<QTimer*>(Qt::FindDirectChildrenOnly))
                if (timer->isActive())
                    return true;
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(arrived() == browser.MaxImagesPerPage && !layoutWaits(), 20000);
        // Checked again after the lookups above, which themselves must not set off further
        // requests.
        QCOMPARE(requests.load(), browser.MaxImagesPerPage);
        QVERIFY2(most.load() <= browser.ImageFetchers, qPrintable(QString::number(most.load())));
        const int layouts = browser.LayoutCount() - layoutsBefore;
        QVERIFY(layouts >= 1);
        // On average a layout must cover at least ImageFetchers images. If that were 5 and 200
        // images were fetched, 40 layouts would pass and 41 would fail.
        QVERIFY2(layouts * browser.ImageFetchers <= requests.load(), qPrintable(QString::number(layouts)));
        const QUrl first(QString::fromStdString(base + "/img/0.png"));
        QVERIFY(!static_cast<QTextBrowser&>(browser).loadResource(QTextDocument::ImageResource, first).isNull());
    }

    // Supplies the rows for the test of the same name. The log column holds the beginnings of the
    // expected lines, in order, and the list must be complete.
    void emptyAddressesAreLoggedAndBothHideThePage_data() {
        QTest::addColumn<QString>("feed");
        QTest::addColumn<QString>("info");
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<bool>("visible");
        QTest::newRow("both empty") << ""
                                    << ""
                                    << QStringList{"ERROR RSSPortal links is NULL",
                                                   "ERROR ProviderInfoPortal links is NULL",
                                                   "ERROR RSSPortal and ProviderInfoPortal links is NULL"}
                                    << false;
        // One usable address is enough to keep the page visible.
        QTest::newRow("no feed") << ""
                                 << "$/info.html"
                                 << QStringList{"ERROR RSSPortal links is NULL", "ERROR RSSPortal link is NULL"}
                                 << true;
        QTest::newRow("no information page") << "$/rss.xml"
                                             << "" << QStringList{"ERROR ProviderInfoPortal links is NULL"} << true;
        // Here an information address is given, yet the page is hidden: a feed that fails counts
        // for more than an address that is merely absent.
        QTest::newRow("a feed that fails")
            << "$/broken.xml"
            << "$/info.html" << QStringList{"ERROR get RSSPortal : The feed is not well-formed XML"} << false;
    }
    void emptyAddressesAreLoggedAndBothHideThePage() {
        QFETCH(QString, feed);
        QFETCH(QString, info);
        QFETCH(QStringList, log);
        QFETCH(bool, visible);
        Start(feed.toStdString(), info.toStdString());
        Show();
        const std::vector<std::string> lines = NewsLog();
        // The sizes are compared first, so the loop below cannot index past the end of lines.
        QCOMPARE(static_cast<int>(lines.size()), log.size());
        for (int i = 0; i < log.size(); ++i)
            QVERIFY2(lines[static_cast<std::size_t>(i)].rfind(log[i].toStdString(), 0) == 0,
                     lines[static_cast<std::size_t>(i)].c_str());
        QCOMPARE(NewsVisible(), visible);
    }

    void blanksCountAsNoAddressAndAFailedNavigationHidesThePage() {
        Start("$/rss.xml", "$/info.html");
        Show();
        // Changes the configuration of the running window and calls the page's show handler
        // directly, so no restart or tab change is needed for it to take effect.
        FForm->FConfig.RSSPortal = " \t ";
        FForm->TSNews->TSNewsShow();
        QCOMPARE(NewsLog().back(), std::string("ERROR RSSPortal link is NULL"));
        QVERIFY(NewsVisible());

        FForm->FConfig.ProviderInfoPortal = "ftp://files.invalid/info";
        Find<QTabBar>(FForm.get(), "TCNews")->setCurrentIndex(1);
        // Only the beginning is compared, which leaves the wording of the error itself open. The
        // line is there without any waiting, so this address is refused before setCurrentIndex
        // returns.
        QVERIFY(NewsLog().back().rfind("ERROR get ProviderInfoPortal (ftp://files.invalid/info) : ", 0) == 0);
        QVERIFY(!NewsVisible());
    }

    void pagesAreReadInTheirCharsetAndRowlessTablesSetApart() {
        const std::string cyrillic = Utf8ToWin1251("Новости");
        QCOMPARE(DecodePage(cyrillic, "text/html; charset=windows-1251"), QStringLiteral("Новости"));
        // With no charset in the content type, the page's own meta tag decides.
        QCOMPARE(DecodePage("<meta charset=\"CP1251\">" + cyrillic, "text/html"),
                 QStringLiteral("<meta charset=\"CP1251\">Новости"));
        QCOMPARE(DecodePage("Новости", ""), QStringLiteral("Новости")); // UTF-8 when nothing is said
        QCOMPARE(DecodePage("caf\xE9", "text/html; charset=ISO-8859-1"), QStringLiteral("café"));

        // Tag case, attributes and blanks before the closing ">" make no difference; the
        // attributes are dropped along with the tag.
        QCOMPARE(RowlessTablesAsBlocks("<TABLE width=\"95%\">a</table ><table>b</table>"),
                 QString("<div>a</div><div>b</div>"));
        const QString real = "<table><tr><td>a</td></tr></table>";
        QCOMPARE(RowlessTablesAsBlocks(real), real);
        // Only whole tags: a name that goes on, a tag that never ends, text between "</table" and ">".
        const std::pair<QString, QString> tags[] = {
            {"<table", "<table"},
            {"x<table a", "x<table a"},
            {"<tablex>y</tablex>", "<tablex>y</tablex>"},
            {"<table-x>a</table  x>b</table\t>", "<div>a</table  x>b</div>"},
            {"<table </table>", "<div>"}, // the opening tag runs to its first ">"
            {"<table a='</table>'>c", "<div>'>c"},
            {QStringLiteral("<table>ж</table>"), QStringLiteral("<div>ж</div>")},
            {"a<TD", "a<TD"},                   // no row: "<TD" ends the page
            {"<TR\n><table>", "<TR\n><table>"}, // a row, whatever its case
        };
        // In the "<table-x>" case the hyphen ends the tag name, so the tag is replaced, while the
        // "x" in "<tablex>" continues it and the tag stays.
        for (const auto& [page, blocks] : tags)
            QCOMPARE(RowlessTablesAsBlocks(page), blocks);
        // The first "charset" that says "=" and a name counts, quoted or not.
        QCOMPARE(DecodePage(cyrillic, "text/html; charset; charset = 'CP1251'"), QStringLiteral("Новости"));
        // A charset with no name after the "=" does not count, so UTF-8 applies as if nothing were
        // said.
        QCOMPARE(DecodePage("Новости", "text/html; charset="), QStringLiteral("Новости"));
    }

    void aPageThatFailsLaterShowsAnErrorPageInside() {
        // No handler serves this path, so the server answers 404. Unlike the ftp address, the
        // navigation does start, and its failure ends up as text in the browser while the tab
        // stays.
        Start("$/rss.xml", "$/missing.html");
        Show();
        Find<QTabBar>(FForm.get(), "TCNews")->setCurrentIndex(1);
        QTRY_VERIFY(!Find<TWebBrowser>(FForm.get(), "WebBrowser")->Loading());
        QVERIFY(Find<TWebBrowser>(FForm.get(), "WebBrowser")
                    ->toPlainText()
                    .contains(QStringLiteral("Не удалось открыть страницу")));
        QVERIFY(Find<TWebBrowser>(FForm.get(), "WebBrowser")->toPlainText().contains("404"));
        QVERIFY(NewsVisible()); // the program does not notice
    }
};

int main(int argc, char** argv) {
    // Has to be set before the application object exists, since Qt chooses its platform plugin
    // while constructing it.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TZentikApplication app(argc, argv);
    NewsPageTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "NewsPageTest.moc"
