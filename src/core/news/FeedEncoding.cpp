// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/news/FeedEncoding.h"

#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "core/base/StringUtils.h"
#include "core/base/Win1251.h"
#include "core/news/RSSToHTML.h"

namespace zentik {

namespace {

// Works out which encoding a feed is written in, converts the feed to UTF-8, and turns UTF-8 into
// Windows-1251 text for a page. FeedToUtf8 takes the name, its source and the mark's length from
// DetectFeedEncoding, checks the name, and only then opens a TIconv with it; the source travels
// along so that error messages can say where the name came from. Names are put in lower case as
// they are read, because IsWide and IconvName compare them that way. Utf8ToWin1251Html stands
// apart from the conversion and shares no state with it.
bool IsXmlSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string Lower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    // A text shorter than the prefix gives a shorter substr and so compares unequal; no length
    // check is needed first.
    return text.substr(0, prefix.size()) == prefix;
}

// Names of encodings whose code units are wider than a byte: they cannot describe text whose declaration was read
// byte by byte.
bool IsWide(std::string_view name) {
    // Matching by prefix also catches the forms with a byte order, such as "utf-16le".
    for (std::string_view prefix : {"utf-16", "utf16", "utf-32", "utf32", "ucs-2", "ucs2", "ucs-4", "ucs4", "unicode"})
        if (StartsWith(name, prefix))
            return true;
    return false;
}

// An encoding name as XML allows it: a letter, then letters, digits, ".", "_" and "-". Anything else (a "/" that
// would pass options to iconv, control characters) never reaches iconv.
bool IsEncodingName(std::string_view name) {
    if (name.empty() || name.size() > 64 || !std::isalpha(static_cast<unsigned char>(name[0])))
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
    });
}

// A name for a message: printable ASCII only, and not too long.
std::string Printable(std::string_view name) {
    std::string out;
    for (char c : name.substr(0, 64))
        out += (c >= 0x20 && c < 0x7F) ? c : '?';
    return out;
}

// Names that feeds use and glibc's iconv does not know under that spelling.
std::string IconvName(const std::string& name) {
    if (name == "x-cp1251")
        return "cp1251";
    if (name == "x-cp1252")
        return "cp1252";
    return name;
}

// The encoding pseudo-attribute of an XML declaration at the start of the document, white space before it allowed;
// lower case, "" when there is none.
std::string DeclaredEncoding(std::string_view document) {
    std::size_t start = 0;
    while (start < document.size() && IsXmlSpace(document[start]))
        ++start;
    document.remove_prefix(start);
    // White space must follow the five characters, so "<?xml-stylesheet" is not taken for a
    // declaration.
    if (!StartsWith(document, "<?xml") || document.size() < 6 || !IsXmlSpace(document[5]))
        return {};
    const std::size_t end = document.find("?>");
    if (end == std::string_view::npos)
        return {};
    const std::string_view declaration = document.substr(5, end - 5);
    for (std::size_t at = declaration.find("encoding"); at != std::string_view::npos;
         at = declaration.find("encoding", at + 1)) {
        // The word counts only as a name of its own, after white space; inside a longer name or
        // right after a quote it is passed over and the search goes on.
        if (at == 0 || !IsXmlSpace(declaration[at - 1]))
            continue;
        std::size_t i = at + 8;
        while (i < declaration.size() && IsXmlSpace(declaration[i]))
            ++i;
        if (i >= declaration.size() || declaration[i] != '=')
            continue;
        ++i;
        while (i < declaration.size() && IsXmlSpace(declaration[i]))
            ++i;
        if (i >= declaration.size() || (declaration[i] != '"' && declaration[i] != '\''))
            return {};
        // The value ends at the same kind of quote that opened it; the other kind would be part of
        // the value.
        const std::size_t close = declaration.find(declaration[i], i + 1);
        if (close == std::string_view::npos)
            return {};
        return Lower(declaration.substr(i + 1, close - i - 1));
    }
    return {};
}

