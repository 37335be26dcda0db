// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "core/base/Win1251.h"

namespace zentik {
namespace {

TEST(Win1251, EveryByteSurvivesTheRoundTrip) {
    std::string all;
    for (int b = 1; b < 256; ++b)
        all += static_cast<char>(b);
    bool ok = false;
    EXPECT_EQ(Utf8ToWin1251(Win1251ToUtf8(all), &ok), all);
    EXPECT_TRUE(ok);
}

TEST(Win1251, CyrillicAndPunctuationMapBothWays) {
    // "Привет, Ёж № 5 — «тест»" in UTF-8 and in Windows-1251.
    const std::string utf8 = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\x81\xD0\xB6 \xE2\x84\x96 5 "
                             "\xE2\x80\x94 \xC2\xAB\xD1\x82\xD0\xB5\xD1\x81\xD1\x82\xC2\xBB";
    const std::string cp1251 = "\xCF\xF0\xE8\xE2\xE5\xF2, \xA8\xE6 \xB9 5 \x97 \xAB\xF2\xE5\xF1\xF2\xBB";
    EXPECT_EQ(Utf8ToWin1251(utf8), cp1251);
    EXPECT_EQ(Win1251ToUtf8(cp1251), utf8);
}

TEST(Win1251, CharactersWithoutAFormBecomeQuestionMarks) {
    // The rouble sign, a Chinese character and an emoji.
    EXPECT_EQ(Utf8ToWin1251("1 \xE2\x82\xBD \xE4\xB8\xAD \xF0\x9F\x98\x80!"), "1 ? ? ?!");
}

TEST(Win1251, MalformedUtf8DecodesToNothing) {
    const char* bad[] = {
        "abc\xFF",          // a byte that never starts a character
        "abc\xD0",          // a sequence cut at the end
        "\xD0\x41",         // a lead byte followed by a plain letter
        "\xC0\xAF",         // overlong "/"
        "\xE0\x80\xAF",     // overlong, three bytes
        "\xED\xA0\x80",     // a surrogate
        "\xF4\x90\x80\x80", // beyond U+10FFFF
        "\x80",             // a continuation byte alone
    };
    for (const char* text : bad) {
        bool ok = true;
        EXPECT_EQ(Utf8ToWin1251(text, &ok), "") << text;
        EXPECT_FALSE(ok);
    }
}

TEST(Win1251, LeadingByteOrderMarkIsDropped) {
    EXPECT_EQ(Utf8ToWin1251("\xEF\xBB\xBFM_CONNECT_OK"), "M_CONNECT_OK");
}

} // namespace
} // namespace zentik
