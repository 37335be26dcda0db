// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/selfupdate/UpdaterCommandLine.h"

#include <cctype>

#include "core/base/Conversions.h"

namespace zentik {

namespace {

// Characters 2 on of `key` read `word`, in any case; the first character and those after the word are not looked at.
bool KeyIs(const std::string& key, std::string_view word) {
    // Keeps key[i + 1] in range: a word of 4 letters needs a key of at least 5 characters.
    if (key.size() < word.size() + 1)
        return false;
    // Only the key is lowered, so `word` must be given in lower case.
    for (std::size_t i = 0; i < word.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(key[i + 1])) != word[i])
            return false;
    return true;
}

} // namespace

std::vector<std::string> SplitCommandLine(std::string_view text) {
    std::vector<std::string> arguments;
    std::size_t i = 0;
    while (i < text.size()) {
        // The cast keeps bytes above 127, as in UTF-8 names, from turning negative and counting as
        // blanks.
        while (i < text.size() && static_cast<unsigned char>(text[i]) <= ' ')
            ++i;
        if (i >= text.size())
            break;
        std::string argument;
        bool quoted = false;
        // Quotes may open and close inside an argument: a"b c"d becomes ab cd. A lone "" gives an
        // empty argument, and an unclosed quote runs to the end of the text.
        for (; i < text.size() && (quoted || static_cast<unsigned char>(text[i]) > ' '); ++i) {
            if (text[i] == '"')
                quoted = !quoted;
            else
                argument += text[i];
        }
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

TUpdaterArguments ParseUpdaterArguments(const std::vector<std::string>& arguments) {
    TUpdaterArguments result;
    // Adding to k instead of subtracting from the size keeps an empty list from wrapping round to
    // a huge bound.
    for (std::size_t k = 1; k + 1 < arguments.size(); k += 2) {
        const std::string& key = arguments[k];
        const std::string& value = arguments[k + 1];
        if (KeyIs(key, "version")) {
            result.Version = value;
        } else if (KeyIs(key, "wait")) {
            std::int32_t number = 0;
            // "abc" and "-5" both give 0, and a later wait pair replaces an earlier one, even with
            // 0.
            result.WaitHandle = TryStrToInt(value, number) && number >= 0 ? static_cast<std::uint32_t>(number) : 0;
        } else if (KeyIs(key, "exec")) {
            result.ExecFile = value;
        } else {
            result.Sources.push_back(key);
            result.Dests.push_back(value);
        }
    }
    return result;
}

std::string BuildUpdaterCommandLine(const std::vector<std::string>& sources, const std::vector<std::string>& dests,
                                    std::int64_t waitNumber, const std::string& version) {
    // Begins with a blank and holds no program name; the caller puts that in front, since the
    // parser skips argument 0.
    std::string line;
    for (std::size_t i = 0; i < sources.size() && i < dests.size(); ++i)
        line += " \"" + sources[i] + "\" \"" + dests[i] + "\"";
    // With no destination the quoted empty text still fills the value's place, so the pairs after
    // it stay aligned when parsed.
    const std::string exec = dests.empty() ? std::string("\"\"") : "\"" + dests.front() + "\"";
    line += " /exec " + exec;
    if (!version.empty())
        line += " /version \"" + version + "\"";
    line += " /wait " + std::to_string(waitNumber);
    return line;
}

} // namespace zentik
