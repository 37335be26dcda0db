// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "core/news/RSSToHTML.h"
#include "core/news/SafeMarkup.h"

namespace zentik {
namespace {

// What the news page may hold of a feed's markup: nothing that runs, and everything else as it was written.
TEST(SafeMarkup, TakesOutWhatRunsAndLeavesTheRest) {
    const struct {
        const char* Html;
        const char* Safe;
    } cases[] = {
        // Markup that runs nothing stays byte for byte.
        {"<b>Новый</b> тариф <A HREF=\"http://x/1?a=1&amp;b=2\" target=\"_blank\">сайт</A><br/>",
         "<b>Новый</b> тариф <A HREF=\"http://x/1?a=1&amp;b=2\" target=\"_blank\">сайт</A><br/>"},
        {"<img src='/logo.png' alt=\"on the site\"><!-- <script>x</script> -->",
         "<img src='/logo.png' alt=\"on the site\"><!-- <script>x</script> -->"},
        // Scripts go with what they hold, whatever their letter case or attributes.
        {"a<script>alert(1)</script>b", "ab"},
        {"a<SCRIPT src=//evil.invalid/x.js></ScRiPt >b", "ab"},
        {"a<script/x>alert('</b>')</script>b", "ab"},
        {"a<script>never closed", "a"},
        {"a</script>b", "ab"},
        // Elements that load or run something go; what stands between them stays as text.
        {"<iframe src=\"http://evil.invalid\"></iframe><object data=x></object><embed src=x>"
         "<meta http-equiv=\"refresh\" content=\"0;url=javascript:alert(1)\"><base href=//evil.invalid/>",
         ""},
        // Event attributes go, however they are written.
        {"<img src=x onerror=alert(1)>", "<img src=x>"},
        {"<img src=x ONERROR = \"alert(1)\" alt=y>", "<img src=x alt=y>"},
        {"<img/onerror=alert(1)/src=x>", "<img>"}, // an unquoted value runs to a blank or the ">"
        {"<b onmouseover='x' title=\"a > b\">t</b>", "<b title=\"a > b\">t</b>"},
        // Addresses that run something go, however they are spelt.
        {"<a href=\"javascript:alert(1)\">x</a>", "<a>x</a>"},
        {"<a href=\" JaVaScRiPt:alert(1)\">x</a>", "<a>x</a>"},
        {"<a href=\"java\tscript:alert(1)\">x</a>", "<a>x</a>"},
        {"<a href=\"&#106;avascript:alert(1)\">x</a>", "<a>x</a>"},
        {"<a href=\"&#x6A;avascript&colon;alert(1)\">x</a>", "<a>x</a>"},
        {"<a href=javascript&#58alert(1)>x</a>", "<a>x</a>"},
        {"<a href=\"vbscript:msgbox\">x</a><img src=\"data:image/svg+xml,<svg onload=alert(1)>\">", "<a>x</a><img>"},
        // A link's quote cannot open an attribute of its own that runs.
        {"<A HREF=\"http://x/\" onclick=\"alert(1)\" target=\"_blank\">t</A>",
         "<A HREF=\"http://x/\" target=\"_blank\">t</A>"},
        // A "<" that opens no tag is text.
        {"1 < 2 and <", "1 &lt; 2 and &lt;"},
        {"<b title=\"unclosed>text", "&lt;b title=\"unclosed>text"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SafeMarkup(c.Html), c.Safe) << c.Html;
    // Tags that never close, many of them: all text, read once from end to end.
    std::string unclosed, asText;
    for (int i = 0; i < 100000; ++i) {
        unclosed += "<a \"";
        asText += "&lt;a \"";
    }
    EXPECT_EQ(SafeMarkup(unclosed), asText);
}

// A hostile feed's items come out without anything that runs, in every line the feed filled.
TEST(SafeMarkup, ANewsPageOfAHostileFeedHoldsNothingThatRuns) {
    const std::string feed =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><rss version=\"2.0\"><channel><title>t</title>"
        "<item><title>&lt;img src=x onerror=alert(1)&gt;Новость</title>"
        "<link>javascript:alert(document.cookie)</link>"
        "<description><![CDATA[Текст<script>alert(1)</script> <a href=\"data:text/html,x\" onclick=\"y\">z</a>]]>"
        "</description></item>"
        "<item><title>Вторая</title><link>http://x/2\" onmouseover=\"alert(2)</link>"
        "<description>Подробнее на сайте (/news/2.html\" onclick=\"alert(3))</description></item>"
        "</channel></rss>";
    for (const std::string& line : RSSDocumentToHTML(feed, "http://provider.invalid/rss.xml")) {
        std::string lower;
        for (char c : line)
            lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (const char* active : {"<script", "onerror", "onclick", "onmouseover", "javascript:", "data:"})
            EXPECT_EQ(lower.find(active), std::string::npos) << active << " in " << line;
    }
}

} // namespace
} // namespace zentik
