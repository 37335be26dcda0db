// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/echo/EchoResponder.h"

#include <cctype>

#include "core/echo/md5hash.h"

namespace zentik {

// Decides whether a sender's address is on the allow list and works out the reply to a probe's
// text. The two functions share no state and do no network work, so the caller must check the
// sender before asking for a reply.
bool EchoSenderAllowed(std::string_view allowList, std::string_view sender) {
    std::size_t pos = 0;
    while (pos < allowList.size()) {
        auto isEntryChar = [](char c) { return (c >= '0' && c <= '9') || c == '.'; };
        while (pos < allowList.size() && !isEntryChar(allowList[pos]))
            ++pos;
        const std::size_t start = pos;
        while (pos < allowList.size() && isEntryChar(allowList[pos]))
            ++pos;
        if (pos > start && allowList.substr(start, pos - start) == sender)
            return true;
    }
    return false;
}

std::optional<std::string> EchoReply(std::string_view text, std::string_view login, std::string_view password) {
    if (text.size() == 4) {
        bool ping = true;
        for (std::size_t i = 0; i < 4; ++i)
            ping = ping && std::tolower(static_cast<unsigned char>(text[i])) == "ping"[i];
        if (ping)
            return std::string("pong");
    }
    // Unlike "ping", this match is case-sensitive and may fall anywhere in the text.
    if (text.find("secure") != std::string_view::npos)
        return MD5Hex(std::string(text) + std::string(login) + std::string(password));
    return std::nullopt;
}

} // namespace zentik