std::string SourceText(TFeedEncodingSource source) {
    switch (source) {
    case TFeedEncodingSource::ByteOrderMark:
        return "as its byte-order mark says";
    case TFeedEncodingSource::Layout:
        return "as its first characters are laid out";
    case TFeedEncodingSource::Declaration:
        return "as its XML declaration says";
    case TFeedEncodingSource::HttpHeader:
        return "as the server's Content-Type says";
    case TFeedEncodingSource::Default:
        break;
    }
    return "the default: neither a byte-order mark, an XML declaration nor the server's Content-Type names another";
}

void AppendReference(std::string& out, char32_t codePoint) {
    out += "&#" + std::to_string(static_cast<std::uint32_t>(codePoint)) + ";";
}

// Owns one iconv descriptor that converts to UTF-8 and closes it on every way out, including the
// exceptions FeedToUtf8 throws. Copying is disabled because two owners would close the same
// descriptor twice.
class TIconv {
public:
    explicit TIconv(const std::string& from) : FHandle(iconv_open("UTF-8", from.c_str())) {}
    ~TIconv() {
        if (Valid())
            iconv_close(FHandle);
    }
    TIconv(const TIconv&) = delete;
    TIconv& operator=(const TIconv&) = delete;
    // iconv_open reports failure as -1 cast to the handle type, not as null, and such a value must
    // not reach iconv_close.
    [[nodiscard]] bool Valid() const { return FHandle != reinterpret_cast<iconv_t>(-1); }
    [[nodiscard]] iconv_t Handle() const { return FHandle; }

private:
    iconv_t FHandle;
};

} // namespace

std::string ContentTypeCharset(std::string_view contentType) {
    std::size_t semicolon = contentType.find(';');
    while (semicolon != std::string_view::npos) {
        const std::size_t next = contentType.find(';', semicolon + 1);
        // In "text/xml; charset=utf-8; x=1" the semicolons are at 8 and 23, so the parameter is
        // the 14 characters between them, " charset=utf-8".
        const std::string_view parameter = contentType.substr(
            semicolon + 1, next == std::string_view::npos ? std::string_view::npos : next - semicolon - 1);
        // Moved on before the test below, whose continue would otherwise examine the same
        // parameter for ever.
        semicolon = next;
        const std::size_t equals = parameter.find('=');
        if (equals == std::string_view::npos || Lower(TrimView(parameter.substr(0, equals))) != "charset")
            continue;
        std::string_view value = TrimView(parameter.substr(equals + 1));
        // Servers quote the value either way, single quotes being common though HTTP only knows double ones.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        // The first charset parameter decides, even when its value is empty.
        return Lower(TrimView(value));
    }
    return {};
}

TFeedEncoding DetectFeedEncoding(std::string_view document, std::string_view contentType) {
    // Four-byte marks first: the UTF-32LE mark begins with the UTF-16LE one.
    const struct {
        // Entries holding zero bytes are given an explicit length, since a view made from a plain
        // literal would stop at the first zero.
        std::string_view Bytes;
        const char* Name;
        TFeedEncodingSource Source;
    } marks[] = {
        {std::string_view("\x00\x00\xFE\xFF", 4), "utf-32be", TFeedEncodingSource::ByteOrderMark},
        {std::string_view("\xFF\xFE\x00\x00", 4), "utf-32le", TFeedEncodingSource::ByteOrderMark},
        {"\xEF\xBB\xBF", "utf-8", TFeedEncodingSource::ByteOrderMark},
        {"\xFE\xFF", "utf-16be", TFeedEncodingSource::ByteOrderMark},
        {"\xFF\xFE", "utf-16le", TFeedEncodingSource::ByteOrderMark},
        {std::string_view("\x00\x00\x00<", 4), "utf-32be", TFeedEncodingSource::Layout},
        {std::string_view("<\x00\x00\x00", 4), "utf-32le", TFeedEncodingSource::Layout},
        {std::string_view("\x00<", 2), "utf-16be", TFeedEncodingSource::Layout},
        {std::string_view("<\x00", 2), "utf-16le", TFeedEncodingSource::Layout},
    };
    // The first match wins, so the order of the table matters for layouts too: "<" with three zero
    // bytes also begins with the 16-bit pattern of "<" and one zero. Only a mark is skipped; in a
    // layout match the "<" belongs to the text.
    for (const auto& mark : marks)
        if (StartsWith(document, mark.Bytes))
            return {mark.Name, mark.Source,
                    mark.Source == TFeedEncodingSource::ByteOrderMark ? mark.Bytes.size() : std::size_t{0}};
    // A wide name is not an error here: it is dropped and the next source gets its turn.
    if (std::string declared = DeclaredEncoding(document); !declared.empty() && !IsWide(declared))
        return {std::move(declared), TFeedEncodingSource::Declaration};
    if (std::string charset = ContentTypeCharset(contentType); !charset.empty() && !IsWide(charset))
        return {std::move(charset), TFeedEncodingSource::HttpHeader};
    return {"utf-8", TFeedEncodingSource::Default};
}

