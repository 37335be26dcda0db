// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/base/StringUtils.h"

namespace zentik {

// Trims text and replaces parts of it; TrimView copies nothing, so its result is valid only as
// long as the caller's buffer.
std::string_view TrimView(std::string_view text) {
    while (!text.empty() && IsWhite(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsWhite(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    // The search resumes after each hit in the source, so a `to` that contains `from` cannot loop;
    // an empty `from` leaves the text unchanged.
    while (!from.empty()) {
        std::size_t hit = text.find(from, pos);
        if (hit == std::string_view::npos)
            break;
        out.append(text, pos, hit - pos);
        out.append(to);
        pos = hit + from.size();
    }
    out.append(text, pos);
    return out;
}

} // namespace zentik
