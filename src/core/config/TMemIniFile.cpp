// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/config/TMemIniFile.h"

#include "core/base/Conversions.h"
#include "core/base/StringUtils.h"

namespace zentik {

namespace {

// Only ASCII letters fold: the files are Windows-1251 and the lead bytes of other encodings must stay distinct.
char FoldAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Both maps are keyed by this folded form, so storing and looking up must go through it alike:
// "Options" and "OPTIONS" both become "options".
std::string FoldName(std::string_view name) {
    std::string folded(name);
    for (char& c : folded)
        c = FoldAscii(c);
    return folded;
}

// The lengths must match first, so "true1" and "" are false while "TRUE" passes. The constant is
// already lower case and needs no folding.
bool EqualsTrue(std::string_view text) {
    constexpr std::string_view kTrue = "true";
    if (text.size() != kTrue.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (FoldAscii(text[i]) != kTrue[i])
            return false;
    }
    return true;
}

// Gives -1 for any other character, which the caller can tell from the digit 0.
int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Hex digits only, at least one, at most FFFFFFFF; larger values wrap into int32 as the settings were written by
// programs that stored unsigned words.
bool TryHexToInt(std::string_view digits, std::int32_t& value) {
    if (digits.empty())
        return false;
    std::uint64_t magnitude = 0;
    for (char c : digits) {
        int digit = HexDigit(c);
        if (digit < 0)
            return false;
        // The limit is tested after each digit, so the product stays far below 64 bits however
        // long the text is, and leading zeros do no harm.
        magnitude = magnitude * 16 + static_cast<std::uint64_t>(digit);
        if (magnitude > 0xFFFFFFFFULL)
            return false;
    }
    // Going through the unsigned word keeps the bits: "FFFFFFFF" becomes -1 and "7FFFFFFF" stays
    // 2147483647.
    value = static_cast<std::int32_t>(static_cast<std::uint32_t>(magnitude));
    return true;
}

// The prefix settles the base: "$1F" gives 31, while "0x" with no digits or "$1G" fails without a
// second try as decimal.
bool TryIniInt(std::string_view text, std::int32_t& value) {
    if (!text.empty() && text.front() == '$')
        return TryHexToInt(text.substr(1), value);
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        return TryHexToInt(text.substr(2), value);
    return TryStrToInt(text, value);
}

} // namespace

// Empty lines in the middle are kept: "a\r\n\nb" gives "a", "" and "b", because the CR LF is taken
// as one break and the next LF closes an empty line.
std::vector<std::string> SplitLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c != '\r' && c != '\n') {
            ++i;
            continue;
        }
        lines.emplace_back(text.substr(start, i - start));
        ++i;
        if (c == '\r' && i < text.size() && text[i] == '\n')
            ++i;
        start = i;
    }
    // Picks up a last line that has no break after it; after a final break start equals the size
    // and nothing is added.
    if (start < text.size())
        lines.emplace_back(text.substr(start));
    return lines;
}

std::vector<std::string> StripComments(const std::vector<std::string>& lines) {
    std::vector<std::string> kept;
    kept.reserve(lines.size());
    for (const std::string& line : lines) {
        // Blank lines must go first, as front() below needs at least one character.
        if (IsBlank(line))
            continue;
        if (line.front() == '#')
            continue;
        // The cut takes no notice of where the "#" stands, so one inside a value ends it too:
        // "Color=#fff" becomes "Color=".
        std::size_t hash = line.find('#');
        kept.push_back(hash == std::string::npos ? line : line.substr(0, hash));
    }
    return kept;
}

TMemIniFile::TMemIniFile(const std::vector<std::string>& lines) {
    // Lines before the first section and inside a repeated section have nowhere to go.
    TSection* current = nullptr;
    for (const std::string& raw : lines) {
        std::string_view line = TrimView(raw);
        if (line.empty() || line.front() == ';')
            continue;
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            std::string name = FoldName(TrimView(line.substr(1, line.size() - 2)));
            // The index stored is the place the new section is about to take, so the emplace_back
            // below must follow directly whenever a name was added.
            auto [it, added] = FSectionIndex.try_emplace(std::move(name), FSections.size());
            if (added) {
                FSections.emplace_back();
                // Taken after emplace_back, which may move the sections already held; the index
                // map is not affected by such a move.
                current = &FSections.back();
            } else {
                current = nullptr;
            }
            continue;
        }
        if (current == nullptr)
            continue;
        // The first "=" divides the line, so "a=b=c" has the key "a" and the value "b=c".
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
            current->FEntries.emplace_back(line);
            continue;
        }
        std::string_view key = TrimView(line.substr(0, eq));
        std::string_view value = TrimView(line.substr(eq + 1));
        // An entry is listed when its key is new, which keeps the map and the list in agreement on
        // the first occurrence. The map has the folded name and the list the written one: " Web =
        // 5" is stored under "web" and listed as "Web=5". Lines without "=" are listed even when
        // repeated.
        if (current->FValues.try_emplace(FoldName(key), value).second) {
            std::string entry;
            entry.reserve(key.size() + 1 + value.size());
            entry.append(key).append(1, '=').append(value);
            current->FEntries.push_back(std::move(entry));
        }
    }
}

const TMemIniFile::TSection* TMemIniFile::FindSection(std::string_view section) const {
    auto it = FSectionIndex.find(FoldName(section));
    // No method changes the sections after construction, so the pointer holds as long as the
    // object is neither assigned to nor destroyed.
    return it == FSectionIndex.end() ? nullptr : &FSections[it->second];
}

const std::string* TMemIniFile::FindValue(std::string_view section, std::string_view key) const {
    const TSection* found = FindSection(section);
    if (found == nullptr)
        return nullptr;
    auto it = found->FValues.find(FoldName(key));
    return it == found->FValues.end() ? nullptr : &it->second;
}

bool TMemIniFile::SectionExists(std::string_view section) const {
    return FindSection(section) != nullptr;
}

bool TMemIniFile::ValueExists(std::string_view section, std::string_view key) const {
    return FindValue(section, key) != nullptr;
}

std::string TMemIniFile::ReadString(std::string_view section, std::string_view key, std::string_view fallback) const {
    const std::string* value = FindValue(section, key);
    return value != nullptr ? *value : std::string(fallback);
}

std::int32_t TMemIniFile::ReadInteger(std::string_view section, std::string_view key, std::int32_t fallback) const {
    const std::string* value = FindValue(section, key);
    std::int32_t result = 0;
    // Text that is not a number counts as an absent key, and the caller gets no sign of which it
    // was.
    if (value == nullptr || !TryIniInt(*value, result))
        return fallback;
    return result;
}

bool TMemIniFile::ReadBool(std::string_view section, std::string_view key, std::string_view fallbackText) const {
    const std::string* value = FindValue(section, key);
    // The fallback serves an absent key alone: a key with an empty value, "1" or "yes" reads as
    // false even when the fallback is "True".
    return EqualsTrue(value != nullptr ? std::string_view(*value) : fallbackText);
}

std::vector<std::string> TMemIniFile::ReadSectionEntries(std::string_view section) const {
    const TSection* found = FindSection(section);
    // An absent section and an empty one both give an empty list; SectionExists tells them apart.
    return found != nullptr ? found->FEntries : std::vector<std::string>{};
}

} // namespace zentik
