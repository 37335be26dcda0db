// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <httplib.h>

#include <thread>

#include "TestCabinet.h"
#include "TestPki.h"
#include "TestSandbox.h"
#include "core/base/Win1251.h"
#include "core/news/RSSToHTML.h"

namespace zentik {
namespace {

using namespace zentik::test;

const std::vector<std::string> kHead = {
    "<html><head><meta http-equiv=\"content-type\" content=\"text/html; charset=Windows-1251\">",
    "<title></title><style type='text/css'>A{color:#483D8B; text-decoration:none; font:Verdana;}",
    "pre{font-family:courier;color:#000000;background-color:#dfe2e5;padding-top:5pt;padding-left:5pt;",
    "padding-bottom:5pt;border-top:1pt solid #87A5C3;border-bottom:1pt solid #87A5C3;border-left:1pt solid #87A5C3;",
    "border-right : 1pt solid #87A5C3;text-align : left;}</style></head>",
    "<body><font size=\"3\" face=\"Verdana\"><table width=\"80%\" align=\"center\" border=1>",
};
const std::string kTable = "<table width=\"95%\" align=\"center\" border=0>";
const std::string kEnd = "</table>";
const std::string kPageEnd = "</table><br></font></body></html>";

std::string Feed(const std::string& name) {
    return ReadFile(std::string(ZENTIK_TEST_DATA) + "/rss/" + name);
}

// The page's lines between the head and the end.
std::vector<std::string> Body(const std::vector<std::string>& page) {
    EXPECT_GE(page.size(), kHead.size() + 1);
    EXPECT_EQ(std::vector<std::string>(page.begin(), page.begin() + 6), kHead);
    EXPECT_EQ(page.back(), kPageEnd);
    return {page.begin() + 6, page.end() - 1};
}

TEST(RSSToHTML, RendersEachChildOfEachItemInDocumentOrder) {
    const std::string base = "http://provider.example/rss.xml";
    const struct {
        const char* File;
        std::vector<std::string> Body;
    } cases[] = {
        {"no-items.xml", {}},
        {"one-item.xml",
         {kTable,
          "<b><font size=\"3\"><A HREF=\"http://provider.example/news/1.html\" target=\"_blank\">New "
          "tariff</A></font></b>",
          kEnd, kTable, kEnd, kTable, "<font size=\"2\">Twice the speed for the same price.</font>", kEnd}},
        {"other-case.xml", {kTable, kEnd, kTable, kEnd, kTable, kEnd}},
        // Links on the feed's host, markup left live, and a comment child counted as a node.
        {"site-links.xml",
         {kTable,
          "<font size=\"2\">Details on the <b><A HREF=\"http://provider.example/news/12.html\" "
          "target=\"_blank\">site</A></b></font>",
          kEnd, kTable,
          "<font size=\"2\"><i>Live</i> markup <b><A HREF=\"http://provider.example/a\" target=\"_blank\">stays</A></b>"
          "</font>",
          kEnd, kTable, kEnd}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Body(RSSDocumentToHTML(Feed(c.File), base)), c.Body) << c.File;
}

TEST(RSSToHTML, CyrillicComesOutInWindows1251WhateverTheFeedsEncoding) {
    const auto utf8 = RSSDocumentToHTML(Feed("cyrillic-utf8.xml"), "https://provider.example/rss.xml");
    ASSERT_EQ(utf8.size(), 6u + 8u + 1u);
    EXPECT_EQ(utf8[7], Utf8ToWin1251("<b><font size=\"3\"><A HREF=\"http://provider.example/news/2.html\" "
                                     "target=\"_blank\">Новый тариф «Безлимитный 200»</A></font></b>"));
    // An https feed: the site links have no host.
    EXPECT_EQ(utf8[12], Utf8ToWin1251("<font size=\"2\">Подробнее на <b><A HREF=\"http:///news/2.html\" "
                                      "target=\"_blank\">сайте</A></b></font>"));
    const auto cp1251 = RSSDocumentToHTML(Feed("cyrillic-1251.xml"), "http://provider.example/rss.xml");
    EXPECT_EQ(cp1251[7], Utf8ToWin1251("<b><font size=\"3\"><A HREF=\"http://provider.example/n\" "
                                       "target=\"_blank\">Новый тариф</A></font></b>"));
}

TEST(RSSToHTML, FailsWholeWithAClearMessage) {
    const struct {
        const char* File;
        const char* Message;
    } cases[] = {
        {"no-rss.xml", "The feed has no rss element"},
        {"no-channel.xml", "The feed has no channel element"},
        {"title-without-link.xml", "An item of the feed has a title and no link"},
        {"not-xml.xml", "The feed is not well-formed XML"},
    };
    for (const auto& c : cases) {
        try {
            (void)RSSDocumentToHTML(Feed(c.File), "http://provider.example/rss.xml");
            ADD_FAILURE() << c.File << " rendered";
        } catch (const ERSSError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.Message, 0), 0u) << c.File << ": " << e.what();
        }
    }
    EXPECT_THROW((void)RSSDocumentToHTML("", "http://x/"), ERSSError);
    EXPECT_THROW((void)RSSDocumentToHTML("<?xml version=\"1.0\" encoding=\"koi8-r\"?><rss/>", "http://x/"), ERSSError);
}

TEST(RSSToHTML, TheBaseAddressIsTheFeedsHostOverHttp) {
    const struct {
        const char *Url, *Base;
    } cases[] = {
        {"http://provider.example/news/rss.xml", "http://provider.example"},
        {"http://provider.example:8080/rss", "http://provider.example:8080"},
        {"http://provider.example", "http://"},
        {"https://provider.example/rss.xml", "http://"},
        {"ftp", "http://"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RSSBaseAddress(c.Url), c.Base) << c.Url;
}

TEST(BuildDescriptionLink, LinksTheWordBeforeThePath) {
    const std::string base = "http://h";
    const struct {
        const char *Description, *Result;
    } cases[] = {
        {"Подробнее на сайте (/news/12.html)",
         "Подробнее на <b><A HREF=\"http://h/news/12.html\" target=\"_blank\">сайте</A></b>"},
        {"(/a)", " <b><A HREF=\"http://h/a\" target=\"_blank\"></A></b>"},
        {"Читать(/a) дальше", " <b><A HREF=\"http://h/a\" target=\"_blank\">Читать</A></b>"},
        {"see (/a/b c  ", " <b><A HREF=\"http://h/a/b c\" target=\"_blank\">see</A></b>"}, // no ")": the rest
        {"go  here (/p )tail (/q)", "go <b><A HREF=\"http://h/p \" target=\"_blank\">here</A></b>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BuildDescriptionLink(Utf8ToWin1251(c.Description), base), Utf8ToWin1251(c.Result)) << c.Description;
    }
}

// The feed over the network: plain, redirected, over TLS from a private authority, and failing.
class RSSFetchTest : public ::testing::Test {
protected:
    // Serves the feeds from `owned`, which the fixture keeps and stops after the test.
    void Start(std::unique_ptr<httplib::Server> owned) {
        FOwned = std::move(owned);
        httplib::Server& server = *FOwned;
        server.Get("/rss.xml", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(Feed("one-item.xml"), "application/rss+xml");
        });
        server.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/rss.xml"); });
        server.Get("/html", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(Feed("not-xml.xml"), "text/html");
        });
        FPort = server.bind_to_any_port("127.0.0.1");
        FThread = std::thread([&server] { server.listen_after_bind(); });
        WaitUntilRunning(server);
        FServer = &server;
    }
    void TearDown() override {
        if (FServer) {
            FServer->stop();
            FThread.join();
        }
    }
    std::string Url(const std::string& scheme, const std::string& path) const {
        return scheme + "://127.0.0.1:" + std::to_string(FPort) + path;
    }
    std::unique_ptr<httplib::Server> FOwned;
    httplib::Server* FServer = nullptr;
    int FPort = 0;
    std::thread FThread;
};

TEST_F(RSSFetchTest, FetchesOverHttpFollowingRedirects) {
    Start(std::make_unique<httplib::Server>());
    int idle = 0;
    TRSSOptions options;
    options.OnIdle = [&] { ++idle; };
    EXPECT_EQ(RSSToHTML(Url("http", "/rss.xml"), options).size(), 6u + 8u + 1u);
    EXPECT_EQ(RSSToHTML(Url("http", "/moved")).size(), 6u + 8u + 1u);
    EXPECT_GT(idle, 0);
    const struct {
        const char* Path;
        const char* Message;
    } failures[] = {
        {"/missing", "The feed could not be fetched: HTTP/1.1 404 Not Found"},
        {"/html", "The feed is not well-formed XML"},
    };
    for (const auto& f : failures) {
        try {
            (void)RSSToHTML(Url("http", f.Path));
            ADD_FAILURE() << f.Path;
        } catch (const ERSSError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(f.Message, 0), 0u) << e.what();
        }
    }
    FServer->stop();
    FThread.join();
    FServer = nullptr;
    EXPECT_THROW((void)RSSToHTML(Url("http", "/rss.xml")), ERSSError); // nobody listens
}

TEST_F(RSSFetchTest, FetchesOverHttpsCheckingTheCertificate) {
    TSandbox box;
    const TPemPair ca = MakeCa("Zentik Test Root");
    const TPemPair leaf = MakeServerCert(ca, "feed", {"localhost"}, {"127.0.0.1"});
    WriteTextFile(box.File("server.pem"), leaf.CertPem);
    WriteTextFile(box.File("server.key"), leaf.KeyPem);
    Start(std::make_unique<httplib::SSLServer>(box.File("server.pem").c_str(), box.File("server.key").c_str()));
    {
        TScopedEnv trust("SSL_CERT_FILE", WriteTextFile(box.File("ca.pem"), ca.CertPem));
        EXPECT_EQ(RSSToHTML(Url("https", "/rss.xml")).size(), 6u + 8u + 1u);
    }
    TScopedEnv stranger("SSL_CERT_FILE", WriteTextFile(box.File("other.pem"), MakeCa("Other").CertPem));
    EXPECT_THROW((void)RSSToHTML(Url("https", "/rss.xml")), ERSSError);
}

} // namespace
} // namespace zentik
