// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/news/RSSToHTML.h"

#include <optional>

#include <pugixml.hpp>

#include "core/base/StringUtils.h"
#include "core/cabinet/THttpClient.h"
#include "core/news/FeedEncoding.h"
#include "core/news/SafeMarkup.h"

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

constexpr std::string_view kRss1Namespace = "http://purl.org/rss/1.0/";
constexpr std::string_view kRdfNamespace = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr std::string_view kAtomNamespace = "http://www.w3.org/2005/Atom";

// pugixml keeps an element's prefix in its name and resolves no namespaces, so RSS 1.0 and Atom elements are known
// by the name after the prefix and by the namespace the prefix (or its absence) is declared for.
std::string_view LocalName(const pugi::xml_node& element) {
    const std::string_view name = element.name();
    const std::size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string_view NamespaceOf(const pugi::xml_node& element) {
    const std::string_view name = element.name();
    const std::size_t colon = name.find(':');
    const std::string declaration =
        colon == std::string_view::npos ? std::string("xmlns") : "xmlns:" + std::string(name.substr(0, colon));
    for (pugi::xml_node n = element; n; n = n.parent())
        if (const pugi::xml_attribute attribute = n.attribute(declaration.c_str()))
            return attribute.value();
    return {};
}

bool IsElement(const pugi::xml_node& node, std::string_view localName, std::string_view namespaceUri) {
    return node.type() == pugi::node_element && LocalName(node) == localName && NamespaceOf(node) == namespaceUri;
}

pugi::xml_node ChildElement(const pugi::xml_node& parent, std::string_view localName, std::string_view namespaceUri) {
    for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling())
        if (IsElement(child, localName, namespaceUri))
            return child;
    return {};
}

enum class TItemRole { Other, Title, Description };

// How one kind of feed names the title, link and description of its items; every kind is rendered by the same walk over
// an item's children.
struct TFeedKind {
    TItemRole (*RoleOf)(const pugi::xml_node& item, const pugi::xml_node& child);
    // The item's link address as it goes into the page; nullopt when the item has none.
    std::optional<std::string> (*LinkOf)(const pugi::xml_node& item);
    const char* NoLinkMessage;
};

const TFeedKind kRss2 = {
    [](const pugi::xml_node&, const pugi::xml_node& child) {
        const std::string name = NameOf(child);
        return name == "title" ? TItemRole::Title : name == "description" ? TItemRole::Description : TItemRole::Other;
    },
    [](const pugi::xml_node& item) -> std::optional<std::string> {
        const pugi::xml_node link = item.select_node("link").node();
        if (!link)
            return std::nullopt;
        return TextOf(link);
    },
    "An item of the feed has a title and no link",
};

const TFeedKind kRss1 = {
    [](const pugi::xml_node&, const pugi::xml_node& child) {
        return IsElement(child, "title", kRss1Namespace)         ? TItemRole::Title
               : IsElement(child, "description", kRss1Namespace) ? TItemRole::Description
                                                                 : TItemRole::Other;
    },
    [](const pugi::xml_node& item) -> std::optional<std::string> {
        const pugi::xml_node link = ChildElement(item, "link", kRss1Namespace);
        if (!link)
            return std::nullopt;
        return TextOf(link);
    },
    "An item of the feed has a title and no link",
};

// An entry's content stands in for its summary only when it has none: the summary is what Atom meant to be shown.
const TFeedKind kAtom = {
    [](const pugi::xml_node& entry, const pugi::xml_node& child) {
        if (IsElement(child, "title", kAtomNamespace))
            return TItemRole::Title;
        if (IsElement(child, "summary", kAtomNamespace) ||
            (IsElement(child, "content", kAtomNamespace) && !ChildElement(entry, "summary", kAtomNamespace)))
            return TItemRole::Description;
        return TItemRole::Other;
    },
    // The page an entry stands for: its alternate link (a link without rel is one), else any link that has an address.
    [](const pugi::xml_node& entry) -> std::optional<std::string> {
        pugi::xml_attribute any;
        for (pugi::xml_node link = entry.first_child(); link; link = link.next_sibling()) {
            if (!IsElement(link, "link", kAtomNamespace))
                continue;
            const pugi::xml_attribute href = link.attribute("href");
            if (!href)
                continue;
            const pugi::xml_attribute rel = link.attribute("rel");
            if (!rel || std::string_view(rel.value()) == "alternate" ||
                std::string_view(rel.value()) == "http://www.iana.org/assignments/relation/alternate")
                return Utf8ToWin1251Html(Trim(href.value()));
            if (!any)
                any = href;
        }
        if (!any)
            return std::nullopt;
        return Utf8ToWin1251Html(Trim(any.value()));
    },
    "An entry of the feed has a title and no link",
};

