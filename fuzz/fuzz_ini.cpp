// SPDX-License-Identifier: GPL-3.0-or-later
// The settings files' reader: line splitting, note stripping and the in-memory INI file on any text.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "FuzzSupport.h"
#include "core/base/StringUtils.h"
#include "core/config/TMemIniFile.h"

namespace {

using namespace zentik;

// Only the ASCII letters a to z change, whatever the locale; bytes of 128 and above stay as they
// are. CheckIni uses the result both to spot repeated sections and to ask for names in another
// letter case.
std::string Upper(std::string_view text) {
    std::string upper(text);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

// The text with every line break written as one LF and a break at the very end left off.
std::string OneBreakForm(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A CR counts as a break by itself, and an LF right after it is swallowed as part of the
        // same break: "a\r\n\rb" becomes "a\n\nb".
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            out += text[i];
        }
    }
    // Only one break goes, so "a\n\n" becomes "a\n", which is what the lines "a" and "" give when
    // joined.
    if (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

void CheckSplit(std::string_view text, const std::vector<std::string>& lines) {
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The joined text cannot show this: one line "a\nb" would join to the same text as the two
        // lines "a" and "b".
        FUZZ_CHECK(lines[i].find_first_of("\r\n") == std::string::npos, "a line holds no break");
        if (i)
            joined += '\n';
        joined += lines[i];
    }
    FUZZ_CHECK(joined == OneBreakForm(text), "the lines joined give the text back");
}

// As the settings files' notes are documented: blank lines and lines that start with "#" go, others are cut at "#".
void CheckStripped(const std::vector<std::string>& lines, const std::vector<std::string>& kept) {
    std::vector<std::string> expected;
    for (const std::string& line : lines) {
        // Only a "#" in the very first column drops the line. With a blank before it, as in " #
        // x", the line is kept and cut to " ".
        if (IsBlank(line) || line.front() == '#')
            continue;
        // Without a "#" find gives npos and the whole line stays. Blanks before the note stay too:
        // "a=1 # x" is expected as "a=1 ".
        expected.push_back(line.substr(0, line.find('#')));
    }
    FUZZ_CHECK(kept == expected, "notes are stripped as documented");
}

void CheckIni(const std::vector<std::string>& lines) {
    const TMemIniFile ini(lines);
    std::unordered_set<std::string> checked;
    for (const std::string& raw : lines) {
        const std::string_view line = TrimView(raw);
        // The length test comes first, so front() and back() never see an empty line and size() -
        // 2 below cannot wrap. "[]" passes and names a section with an empty name.
        if (line.size() < 2 || line.front() != '[' || line.back() != ']')
            continue;
        const std::string section(TrimView(line.substr(1, line.size() - 2)));
        if (!checked.insert(Upper(section)).second)
            continue; // a repeated section adds nothing
        FUZZ_CHECK(ini.SectionExists(section), "every section header names a section");
        FUZZ_CHECK(ini.SectionExists(Upper(section)), "section names match in any letter case");

        // Each entry with "=" reads back as its value; the first occurrence of a key is the one kept.
        for (const std::string& entry : ini.ReadSectionEntries(section)) {
            // The first "=" splits the entry, so "a=b=c" is the key "a" with the value "b=c".
            const std::size_t eq = entry.find('=');
            if (eq == std::string::npos) {
                FUZZ_CHECK(entry == TrimView(entry), "a plain entry is trimmed");
                continue;
            }
            const std::string key = entry.substr(0, eq);
            const std::string value = entry.substr(eq + 1);
            FUZZ_CHECK(ini.ValueExists(section, key), "an entry's key exists");
            // The fallback literal is in two pieces because "f" is a hexadecimal digit and would
            // otherwise be read as part of the \x01 escape.
            FUZZ_CHECK(ini.ReadString(section, key,
                                      "\x01"
                                      "fallback") == value,
                       "an entry reads back as its value");
            FUZZ_CHECK(ini.ReadString(Upper(section), Upper(key),
                                      "\x01"
                                      "fallback") == value,
                       "keys match in any letter case");
            // Two different fallbacks tell a parsed number from a missed one: a stored 7 gives 7
            // and 7, while text that is no number gives 7 and -7. Any other pair fails.
            const std::int32_t a = ini.ReadInteger(section, key, 7);
            const std::int32_t b = ini.ReadInteger(section, key, -7);
            FUZZ_CHECK(a == b || (a == 7 && b == -7), "a number reads the same whatever the fallback");
            FUZZ_CHECK(ini.ReadBool(section, key, "true") == ini.ReadBool(section, key, "false"),
                       "a present value ignores the fallback");
        }
        FUZZ_CHECK(ini.ReadString(section, "\x02missing key", "fb") == "fb", "an absent key reads the fallback");
        FUZZ_CHECK(ini.ReadInteger(section, "\x02missing key", 42) == 42, "an absent key reads the fallback");
    }
    FUZZ_CHECK(ini.ReadSectionEntries("\x02missing section").empty(), "an absent section has no entries");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = zentik::fuzz::AsText(data, size);
    const std::vector<std::string> lines = SplitLines(text);
    CheckSplit(text, lines);
    const std::vector<std::string> kept = StripComments(lines);
    CheckStripped(lines, kept);
    CheckIni(kept);
    // The unstripped lines go through the same checks, so the reader also meets notes: "[a] # x"
    // is a section header only after stripping.
    CheckIni(lines);
    return 0;
}
