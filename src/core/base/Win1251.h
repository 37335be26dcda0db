// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

namespace zentik {

// Windows-1251 text is the program's own string form; UTF-8 is what pages, files and the desktop speak.

// Decodes UTF-8 into Windows-1251 bytes. A character with no Windows-1251 form becomes "?". Text that is not
// well-formed UTF-8 (bad lead or continuation bytes, overlong forms, surrogates, a cut sequence) gives an empty
// text and, when `ok` is given, false there. A leading byte-order mark is dropped.
std::string Utf8ToWin1251(std::string_view utf8, bool* ok = nullptr);

// Encodes Windows-1251 bytes as UTF-8. Every byte has a form, so nothing is lost.
std::string Win1251ToUtf8(std::string_view text);

// The Unicode code point of one Windows-1251 byte.
char32_t Win1251ToCodePoint(unsigned char byte);

// The Windows-1251 byte of a code point, or '?' when it has none.
char CodePointToWin1251(char32_t codePoint);

// Decodes the UTF-8 character at `p` (before `end`) into `codePoint` and moves `p` past it; false, with `p` left
// where it was, for a byte that starts no well-formed character (bad lead or continuation bytes, an overlong form,
// a surrogate, a cut sequence).
bool NextUtf8CodePoint(const unsigned char*& p, const unsigned char* end, char32_t& codePoint);

} // namespace zentik
