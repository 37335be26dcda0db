// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

namespace zentik {

// A feed's markup as the news page may hold it: no active content. Scripts go with what they hold; frames, objects,
// embeds, applets and the base, meta and link elements go; event attributes (on...) go, and so does every attribute
// whose value is a javascript:, vbscript: or data: address, however it is written (letter case, blanks, character
// references). Everything else, and a text that holds nothing active, comes back byte for byte. A "<" that opens no
// tag becomes "&lt;".
std::string SafeMarkup(std::string_view html);

// Whether an attribute's value names an address that runs something when followed: javascript:, vbscript: or data:.
bool IsActiveAddress(std::string_view value);

} // namespace zentik
