// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <httplib.h>

#include <thread>

#include "TestCabinet.h"
#include "TestPki.h"
#include "TestSandbox.h"
#include "core/base/Win1251.h"
#include "core/cabinet/THttpClient.h"
#include "core/news/FeedEncoding.h"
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

// The small feeds written in one encoding or another, kept beside this test.
std::string EncodedFeed(const std::string& name) {
    return ReadFile(std::string(ZENTIK_TEST_DATA) + "/../core/news/data/" + name);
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
        // The feeds read beside RSS 2.0 fail the same ways, and other documents still fail.
        {"atom-title-without-link.xml", "An entry of the feed has a title and no link"},
        {"rss1-title-without-link.xml", "An item of the feed has a title and no link"},
        {"rss1-no-channel.xml", "The feed has no channel element"},
        {"rdf-not-rss.xml", "The feed has no rss element, and is neither an RSS 1.0 nor an Atom 1.0 feed"},
        {"atom-without-namespace.xml", "The feed has no rss element, and is neither an RSS 1.0 nor an Atom 1.0 feed"},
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
}

std::string TitleLine(const std::string& link, const std::string& title) {
    return "<b><font size=\"3\"><A HREF=\"" + link + "\" target=\"_blank\">" + title + "</A></font></b>";
}

std::string DescriptionLine(const std::string& text) {
    return "<font size=\"2\">" + text + "</font>";
}

// The same three news items as RSS 2.0, RSS 1.0 and Atom, each item's children in the same order: the pages match
// line for line, one table per child, whatever the kind of feed.
TEST(RSSToHTML, RSS1AndAtomFeedsRenderAsTheSameNewsInRSS2Would) {
    const std::vector<std::string> body = {
        kTable, TitleLine("http://provider.example/news/1.html", "New tariff"), kEnd, // title
        kTable, kEnd,                                                                 // link
        kTable, kEnd,                                                                 // guid, id
        kTable, kEnd,                                                                 // another vocabulary's title
        kTable, kEnd, // another vocabulary's description; Atom's content beside a summary
        kTable,
        DescriptionLine("Twice the speed, details on the <b><A HREF=\"http://provider.example/news/1.html\" "
                        "target=\"_blank\">site</A></b>"),
        kEnd,
        // Escaped text unescaped once, so the HTML of the description stays live.
        kTable, TitleLine("http://provider.example/news/2.html", "Night & day"), kEnd, // title
        kTable, kEnd,                                                                  // link
        kTable, kEnd,                                                                  // guid, id
        kTable, kEnd,                                                                  // a comment
        kTable, DescriptionLine("<i>Free</i> traffic at night"), kEnd,                 // Atom: content alone
        // XHTML markup in the description: its text.
        kTable, TitleLine("http://provider.example/news/3.html", "Maintenance"), kEnd, // title
        kTable, kEnd,                                                                  // link
        kTable, kEnd,                                                                  // guid, id
        kTable, DescriptionLine("Monday, 02:00 to 04:00"), kEnd,                       // description
    };
    for (const char* file : {"news-rss2.xml", "news-rss1.xml", "news-atom.xml", "news-atom-prefixed.xml"})
        EXPECT_EQ(Body(RSSDocumentToHTML(Feed(file), "http://provider.example/rss.xml")), body) << file;
}

