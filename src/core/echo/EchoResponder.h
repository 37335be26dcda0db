// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zentik {

// The provider's UDP probes: which senders get an answer, and what the answer is.

// Datagrams longer than this are dropped unanswered.
inline constexpr std::size_t kEchoMaxDatagram = 8192;

// True when `sender` (dotted decimal) equals one entry of the allow list, whose entries are its runs of digits and
// dots; every other character separates entries, so an empty list allows nobody.
bool EchoSenderAllowed(std::string_view allowList, std::string_view sender);

// The reply to a probe's text (already trimmed): "pong" for "ping" in any letter case, the MD5 of the text joined
// with the login and password for a text holding "secure", nothing otherwise.
std::optional<std::string> EchoReply(std::string_view text, std::string_view login, std::string_view password);

} // namespace zentik
