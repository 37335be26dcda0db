// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/news/SafeMarkup.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>

namespace zentik {

namespace {

char Lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Elements whose very presence loads or runs something.
constexpr std::array<std::string_view, 10> kDropped = {"script", "iframe", "frame", "frameset", "object",
                                                       "embed",  "applet", "base",  "meta",     "link"};

bool IsDropped(std::string_view name) {
    return std::any_of(kDropped.begin(), kDropped.end(), [name](std::string_view d) { return EqualsNoCase(name, d); });
}

// The character references a browser reads in an attribute before it looks at the address: numeric ones, with or
// without ";", and the named ones that can spell a scheme's ":" or hide blanks in it.
std::string DecodeReferences(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size();) {
        if (value[i] != '&') {
            out += value[i++];
            continue;
        }
        std::size_t j = i + 1;
        if (j < value.size() && value[j] == '#') {
            ++j;
            const bool hex = j < value.size() && (value[j] == 'x' || value[j] == 'X');
            if (hex)
                ++j;
            std::uint32_t code = 0;
            const std::size_t digits = j;
            while (j < value.size() && (hex ? std::isxdigit(static_cast<unsigned char>(value[j]))
                                            : std::isdigit(static_cast<unsigned char>(value[j])))) {
                const char c = Lower(value[j++]);
                code = std::min<std::uint32_t>(code * (hex ? 16 : 10) + (c <= '9' ? c - '0' : c - 'a' + 10), 0x110000);
            }
            if (j > digits) {
                if (j < value.size() && value[j] == ';')
                    ++j;
                out += code < 128 ? static_cast<char>(code) : '?';
                i = j;
                continue;
            }
        } else {
            static constexpr std::array<std::pair<std::string_view, char>, 3> kNamed = {
                {{"colon;", ':'}, {"tab;", '\t'}, {"newline;", '\n'}}};
            bool named = false;
            for (const auto& [name, c] : kNamed)
                if (EqualsNoCase(value.substr(j, name.size()), name)) {
                    out += c;
                    i = j + name.size();
                    named = true;
                    break;
                }
            if (named)
                continue;
        }
        out += value[i++];
    }
    return out;
}

// One tag from its "<" to its ">", quotes inside attribute values taken into account; npos when it never closes.
std::size_t TagEnd(std::string_view html, std::size_t from) {
    char quote = 0;
    for (std::size_t i = from + 1; i < html.size(); ++i) {
        const char c = html[i];
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i;
        }
    }
    return std::string_view::npos;
}

// A start or end tag with what it must lose taken out; itself when it loses nothing.
std::string SafeTag(std::string_view tag, std::size_t nameEnd) {
    std::string out(tag.substr(0, nameEnd));
    bool changed = false;
    std::size_t i = nameEnd;
    const std::size_t end = tag.size() - 1; // the ">"
    while (i < end) {
        const std::size_t start = i;
        while (i < end && (IsSpace(tag[i]) || tag[i] == '/'))
            ++i;
        const std::size_t nameStart = i;
        while (i < end && !IsSpace(tag[i]) && tag[i] != '=' && tag[i] != '/')
            ++i;
        const std::string_view name = tag.substr(nameStart, i - nameStart);
        std::size_t valueStart = i, valueEnd = i;
        std::size_t j = i;
        while (j < end && IsSpace(tag[j]))
            ++j;
        if (j < end && tag[j] == '=') {
            ++j;
            while (j < end && IsSpace(tag[j]))
                ++j;
            if (j < end && (tag[j] == '"' || tag[j] == '\'')) {
                const char quote = tag[j];
                valueStart = j + 1;
                const std::size_t close = tag.find(quote, valueStart);
                valueEnd = close == std::string_view::npos || close > end ? end : close;
                j = std::min(valueEnd + 1, end);
            } else {
                valueStart = j;
                while (j < end && !IsSpace(tag[j]))
                    ++j;
                valueEnd = j;
            }
            i = j;
        }
        if (name.empty() && i == start) { // nothing more that reads as an attribute
            ++i;
            continue;
        }
        const bool event = name.size() > 2 && Lower(name[0]) == 'o' && Lower(name[1]) == 'n';
        const bool active = valueEnd > valueStart && IsActiveAddress(tag.substr(valueStart, valueEnd - valueStart));
        if (event || active)
            changed = true;
        else
            out += tag.substr(start, i - start);
    }
    if (!changed)
        return std::string(tag);
    out += tag.substr(end);
    return out;
}

} // namespace

bool IsActiveAddress(std::string_view value) {
    std::string address;
    for (const char c : DecodeReferences(value))
        if (static_cast<unsigned char>(c) > 0x20) // a browser skips blanks and controls in a scheme
            address += Lower(c);
    for (std::string_view scheme : {"javascript:", "vbscript:", "data:"})
        if (address.compare(0, scheme.size(), scheme) == 0)
            return true;
    return false;
}

std::string SafeMarkup(std::string_view html) {
    std::string out;
    out.reserve(html.size());
    std::size_t i = 0;
    while (i < html.size()) {
        const std::size_t lt = html.find('<', i);
        out.append(html.substr(i, lt == std::string_view::npos ? std::string_view::npos : lt - i));
        if (lt == std::string_view::npos)
            break;
        if (html.compare(lt, 4, "<!--") == 0) { // a comment runs nothing
            const std::size_t close = html.find("-->", lt + 4);
            const std::size_t after = close == std::string_view::npos ? html.size() : close + 3;
            out.append(html.substr(lt, after - lt));
            i = after;
            continue;
        }
        std::size_t nameStart = lt + 1;
        if (nameStart < html.size() && html[nameStart] == '/')
            ++nameStart;
        std::size_t nameEnd = nameStart;
        while (nameEnd < html.size() && std::isalnum(static_cast<unsigned char>(html[nameEnd])))
            ++nameEnd;
        if (nameEnd == nameStart) {
            out += "&lt;"; // a "<" that opens no tag is text
            i = lt + 1;
            continue;
        }
        const std::size_t gt = TagEnd(html, lt);
        if (gt == std::string_view::npos) {
            // No tag closes from here on: the rest is text, every "<" in it written as "&lt;". (Looking for a ">"
            // again from each later "<" would take time growing with the square of a hostile text's length.)
            for (const char c : html.substr(lt))
                out += c == '<' ? std::string_view("&lt;") : std::string_view(&c, 1);
            break;
        }
        const std::string_view name = html.substr(nameStart, nameEnd - nameStart);
        i = gt + 1;
        if (IsDropped(name)) {
            // A script goes with what it holds, up to its end tag (or the end of the text).
            if (EqualsNoCase(name, "script") && html[lt + 1] != '/') {
                std::size_t at = i;
                for (;;) {
                    const std::size_t close = html.find("</", at);
                    if (close == std::string_view::npos) {
                        i = html.size();
                        break;
                    }
                    if (EqualsNoCase(html.substr(close + 2, 6), "script")) {
                        const std::size_t closeEnd = html.find('>', close);
                        i = closeEnd == std::string_view::npos ? html.size() : closeEnd + 1;
                        break;
                    }
                    at = close + 2;
                }
            }
            continue;
        }
        out += SafeTag(html.substr(lt, gt + 1 - lt), nameEnd - lt);
    }
    return out;
}

} // namespace zentik
