// SPDX-License-Identifier: GPL-3.0-or-later
// The probe responder: the reply to any datagram text and the sender allow list.
//
// Input: the probe's text, then NUL, the login, NUL, the password (missing parts are empty); the same bytes are
// also read as an allow list.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "core/echo/EchoResponder.h"
#include "core/echo/md5hash.h"

namespace {

using namespace zentik;

std::string_view TakePart(std::string_view& rest) {
    const std::size_t nul = rest.find('\0');
    const std::string_view part = rest.substr(0, nul);
    rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
    return part;
}

bool IsPing(std::string_view text) {
    if (text.size() != 4)
        return false;
    for (std::size_t i = 0; i < 4; ++i)
        if ((text[i] | 0x20) != "ping"[i])
            return false;
    return true;
}

bool IsEntryChar(char c) {
    return (c >= '0' && c <= '9') || c == '.';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = zentik::fuzz::AsText(data, size);
    std::string_view rest = input;
    const std::string_view text = TakePart(rest);
    const std::string_view login = TakePart(rest);
    const std::string_view password = TakePart(rest);

    const std::optional<std::string> reply = EchoReply(text, login, password);
    if (IsPing(text)) {
        FUZZ_CHECK(reply == "pong", "a ping is answered with pong");
    } else if (text.find("secure") != std::string_view::npos) {
        FUZZ_CHECK(reply.has_value(), "a secure probe is answered");
        FUZZ_CHECK(reply->size() == 32 && reply->find_first_not_of("0123456789ABCDEF") == std::string::npos,
                   "the answer is an MD5 in hexadecimal");
        FUZZ_CHECK(*reply == MD5Hex(std::string(text) + std::string(login) + std::string(password)),
                   "the answer is the digest of the text, the login and the password");
        FUZZ_CHECK(EchoReply(text, login, std::string(password) + "x") != reply, "the password changes the answer");
    } else {
        FUZZ_CHECK(!reply.has_value(), "anything else goes unanswered");
    }

    // The allow list: each run of digits and dots is an entry; nothing else is ever allowed.
    const std::string_view list = input.substr(0, 512);
    const std::size_t start = list.find_first_of("0123456789.");
    if (start != std::string_view::npos) {
        std::size_t end = start;
        while (end < list.size() && IsEntryChar(list[end]))
            ++end;
        const std::string_view entry = list.substr(start, end - start);
        FUZZ_CHECK(EchoSenderAllowed(list, entry), "an entry of the list is allowed");
        FUZZ_CHECK(!EchoSenderAllowed(list, std::string(entry) + "0" + std::string(entry)) ||
                       list.find(std::string(entry) + "0" + std::string(entry)) != std::string_view::npos,
                   "a longer address is not allowed by a shorter entry");
    }
    FUZZ_CHECK(!EchoSenderAllowed(list, ""), "an empty sender is never allowed");
    FUZZ_CHECK(!EchoSenderAllowed(list, "1.2.3.4 "), "a sender with a blank is never allowed");
    return 0;
}