TEST(RSSToHTML, AnAtomEntryLeadsToItsAlternateLinkElseToItsFirstLinkWithAnAddress) {
    std::vector<std::string> titles;
    for (const std::string& line : RSSDocumentToHTML(Feed("atom-links.xml"), "http://provider.example/atom.xml"))
        if (line.rfind("<b><font", 0) == 0)
            titles.push_back(line);
    const std::vector<std::string> expected = {
        TitleLine("http://provider.example/a", "a"),         // rel="alternate" after another link
        TitleLine("http://provider.example/b", "b"),         // no rel: an alternate one
        TitleLine("http://provider.example/c", "c"),         // an alternate link without an address does not count
        TitleLine("http://provider.example/d-related", "d"), // no alternate link: the first with an address, trimmed
        TitleLine("http://provider.example/e-related", "e"), // another namespace's link is not Atom's
        TitleLine("http://provider.example/f", "f"),         // the registered relation's full name
    };
    EXPECT_EQ(titles, expected);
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
        // The encoded feeds, with the charset parameter of the query as the Content-Type's when there is one.
        server.Get(R"(/data/([\w.-]+))", [](const httplib::Request& req, httplib::Response& res) {
            std::string type = "application/rss+xml";
            if (req.has_param("charset"))
                type += "; charset=" + req.get_param_value("charset");
            res.set_content(EncodedFeed(req.matches[1]), type);
        });
        FPort = server.bind_to_any_port("127.0.0.1");
        FThread = std::thread([&server] { server.listen_after_bind(); });
        WaitUntilRunning(server);
        FServer = &server;
    }
    void TearDown() override {
        if (FServer) {
            THttpClient::CloseKeptConnections(); // the server's stop would wait for a kept connection to run out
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
    THttpClient::CloseKeptConnections();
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

// Each feed is fetched from a real server, so a charset in the Content-Type arrives as a server sends it. The page is
// compared as text after converting it back from Windows-1251.
TEST_F(RSSFetchTest, ReadsTheFeedInTheEncodingItIsWrittenIn) {
    Start(std::make_unique<httplib::Server>());
    const std::string russianTitle = "<b><font size=\"3\"><A HREF=\"http://provider.example/news/1.html\" "
                                     "target=\"_blank\">Новости провайдера</A></font></b>";
    const std::string russianDescription = "<font size=\"2\">Скорость удвоена</font>";
    const struct {
        const char* File;
        const char* Charset; // sent in the Content-Type; nullptr: none
    } cases[] = {
        {"koi8-r.xml", nullptr},
        {"KOI8-R-single-quoted.xml", nullptr},
        {"iso-8859-5.xml", nullptr},
        {"windows-1251.xml", nullptr},
        {"utf-8.xml", nullptr},
        {"utf-8-bom.xml", nullptr},
        {"utf-16le-bom.xml", nullptr},
        {"utf-16be-bom.xml", nullptr},
        {"utf-16le-no-bom.xml", nullptr},
        {"windows-1251-blank-line.xml", nullptr},
        {"windows-1251-undeclared.xml", "windows-1251"},
        {"windows-1251-undeclared.xml", "\"CP1251\""},
        // The byte-order mark and the declaration outrank the server: it often labels every file alike.
        {"koi8-r.xml", "windows-1251"},
        {"utf-8-bom.xml", "koi8-r"},
        // A 16-bit name on text written in bytes cannot be right; the text is read as what it is.
        {"utf-16-declared-in-utf-8.xml", nullptr},
    };
    for (const auto& c : cases) {
        std::string path = std::string("/data/") + c.File;
        if (c.Charset)
            path += std::string("?charset=") + httplib::detail::encode_query_param(c.Charset);
        std::vector<std::string> page;
        try {
            page = RSSToHTML(Url("http", path));
        } catch (const ERSSError& e) {
            ADD_FAILURE() << path << ": " << e.what();
            continue;
        }
        ASSERT_EQ(page.size(), 6u + 8u + 1u) << path;
        EXPECT_EQ(Win1251ToUtf8(page[7]), russianTitle) << path;
        EXPECT_EQ(Win1251ToUtf8(page[12]), russianDescription) << path;
    }
}

TEST_F(RSSFetchTest, RefusesTextThatIsNotValidInItsEncodingSayingWhy) {
    Start(std::make_unique<httplib::Server>());
    const struct {
        const char* File;
        const char* Charset;
        const char* Message; // the start of the refusal
    } cases[] = {
        {"windows-1251-undeclared.xml", nullptr, "The feed's text is not valid utf-8 at byte 63 (the default"},
        {"windows-1251-undeclared.xml", "utf-8", "The feed's text is not valid utf-8 at byte 63 (as the server's"},
        {"utf-8-invalid.xml", "windows-1251",
         "The feed's text is not valid utf-8 at byte 185 (as its XML declaration says)"},
        {"windows-1251-invalid.xml", nullptr, "The feed's text is not valid windows-1251 at byte 185"},
        {"utf-16le-cut.xml", nullptr, "The feed's text ends inside a utf-16le character at byte 488"},
        {"unknown-encoding.xml", nullptr,
         "The feed's encoding \"x-zentik-unknown\" (as its XML declaration says) is not known"},
        {"windows-1251-undeclared.xml", "x-zentik-unknown",
         "The feed's encoding \"x-zentik-unknown\" (as the server's Content-Type says) is not known"},
        // Only an encoding's name reaches iconv, never options for it.
        {"encoding-with-options.xml", nullptr,
         "The feed's encoding \"utf-8//ignore\" (as its XML declaration says) "
         "is not a valid encoding name"},
    };
    for (const auto& c : cases) {
        std::string path = std::string("/data/") + c.File;
        if (c.Charset)
            path += std::string("?charset=") + c.Charset;
        try {
            const std::vector<std::string> page = RSSToHTML(Url("http", path));
            ADD_FAILURE() << path << " rendered:\n" << Win1251ToUtf8(page.at(7));
        } catch (const ERSSError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.Message, 0), 0u) << path << ": " << e.what();
        }
    }
}

