// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/base/Win1251.h"

#include <algorithm>
#include <array>
#include <utility>

namespace zentik {
namespace {

// Bytes 0x80..0xBF; 0xC0..0xFF are U+0410..U+044F in order. 0x98 has no character and keeps U+0098.
constexpr std::array<char16_t, 64> kHighHalf = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0098, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};

// The reverse of kHighHalf, sorted by code point, built once.
const std::array<std::pair<char16_t, unsigned char>, 64>& ReverseHighHalf() {
    static const auto table = [] {
        std::array<std::pair<char16_t, unsigned char>, 64> t{};
        for (std::size_t i = 0; i < kHighHalf.size(); ++i)
            t[i] = {kHighHalf[i], static_cast<unsigned char>(0x80 + i)};
        // Pairs sort by code point first, the order the binary search in CodePointToWin1251 relies
        // on.
        std::sort(t.begin(), t.end());
        return t;
    }();
    return table;
}

// Three bytes are enough here: the code points come from Win1251ToCodePoint, which goes no higher
// than U+2122. In the two-byte form U+0416 becomes D0 96.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace

char32_t Win1251ToCodePoint(unsigned char byte) {
    if (byte < 0x80)
        return byte;
    // The letters run in step with the bytes: 0xE0 is 0x20 past 0xC0, so it gives U+0430.
    if (byte >= 0xC0)
        return 0x0410 + (byte - 0xC0);
    return kHighHalf[byte - 0x80];
}

char CodePointToWin1251(char32_t cp) {
    if (cp < 0x80)
        return static_cast<char>(cp);
    if (cp >= 0x0410 && cp <= 0x044F)
        return static_cast<char>(0xC0 + (cp - 0x0410));
    const auto& table = ReverseHighHalf();
    // The comparison looks at code points alone, so the 0 byte in the key has no effect.
    auto it = std::lower_bound(table.begin(), table.end(), std::pair<char16_t, unsigned char>{char16_t(cp), 0},
                               [](const auto& a, const auto& b) { return a.first < b.first; });
    // The search key was cut to 16 bits, so U+120AC would match the euro sign's U+20AC without the
    // range check.
    if (cp <= 0xFFFF && it != table.end() && it->first == cp)
        return static_cast<char>(it->second);
    return '?';
}

std::string Utf8ToWin1251(std::string_view utf8, bool* ok) {
    if (ok)
        *ok = true;
    if (utf8.substr(0, 3) == "\xEF\xBB\xBF")
        utf8.remove_prefix(3);
    std::string out;
    // Each character takes at least one byte and yields exactly one, so the result never outgrows
    // this.
    out.reserve(utf8.size());
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const auto* end = p + utf8.size();
    while (p < end) {
        char32_t cp = 0;
        if (!NextUtf8CodePoint(p, end, cp)) {
            if (ok)
                *ok = false;
            // What was converted so far is dropped. Empty input also gives an empty text, so only
            // `ok` tells the two apart.
            return {};
        }
        out += CodePointToWin1251(cp);
    }
    return out;
}

bool NextUtf8CodePoint(const unsigned char*& p, const unsigned char* end, char32_t& codePoint) {
    // Reads a byte at once, so the caller must make sure that `p` is before `end`.
    const unsigned char lead = *p;
    if (lead < 0x80) {
        codePoint = lead;
        ++p;
        return true;
    }
    int extra;
    char32_t cp;
    char32_t min;
    // C0 and C1 could only start overlong forms, and leads above F4 only code points past
    // U+10FFFF; both fall through to the refusal, as do stray continuation bytes.
    if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1, cp = lead & 0x1F, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2, cp = lead & 0x0F, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3, cp = lead & 0x07, min = 0x10000;
    } else {
        return false;
    }
    // The character needs `extra` + 1 bytes, so having just `extra` left is already a cut
    // sequence.
    if (end - p <= extra)
        return false;
    for (int i = 1; i <= extra; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return false;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    // E0 80 80 decodes to 0, below its minimum of 0x800, and F4 90 80 80 to 0x110000, past the
    // last code point.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return false;
    // Both outputs are written only after every check, so a failure leaves them as they were.
    codePoint = cp;
    p += extra + 1;
    return true;
}

std::string Win1251ToUtf8(std::string_view text) {
    std::string out;
    // Cyrillic letters take two bytes each; for the few characters that take three the string may
    // still grow.
    out.reserve(text.size() * 2);
    for (char c : text)
        AppendUtf8(out, Win1251ToCodePoint(static_cast<unsigned char>(c)));
    return out;
}

} // namespace zentik