std::string FeedToUtf8(std::string_view document, std::string_view contentType) {
    const TFeedEncoding encoding = DetectFeedEncoding(document, contentType);
    const std::string& name = encoding.Name;
    if (!IsEncodingName(name))
        throw ERSSError("The feed's encoding \"" + Printable(name) + "\" (" + SourceText(encoding.Source) +
                        ") is not a valid encoding name");
    const TIconv converter(IconvName(name));
    if (!converter.Valid())
        throw ERSSError("The feed's encoding \"" + name + "\" (" + SourceText(encoding.Source) + ") is not known");

    // The mark is left out so that it does not turn up as a character at the start of the result.
    const std::string_view text = document.substr(encoding.Skip);
    char* in = const_cast<char*>(text.data()); // iconv reads through it and never writes
    std::size_t inLeft = text.size();
    // Room for half as much again, so 1000 bytes start with 1500. The minimum of 64 keeps the size
    // above zero for an empty text, as doubling zero would never give more room.
    std::string out(std::max<std::size_t>(64, text.size() + text.size() / 2), '\0');
    std::size_t used = 0;
    // One pass over the text, then one that ends a stateful encoding's last shift sequence.
    for (const bool flush : {false, true}) {
        for (;;) {
            // Worked out afresh on each round, because the resize below may move the buffer.
            char* outAt = out.data() + used;
            std::size_t outLeft = out.size() - used;
            const std::size_t result = flush ? iconv(converter.Handle(), nullptr, nullptr, &outAt, &outLeft)
                                             : iconv(converter.Handle(), &in, &inLeft, &outAt, &outLeft);
            used = static_cast<std::size_t>(outAt - out.data());
            if (result != static_cast<std::size_t>(-1))
                break;
            const int error = errno;
            // The output is full, which is no fault of the text. iconv has already moved in and
            // inLeft past what it converted, so the next round carries on from there.
            if (error == E2BIG) {
                out.resize(out.size() * 2);
                continue;
            }
            // iconv leaves in at the start of the sequence it could not convert. Adding the mark's
            // length counts from the start of the document: 10 bytes into the text after a 3-byte
            // mark is reported as byte 13.
            const std::size_t offset = encoding.Skip + static_cast<std::size_t>(in - text.data());
            if (error == EILSEQ)
                throw ERSSError("The feed's text is not valid " + name + " at byte " + std::to_string(offset) + " (" +
                                SourceText(encoding.Source) + ")");
            if (error == EINVAL)
                throw ERSSError("The feed's text ends inside a " + name + " character at byte " +
                                std::to_string(offset) + " (" + SourceText(encoding.Source) + ")");
            throw ERSSError("The feed's text could not be read as " + name + ": " + std::strerror(error));
        }
    }
    // Cuts off the unused zero bytes left from sizing the buffer.
    out.resize(used);
    return out;
}

std::string Utf8ToWin1251Html(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const auto* const end = p + utf8.size();
    while (p < end) {
        char32_t cp = 0;
        // A failed read costs one replacement reference, and the step forward keeps the loop
        // moving.
        if (!NextUtf8CodePoint(p, end, cp)) {
            AppendReference(out, 0xFFFD);
            ++p;
            continue;
        }
        const char byte = CodePointToWin1251(cp);
        // A "?" for any other character means it has no Windows-1251 form, while a real question
        // mark is copied as it is. U+4E2D, for one, becomes "&#20013;".
        if (byte == '?' && cp != U'?')
            AppendReference(out, cp);
        else
            out += byte;
    }
    return out;
}

} // namespace zentik
