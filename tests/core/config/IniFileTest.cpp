// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/config/TMemIniFile.h"

namespace zentik {
namespace {

using TLines = std::vector<std::string>;

// Takes text through the whole chain of splitting, stripping and parsing. Tests that build
// TMemIniFile straight from lines skip the first two steps, so notes are not cut there.
TMemIniFile IniOf(std::string_view text) {
    return TMemIniFile(StripComments(SplitLines(text)));
}

// A break ends a line rather than separating two: "a\n" is one line, a lone CR LF is one empty
// line, and empty text has no lines at all.
TEST(SplitLines, BreaksOnCrLfAndCrLf) {
    // A CR directly followed by LF counts once, any other pairing twice. In the mixed row CR LF
    // ends "a", the next LF ends an empty line, CR ends "b", LF ends "c", the next CR ends another
    // empty line, and "d" is left without a break.
    struct {
        const char* Name;
        // A std::string, not a char pointer, so that the NUL row can give its length of 5; a
        // pointer would end the text at the NUL.
        std::string Text;
        TLines Lines;
    } cases[] = {
        {"LF only", "a\nb\nc", {"a", "b", "c"}},
        {"CR only", "a\rb\rc\r", {"a", "b", "c"}},
        {"CR LF is one break", "a\r\nb\r\n", {"a", "b"}},
        {"mixed", "a\r\n\nb\rc\n\rd", {"a", "", "b", "c", "", "d"}},
        {"LF CR is two breaks", "a\n\rb", {"a", "", "b"}},
        {"trailing break adds no line", "a\n", {"a"}},
        {"empty text", "", {}},
        {"only a break", "\r\n", {""}},
        {"NUL stays inside a line", std::string("a\0b\nc", 5), {std::string("a\0b", 3), "c"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitLines(c.Text), c.Lines) << c.Name;
}

TEST(StripComments, DropsBlankAndHashLinesAndCutsNotes) {
    // The blank test looks at the line as it came, not at what the cut leaves: " # x" becomes a
    // single blank and is kept. Blanks before a note also stay, as in "Port = 80 ", and are
    // trimmed later by TMemIniFile.
    struct {
        const char* Name;
        TLines In;
        TLines Out;
    } cases[] = {
        {"blank lines go", {"", "   ", "\t\r", "a"}, {"a"}},
        {"hash in the first column goes", {"#note", "a"}, {"a"}},
        {"indented hash is cut, not dropped", {" # x"}, {" "}},
        {"note after a value is cut", {"Port = 80 # http"}, {"Port = 80 "}},
        {"hash inside a value ends it", {"Key=a#b#c"}, {"Key=a"}},
        {"other lines untouched", {"  [Options]  ", "; semi"}, {"  [Options]  ", "; semi"}},
        {"control characters count as blank", {std::string("\0\x1f ", 3)}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StripComments(c.In), c.Out) << c.Name;
}

TEST(TMemIniFile, ReadsSectionsKeysAndNotes) {
    // Each odd line here has its row below: a key ahead of all sections, a key repeated in other
    // case, a header with blanks inside its brackets, a line without an equals sign, and a second
    // [Options]. The first section of a name counts, so Extra in the second one is not found.
    const TMemIniFile ini = IniOf("Orphan=1\n"
                                  "[ignored-before?]\n"
                                  "# whole-line note\n"
                                  "[options]\n"
                                  "  Server   =   10.0.0.1   # the cabinet host\n"
                                  "; Server=shadowed by nothing, a semicolon line\n"
                                  "Empty=\n"
                                  "Login=first\n"
                                  "LOGIN=second\n"
                                  "\t[ Traffic ]\t\n"
                                  "Internet\n"
                                  "Local = 0\n"
                                  "[Options]\n"
                                  "Server=later section ignored\n"
                                  "Extra=1\n");
    // Exists and Value are checked apart because a key with nothing after the equals sign does
    // exist: Empty reads as "" and not as the fallback.
    struct {
        const char* Section;
        const char* Key;
        bool Exists;
        std::string Value;
    } cases[] = {
        {"Options", "Server", true, "10.0.0.1"},  {"OPTIONS", "server", true, "10.0.0.1"},
        {"Options", "Empty", true, ""},           {"Options", "Login", true, "first"},
        {"Options", "Extra", false, "fallback"},  {"Options", "Orphan", false, "fallback"},
        {"Traffic", "Local", true, "0"},          {"Traffic", "Internet", false, "fallback"},
        {"Missing", "Server", false, "fallback"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ini.ValueExists(c.Section, c.Key), c.Exists) << c.Section << "/" << c.Key;
        EXPECT_EQ(ini.ReadString(c.Section, c.Key, "fallback"), c.Value) << c.Section << "/" << c.Key;
    }
    EXPECT_TRUE(ini.SectionExists("options"));
    EXPECT_TRUE(ini.SectionExists("traffic"));
    EXPECT_TRUE(ini.SectionExists("ignored-before?"));
    EXPECT_FALSE(ini.SectionExists("Missing"));
    // The orphan line at the top does not create a section without a name.
    EXPECT_FALSE(ini.SectionExists(""));
}

TEST(TMemIniFile, LinesBeforeTheFirstSectionAndWithoutSectionsAreIgnored) {
    // Built from raw lines with no header at all, so there is no section, not even a nameless one,
    // from which a value or an entry could be read.
    const TMemIniFile none(TLines{"Key=1", "bare", "=x"});
    EXPECT_FALSE(none.SectionExists(""));
    EXPECT_EQ(none.ReadString("", "Key", "fb"), "fb");
    EXPECT_EQ(none.ReadSectionEntries(""), TLines{});

    // A key above the header does not slip into the section that follows it.
    const TMemIniFile later(TLines{"Key=before", "[Main]", "Other=1"});
    EXPECT_FALSE(later.ValueExists("Main", "Key"));
    EXPECT_EQ(later.ReadSectionEntries("Main"), TLines{"Other=1"});
}

TEST(TMemIniFile, NameCaseFoldsOnlyAscii) {
    // Cyrillic capital and small A in Windows-1251 stay distinct; only ASCII letters fold.
    const std::string kBigA = "\xC0";
    // The two bytes differ by 0x20, exactly as ASCII capitals and small letters do, so a fold that
    // set this bit on every byte would wrongly merge them.
    const std::string kSmallA = "\xE0";
    // Both keys begin with a K in different case, which does fold, so the second byte is all that
    // keeps them apart.
    const TMemIniFile ini(TLines{"[" + kBigA + "bc]", "K" + kBigA + "=upper", "k" + kSmallA + "=lower"});
    EXPECT_TRUE(ini.SectionExists(kBigA + "BC"));
    EXPECT_FALSE(ini.SectionExists(kSmallA + "bc"));
    EXPECT_EQ(ini.ReadString(kBigA + "bc", "k" + kBigA, ""), "upper");
    EXPECT_EQ(ini.ReadString(kBigA + "bc", "K" + kSmallA, ""), "lower");
}

TEST(TMemIniFile, ReadIntegerTakesDecimalAndHex) {
    // Decimal text must fit in 32 signed bits, so 2147483648 is refused. Hex is taken as a 32-bit
    // pattern: 0x80000000 becomes the smallest integer and $FFFFFFFF becomes -1 by conversion, not
    // by fallback. Leading zeros do not count against the width, but $100000000 needs a 33rd bit
    // and is refused. A sign before hex, a unit or a fraction also gives the fallback.
    struct {
        const char* Value;
        std::int32_t Expected;
    } cases[] = {
        {"42", 42},
        {" 42 ", 42},
        {"-17", -17},
        {"+5", 5},
        {"2147483647", 2147483647},
        {"-2147483648", std::numeric_limits<std::int32_t>::min()},
        {"2147483648", -1},
        {"99999999999", -1},
        {"$FF", 255},
        {"$ff", 255},
        {"0x1D4C0", 120000},
        {"0X1d4c0", 120000},
        {"$7FFFFFFF", 2147483647},
        {"$FFFFFFFF", -1},
        {"0x80000000", std::numeric_limits<std::int32_t>::min()},
        {"0x00000000FF", 255},
        {"$100000000", -1},
        {"0x", -1},
        {"$", -1},
        {"$G1", -1},
        {"abc", -1},
        {"12 ms", -1},
        {"1.5", -1},
        {"", -1},
        {"-$FF", -1},
    };
    for (const auto& c : cases) {
        const TMemIniFile ini(TLines{"[Options]", std::string("Value=") + c.Value});
        EXPECT_EQ(ini.ReadInteger("Options", "Value", -1), c.Expected) << "'" << c.Value << "'";
    }
    const TMemIniFile ini(TLines{"[Options]"});
    // A fallback other than -1, to show that an absent key returns what the caller passed.
    EXPECT_EQ(ini.ReadInteger("Options", "Absent", 7), 7);
}

TEST(TMemIniFile, ReadBoolIsTrueOnlyForTheWordTrue) {
    // The fallback matters when the key is absent, and is then itself compared with the word:
    // "tRUE" gives true and "" gives false. A key that is present decides alone, so "Flag=1" is
    // false even with the fallback "True".
    struct {
        const char* Line;
        const char* Fallback;
        bool Expected;
    } cases[] = {
        {"Flag=TRUE", "False", true},   {"Flag=true", "False", true}, {"Flag= True ", "False", true},
        {"Flag=1", "True", false},      {"Flag=yes", "True", false},  {"Flag=", "True", false},
        {"Flag=truest", "True", false}, {"Other=true", "True", true}, {"Other=true", "False", false},
        {"Other=true", "tRUE", true},   {"Other=true", "", false},
    };
    for (const auto& c : cases) {
        const TMemIniFile ini(TLines{"[Options]", c.Line});
        EXPECT_EQ(ini.ReadBool("Options", "Flag", c.Fallback), c.Expected) << c.Line << " / " << c.Fallback;
    }
}

TEST(TMemIniFile, SectionEntriesKeepFileOrderAndFirstKey) {
    // Entries with a key are rebuilt as key=value without the blanks around the equals sign, and a
    // key repeated in other case is skipped. Bare lines have no key, so both Peering lines stay.
    // The later [trafficclasses] is not merged in, which is why Late is absent.
    const TMemIniFile ini = IniOf("[TrafficClasses]\n"
                                  "  Internet  \n"
                                  "Local = 10.0.0.0/8   # the provider's network\n"
                                  "Peering\n"
                                  "LOCAL=repeated key is skipped\n"
                                  "Peering\n"
                                  "; a note\n"
                                  "Night = 00:00 - 08:00\n"
                                  "[Other]\n"
                                  "Internet\n"
                                  "[trafficclasses]\n"
                                  "Late\n");
    EXPECT_EQ(ini.ReadSectionEntries("trafficClasses"),
              (TLines{"Internet", "Local=10.0.0.0/8", "Peering", "Peering", "Night=00:00 - 08:00"}));
    EXPECT_EQ(ini.ReadSectionEntries("Other"), TLines{"Internet"});
    EXPECT_EQ(ini.ReadSectionEntries("Missing"), TLines{});
}

TEST(TMemIniFile, CopesWithALargeBodyOfAnyBytes) {
    // 2 MB: NUL and control bytes, bytes that are not Windows-1251 text, stray brackets and very long lines.
    std::string body = "[Options]\r\nBefore=1\r\n";
    // A fixed seed gives the same bytes on every run, so a failure can be repeated. The unsigned
    // arithmetic wraps by definition, and the top byte of each step becomes the next byte of the
    // body.
    std::uint32_t seed = 12345;
    while (body.size() < 2 * 1024 * 1024) {
        seed = seed * 1664525u + 1013904223u;
        body += static_cast<char>(seed >> 24);
        // True for about one step in 1024, which scatters key lines with NULs in both name and
        // value through the noise.
        if ((seed & 0x3FF) == 0)
            body += std::string(1, '\0') + "Key=val" + std::string(1, '\0') + "ue\n";
    }
    // Ends the noise with one very long line, then repeats the section in other case. After must
    // stay unseen, while Tail has to be found behind all of it.
    body += std::string(200000, 'x') + "\n[options]\nAfter=2\n[Tail]\nLast = 3\n";

    const TMemIniFile ini(StripComments(SplitLines(body)));
    EXPECT_EQ(ini.ReadInteger("Options", "Before", 0), 1);
    EXPECT_EQ(ini.ReadInteger("Tail", "Last", 0), 3);
    EXPECT_FALSE(ini.ValueExists("Options", "After"));

    // As a single line the body starts with [Options] but runs on past the bracket, so it is not a
    // header.
    const TMemIniFile raw(TLines{body});
    EXPECT_FALSE(raw.SectionExists("Options"));

    // A NUL inside a line is an ordinary byte of the value; at the ends it is trimmed like a blank.
    const TMemIniFile nul(TLines{"[A]", std::string("\0Key=a\0b\0", 9)});
    EXPECT_EQ(nul.ReadString("A", "Key", ""), std::string("a\0b", 3));
}

} // namespace
} // namespace zentik
