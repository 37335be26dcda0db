// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zentik::cli {

// How bad a finding is:
// - Error: zentik does something other than what is written: a number it cannot read (the default is used), a
//   yes/no written as "yes", "1" or "on" (it reads as false), an address that is not http or https, text that is not
//   Windows-1251, a file without "[Options]" written exactly so (passed over for the next name), no cabinet address,
//   an echo port that cannot exist, a byte-order mark that hides the first section.
// - Warning: the file works, but part of it is ignored or read in a way easy to miss: unknown or misspelt sections
//   and keys, repeated ones (the first counts), lines that are neither a key nor an entry, a "#" or ";" inside a
//   value, quotes, empty values, an echo port below 1024, a port key that differs from its address, a cabinet over
//   plain http, milliseconds that look like seconds, an unknown log level, an AllowIP with masks or names.
enum class TFindingSeverity { Warning, Error };

struct TConfigFinding {
    int Line = 0; // from 1; 0 for the file as a whole
    TFindingSeverity Severity = TFindingSeverity::Warning;
    std::string Section; // as the key table spells it, or as written when unknown; may be empty
    std::string Key;     // likewise
    std::string Message; // Windows-1251: it quotes the file's own text
};

// What zentik will not read as the author of the configuration text meant, by line: the text is read by the same
// line splitting, comment stripping and INI reading as the tray program's, and every key by the shared key table.
std::vector<TConfigFinding> CheckRemoteConfigText(std::string_view text);

// Levenshtein distance of two names, ASCII letters folded; for "did you mean".
std::size_t NameDistance(std::string_view a, std::string_view b);

} // namespace zentik::cli
