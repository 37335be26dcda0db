// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zentik {

// Where a feed's encoding was learnt from, in the order that decides it.
enum class TFeedEncodingSource { ByteOrderMark, Layout, Declaration, HttpHeader, Default };

struct TFeedEncoding {
    std::string Name;           // as iconv knows it, lower case: "utf-8", "koi8-r", "utf-16le"
    TFeedEncodingSource Source; // what named it
    std::size_t Skip = 0;       // bytes of a byte-order mark before the text
};

// The charset parameter of an HTTP Content-Type, bare or in double or single quotes ("text/xml; charset=\"KOI8-R\"" and
// "text/xml; charset='koi8-r'" give "koi8-r"); "" when none.
std::string ContentTypeCharset(std::string_view contentType);

// How an XML parser decides a document's encoding: a byte-order mark; the 16- or 32-bit layout of a first "<"
// without one; the encoding of the XML declaration (blank lines before it tolerated); the charset the server sent;
// else UTF-8. A 16- or 32-bit name on text laid out in bytes is passed over: the text itself shows it is not so.
TFeedEncoding DetectFeedEncoding(std::string_view document, std::string_view contentType);

// The document as UTF-8, converted with iconv from the encoding DetectFeedEncoding decides. Throws ERSSError naming
// the encoding when iconv does not know it, and the encoding and the byte offset when the text is not valid in it.
std::string FeedToUtf8(std::string_view document, std::string_view contentType);

// UTF-8 text as Windows-1251 bytes for an HTML page: a character without a Windows-1251 form becomes a decimal
// character reference ("é" gives "&#233;"), a byte that is not UTF-8 becomes "&#65533;". Nothing else is escaped.
std::string Utf8ToWin1251Html(std::string_view utf8);

} // namespace zentik