TEST(RSSToHTML, LettersWithoutAWindows1251FormBecomeCharacterReferences) {
    const auto page = RSSDocumentToHTML(EncodedFeed("windows-1252.xml"), "http://provider.example/rss.xml");
    ASSERT_EQ(page.size(), 6u + 8u + 1u);
    // In the link's address too, and never escaped a second time.
    EXPECT_EQ(page[7], "<b><font size=\"3\"><A HREF=\"http://provider.example/caf&#233;\" "
                       "target=\"_blank\">Caf&#233; &#252;ber</A></font></b>");
    EXPECT_EQ(page[12], "<font size=\"2\">Prix r&#233;duit</font>");
}

TEST(FeedEncoding, TextForThePageKeepsWhatWindows1251HasAndRefersToTheRest) {
    const struct {
        std::string Utf8, Page; // the page's text as UTF-8 when it is Windows-1251 bytes
    } cases[] = {
        {"Новости «№1» — €", "Новости «№1» — €"},
        {"Café", "Caf&#233;"},
        {"日本", "&#26085;&#26412;"},
        {"\xF0\x9F\x98\x80 ok?", "&#128512; ok?"},
        {"&#233; &amp; <b>", "&#233; &amp; <b>"}, // the feed's own references and markup go through unchanged
        {"a\xFF"
         "b\xD0",
         "a&#65533;b&#65533;"},                         // not UTF-8: a replacement character, never a blank
        {"\xED\xA0\x80x", "&#65533;&#65533;&#65533;x"}, // an encoded surrogate
    };
    for (const auto& c : cases)
        EXPECT_EQ(Win1251ToUtf8(Utf8ToWin1251Html(c.Utf8)), c.Page) << c.Utf8;
}