// One item: a table per child node, the title and the description filling theirs, every other child's left empty.
void RenderItem(std::vector<std::string>& lines, const pugi::xml_node& item, const TFeedKind& kind,
                const std::string& base) {
    for (pugi::xml_node child = item.first_child(); child; child = child.next_sibling()) {
        lines.emplace_back(kItemTable);
        switch (kind.RoleOf(item, child)) {
        case TItemRole::Title: {
            const std::optional<std::string> link = kind.LinkOf(item);
            if (!link)
                throw ERSSError(kind.NoLinkMessage);
            lines.push_back(SafeMarkup("<b><font size=\"3\"><A HREF=\"" + *link + "\" target=\"_blank\">" +
                                       TextOf(child) + "</A></font></b>"));
            break;
        }
        case TItemRole::Description: {
            const std::string text = TextOf(child);
            lines.push_back(SafeMarkup("<font size=\"2\">" +
                                       (Contains(text, "(/") ? BuildDescriptionLink(text, base) : text) + "</font>"));
            break;
        }
        case TItemRole::Other:
            break;
        }
        lines.emplace_back(kTableEnd);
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

    std::vector<std::string> lines(std::begin(kHead), std::end(kHead));
    // An rss element anywhere makes the document RSS 2.0, whatever else it holds; RSS 1.0 and Atom are known by
    // their document element alone.
    if (const pugi::xml_node rss = root.select_node("//rss").node()) {
        const pugi::xml_node channel = rss.select_node("//channel").node();
        if (!channel)
            throw ERSSError("The feed has no channel element");
        for (const pugi::xpath_node& item : channel.select_nodes("//item"))
            RenderItem(lines, item.node(), kRss2, base);
    } else if (IsElement(root, "RDF", kRdfNamespace)) {
        // RSS 1.0 puts the items beside the channel, not in it.
        if (!ChildElement(root, "channel", kRss1Namespace))
            throw ERSSError("The feed has no channel element");
        for (pugi::xml_node item = root.first_child(); item; item = item.next_sibling())
            if (IsElement(item, "item", kRss1Namespace))
                RenderItem(lines, item, kRss1, base);
    } else if (IsElement(root, "feed", kAtomNamespace)) {
        for (pugi::xml_node entry = root.first_child(); entry; entry = entry.next_sibling())
            if (IsElement(entry, "entry", kAtomNamespace))
                RenderItem(lines, entry, kAtom, base);
    } else {
        throw ERSSError("The feed has no rss element, and is neither an RSS 1.0 nor an Atom 1.0 feed");
    }
    lines.emplace_back(kPageEnd);
    return lines;
}

std::vector<std::string> RSSToHTML(const std::string& url, const TRSSOptions& options) {
    THttpOptions http;
    http.ConnectTimeoutMs = options.TimeoutMs;
    http.ReadTimeoutMs = options.TimeoutMs;
    http.DeadlineMs = kFeedDeadlineMs;
    http.OnIdle = options.OnIdle;
    const THttpResponse answer = THttpClient(http).Get(url);
    if (!answer.Ok)
        throw ERSSError("The feed could not be fetched: " + answer.Error);
    if (answer.Status < 200 || answer.Status > 299)
        throw ERSSError("The feed could not be fetched: " + answer.StatusLine);
    return RSSDocumentToHTML(answer.Body, url, answer.ContentType);
}

} // namespace zentik
