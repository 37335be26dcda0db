// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/news/RSSToHTML.h"

#include <pugixml.hpp>

#include "core/base/StringUtils.h"
#include "core/cabinet/THttpClient.h"
#include "core/news/FeedEncoding.h"

namespace zentik {

namespace {

const char* const kHead[] = {
    "<html><head><meta http-equiv=\"content-type\" content=\"text/html; charset=Windows-1251\">",
    "<title></title><style type='text/css'>A{color:#483D8B; text-decoration:none; font:Verdana;}",
    "pre{font-family:courier;color:#000000;background-color:#dfe2e5;padding-top:5pt;padding-left:5pt;",
    "padding-bottom:5pt;border-top:1pt solid #87A5C3;border-bottom:1pt solid #87A5C3;border-left:1pt solid #87A5C3;",
    "border-right : 1pt solid #87A5C3;text-align : left;}</style></head>",
    "<body><font size=\"3\" face=\"Verdana\"><table width=\"80%\" align=\"center\" border=1>",
};
const char* const kItemTable = "<table width=\"95%\" align=\"center\" border=0>";
const char* const kTableEnd = "</table>";
const char* const kPageEnd = "</table><br></font></body></html>";

// The document is turned into UTF-8 first, whatever it was written in, so the parser is told so and never looks
// at the declaration's encoding again.
void Parse(pugi::xml_document& doc, std::string_view document, std::string_view contentType) {
    const std::string utf8 = FeedToUtf8(document, contentType);
    const unsigned flags = pugi::parse_default | pugi::parse_comments | pugi::parse_pi;
    const pugi::xml_parse_result result = doc.load_buffer(utf8.data(), utf8.size(), flags, pugi::encoding_utf8);
    if (!result)
        throw ERSSError(std::string("The feed is not well-formed XML: ") + result.description() + " at offset " +
                        std::to_string(result.offset));
}

// The node's text as the document object model gives it: the text of every text and CDATA node below it, joined,
// white space around it removed; the node's own value for text, comments and processing instructions.
std::string TextOf(const pugi::xml_node& node) {
    std::string text;
    switch (node.type()) {
    case pugi::node_pcdata:
    case pugi::node_cdata:
    case pugi::node_comment:
    case pugi::node_pi:
        text = node.value();
        break;
    default:
        // Depth first through the whole subtree, without recursion: a feed may nest deeply.
        for (pugi::xml_node n = node.first_child(); n;) {
            if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata)
                text += n.value();
            if (n.first_child()) {
                n = n.first_child();
                continue;
            }
            while (n != node && !n.next_sibling())
                n = n.parent();
            if (n == node)
                break;
            n = n.next_sibling();
        }
    }
    return Utf8ToWin1251Html(Trim(text));
}

std::string NameOf(const pugi::xml_node& node) {
    switch (node.type()) {
    case pugi::node_pcdata:
        return "#text";
    case pugi::node_cdata:
        return "#cdata-section";
    case pugi::node_comment:
        return "#comment";
    default:
        return node.name();
    }
}

} // namespace

std::string RSSBaseAddress(const std::string& url) {
    const std::string rest = url.size() > 7 ? url.substr(7) : std::string();
    const std::size_t slash = rest.find('/');
    return "http://" + (slash == std::string::npos ? std::string() : rest.substr(0, slash));
}

std::string BuildDescriptionLink(const std::string& description, const std::string& baseURL) {
    const std::size_t p = description.find("(/");
    if (p == std::string::npos)
        return description;
    std::string path = Trim(std::string_view(description).substr(p + 1));
    if (const std::size_t close = path.find(')'); close != std::string::npos)
        path.erase(close);
    std::string lead = Trim(std::string_view(description).substr(0, p));
    std::string word;
    if (const std::size_t space = lead.rfind(' '); space != std::string::npos) {
        word = lead.substr(space + 1);
        lead = Trim(std::string_view(lead).substr(0, space));
    } else {
        word = lead;
        lead.clear();
    }
    return lead + " " + "<b><A HREF=\"" + baseURL + path + "\" target=\"_blank\">" + word + "</A></b>";
}

std::vector<std::string> RSSDocumentToHTML(std::string_view document, const std::string& url,
                                           std::string_view contentType) {
    const std::string base = RSSBaseAddress(url);
    pugi::xml_document doc;
    Parse(doc, document, contentType);
    const pugi::xml_node root = doc.document_element();
    if (!root)
        throw ERSSError("The feed has no document element");
    const pugi::xml_node rss = root.select_node("//rss").node();
    if (!rss)
        throw ERSSError("The feed has no rss element");
    const pugi::xml_node channel = rss.select_node("//channel").node();
    if (!channel)
        throw ERSSError("The feed has no channel element");
    const pugi::xpath_node_set items = channel.select_nodes("//item");

    std::vector<std::string> lines(std::begin(kHead), std::end(kHead));
    for (const pugi::xpath_node& selected : items) {
        const pugi::xml_node item = selected.node();
        for (pugi::xml_node child = item.first_child(); child; child = child.next_sibling()) {
            lines.emplace_back(kItemTable);
            const std::string name = NameOf(child);
            if (name == "title") {
                const pugi::xml_node link = item.select_node("link").node();
                if (!link)
                    throw ERSSError("An item of the feed has a title and no link");
                lines.push_back("<b><font size=\"3\"><A HREF=\"" + TextOf(link) + "\" target=\"_blank\">" +
                                TextOf(child) + "</A></font></b>");
            } else if (name == "description") {
                const std::string text = TextOf(child);
                lines.push_back("<font size=\"2\">" + (Contains(text, "(/") ? BuildDescriptionLink(text, base) : text) +
                                "</font>");
            }
            lines.emplace_back(kTableEnd);
        }
    }
    lines.emplace_back(kPageEnd);
    return lines;
}

std::vector<std::string> RSSToHTML(const std::string& url, const TRSSOptions& options) {
    THttpOptions http;
    http.ConnectTimeoutMs = options.TimeoutMs;
    http.ReadTimeoutMs = options.TimeoutMs;
    http.OnIdle = options.OnIdle;
    const THttpResponse answer = THttpClient(http).Get(url);
    if (!answer.Ok)
        throw ERSSError("The feed could not be fetched: " + answer.Error);
    if (answer.Status < 200 || answer.Status > 299)
        throw ERSSError("The feed could not be fetched: " + answer.StatusLine);
    return RSSDocumentToHTML(answer.Body, url, answer.ContentType);
}

} // namespace zentik