TEST(FeedEncoding, TheByteOrderMarkThenTheDeclarationThenTheServerDecide) {
    using S = TFeedEncodingSource;
    const std::string body = "<rss/>";
    const struct {
        std::string Document;
        const char* ContentType;
        const char* Name;
        S Source;
        std::size_t Skip;
    } cases[] = {
        {body, "", "utf-8", S::Default, 0},
        {body, "text/xml", "utf-8", S::Default, 0},
        {body, "text/xml; charset=KOI8-R", "koi8-r", S::HttpHeader, 0},
        {"<?xml version=\"1.0\"?>" + body, "text/xml;charset=\"cp1251\"", "cp1251", S::HttpHeader, 0},
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-5\"?>" + body, "text/xml; charset=koi8-r", "iso-8859-5",
         S::Declaration, 0},
        {"\r\n\t <?xml version='1.0' encoding = 'koi8-r'?>" + body, "", "koi8-r", S::Declaration, 0},
        // "encoding" only as a pseudo-attribute of the declaration, not inside another one's value or later on.
        {"<?xml version=\"1.0\" standalone=\"noencoding\"?>" + body, "", "utf-8", S::Default, 0},
        {"<?xml version=\"1.0\"?><rss encoding=\"koi8-r\"/>", "", "utf-8", S::Default, 0},
        {"<?xml-stylesheet encoding=\"koi8-r\"?>" + body, "", "utf-8", S::Default, 0},
        {"\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"koi8-r\"?>" + body, "text/xml; charset=cp1251", "utf-8",
         S::ByteOrderMark, 3},
        {std::string("\xFF\xFE<\0", 4), "", "utf-16le", S::ByteOrderMark, 2},
        {std::string("\xFE\xFF\0<", 4), "", "utf-16be", S::ByteOrderMark, 2},
        {std::string("\xFF\xFE\0\0<\0\0\0", 8), "", "utf-32le", S::ByteOrderMark, 4},
        {std::string("<\0?\0", 4), "", "utf-16le", S::Layout, 0},
        {std::string("\0<\0?", 4), "", "utf-16be", S::Layout, 0},
        // A 16-bit name on text read byte by byte is passed over.
        {"<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + body, "text/xml; charset=utf-16", "utf-8", S::Default, 0},
        {"<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + body, "text/xml; charset=koi8-r", "koi8-r", S::HttpHeader, 0},
    };
    for (const auto& c : cases) {
        const TFeedEncoding found = DetectFeedEncoding(c.Document, c.ContentType);
        EXPECT_EQ(found.Name, c.Name) << c.Document << " / " << c.ContentType;
        EXPECT_EQ(found.Source, c.Source) << c.Document << " / " << c.ContentType;
        EXPECT_EQ(found.Skip, c.Skip) << c.Document << " / " << c.ContentType;
    }
}

TEST(FeedEncoding, TheServersCharsetReadsTheSameBareOrInEitherQuotes) {
    const struct {
        const char* ContentType;
        const char* Charset;
    } cases[] = {
        {"text/xml; charset=KOI8-R", "koi8-r"},
        {"text/xml; charset=\"KOI8-R\"", "koi8-r"},
        {"text/xml; charset='koi8-r'", "koi8-r"},
        {"text/xml;charset = 'koi8-r' ; format=flowed", "koi8-r"},
        // Quotes are taken off only in pairs: what is left is no encoding's name and refuses the feed.
        {"text/xml; charset='koi8-r\"", "'koi8-r\""},
        {"text/xml; charset='koi8-r", "'koi8-r"},
    };
    const std::vector<std::string> body = {
        kTable, TitleLine("http://provider.example/news/1.html", "Новости провайдера"),
        kEnd,         // title
        kTable, kEnd, // link
        kTable, DescriptionLine("Скорость удвоена"),
        kEnd, // description
    };
    const std::string feed = Feed("koi8-r-undeclared.xml");
    for (const auto& c : cases) {
        EXPECT_EQ(ContentTypeCharset(c.ContentType), c.Charset) << c.ContentType;
        try {
            std::vector<std::string> page = RSSDocumentToHTML(feed, "http://provider.example/rss.xml", c.ContentType);
            EXPECT_STREQ(c.Charset, "koi8-r") << c.ContentType << " rendered";
            for (std::string& line : page)
                line = Win1251ToUtf8(line);
            EXPECT_EQ(Body(page), body) << c.ContentType;
        } catch (const ERSSError& e) {
            EXPECT_EQ(std::string(e.what()).rfind("The feed's encoding \"" + std::string(c.Charset) + "\"", 0), 0u)
                << c.ContentType << ": " << e.what();
        }
    }
}

} // namespace
} // namespace zentik
