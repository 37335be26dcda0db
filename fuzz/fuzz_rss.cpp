// SPDX-License-Identifier: GPL-3.0-or-later
// The news page's rendering of a feed document, on any bytes.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "core/news/RSSToHTML.h"

namespace {

using namespace zentik;

// The page's fixed first and last lines.
constexpr std::string_view kFirstLine = "<html><head><meta http-equiv=\"content-type\"";
constexpr std::string_view kLastLine = "</table><br></font></body></html>";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view document = zentik::fuzz::AsText(data, size);
    // An https feed has no base address for its site links; an http one does.
    const std::string url = size % 2 ? "https://news.example.net/rss/feed.xml" : "http://news.example.net/rss";
    // The site links as the renderer builds them, on the document's own text.
    const std::string text(document.substr(0, 1024));
    const std::string base = RSSBaseAddress(url);
    const std::string linked = BuildDescriptionLink(text, base);
    FUZZ_CHECK(text.find("(/") == std::string::npos ? linked == text : linked.find(base) != std::string::npos,
               "a description with a site path links to the site");

    std::vector<std::string> lines;
    try {
        lines = RSSDocumentToHTML(document, url);
    } catch (const ERSSError& e) {
        FUZZ_CHECK(*e.what() != '\0', "a refusal says why");
        return 0;
    }
    FUZZ_CHECK(lines.size() >= 7, "a page has its head and its end");
    FUZZ_CHECK(std::string_view(lines.front()).substr(0, kFirstLine.size()) == kFirstLine, "the page starts");
    FUZZ_CHECK(lines.back() == kLastLine, "the page ends");

    return 0;
}
