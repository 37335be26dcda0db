// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zentik {

// Lines separated by CR, LF or CR LF (CR LF is one break). A break at the very end does not start an empty last
// line, so "a\n" is one line and "" is none.
std::vector<std::string> SplitLines(std::string_view text);

// The settings files carry "#" notes after values and on lines of their own; these go before the lines reach
// TMemIniFile. Lines blank after trimming and lines whose first character is "#" are dropped; any other line is
// cut at its first "#" and kept otherwise untouched (" # x" becomes " ").
std::vector<std::string> StripComments(const std::vector<std::string>& lines);

// A read-only INI file held in memory. Names of sections and keys match ignoring ASCII letter case (bytes from 128
// up compare exactly); the first occurrence of a section or of a key within a section wins.
class TMemIniFile {
public:
    explicit TMemIniFile(const std::vector<std::string>& lines);

    bool SectionExists(std::string_view section) const;
    bool ValueExists(std::string_view section, std::string_view key) const;
    // The value as written (trimmed); "" for a key with nothing after "=", the fallback for an absent key.
    std::string ReadString(std::string_view section, std::string_view key, std::string_view fallback) const;
    // Decimal with an optional sign, or hexadecimal after "$", "0x" or "0X" (up to FFFFFFFF, wrapping to negative);
    // the fallback for an absent key and for any other text.
    std::int32_t ReadInteger(std::string_view section, std::string_view key, std::int32_t fallback) const;
    // True only for "true" in any letter case; an absent key reads fallbackText the same way.
    bool ReadBool(std::string_view section, std::string_view key, std::string_view fallbackText) const;
    // The entries of a section in file order: a key line as "name=value" (both trimmed), a line without "=" whole.
    std::vector<std::string> ReadSectionEntries(std::string_view section) const;

private:
    struct TSection {
        std::unordered_map<std::string, std::string> FValues; // by folded key name
        std::vector<std::string> FEntries;
    };

    const TSection* FindSection(std::string_view section) const;
    const std::string* FindValue(std::string_view section, std::string_view key) const;

    std::vector<TSection> FSections;
    std::unordered_map<std::string, std::size_t> FSectionIndex; // folded section name -> index into FSections
};

} // namespace zentik
