// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

namespace zentik {

// The MD5 digest of the bytes as 32 upper-case hexadecimal digits.
std::string MD5Hex(std::string_view bytes);

} // namespace zentik
