// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zentik {

// A feed that could not be fetched, read or rendered; the message says which.
class ERSSError : public std::runtime_error {
public:
    explicit ERSSError(const std::string& message) : std::runtime_error(message) {}
};

struct TRSSOptions {
    int TimeoutMs = 15000;        // connection and silence of the server, each
    std::function<void()> OnIdle; // called about every 5 ms while the feed loads
};

// The provider's news page: fetches the feed at `url` (http or https, redirects followed; RSS 2.0, RSS 1.0 or
// Atom 1.0) and renders its items as the lines of an HTML page in Windows-1251, the caller putting CR LF after each.
// The feed's markup goes into the page without its active content (SafeMarkup). Throws ERSSError and never returns
// part of a page.
std::vector<std::string> RSSToHTML(const std::string& url, const TRSSOptions& options = {});

// The rendering alone, of a feed document already fetched from `url` (its bytes as received, and the Content-Type
// they came with, whose charset counts when neither a byte-order mark nor the XML declaration names the encoding).
// A document with an rss element anywhere is read as RSS 2.0; else an rdf:RDF document element as RSS 1.0, its
// items beside its channel; else an Atom 1.0 feed element, each entry an item: its title, its alternate link (or
// its first link with an address) and its summary, or its content when it has no summary, as the description.
// Every child node of an item gets a table of the page, empty but for the title's and the description's.
// Text in any encoding iconv knows is read; a character without a Windows-1251 form becomes a character reference.
// Text that is not valid in its encoding refuses the feed: it is never shown blank.
std::vector<std::string> RSSDocumentToHTML(std::string_view document, const std::string& url,
                                           std::string_view contentType = {});

// "http://" and the host of the feed address (nothing of an https address, whose scheme is one letter longer).
std::string RSSBaseAddress(const std::string& url);

// A description holding "(/path)": the word before it becomes a bold link to `baseURL` + path; what follows the
// closing ")" is dropped.
std::string BuildDescriptionLink(const std::string& description, const std::string& baseURL);

} // namespace zentik
