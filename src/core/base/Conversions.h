// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/TFormatSettings.h"

namespace zentik {

// A 32-bit decimal integer: leading white space and a sign allowed, nothing after the digits.
[[nodiscard]] bool TryStrToInt(std::string_view text, std::int32_t& value);
// The same for a 64-bit integer.
[[nodiscard]] bool TryStrToInt64(std::string_view text, std::int64_t& value);
// As TryStrToInt; throws EConvertError "'text' is not a valid integer value".
std::int32_t StrToInt(std::string_view text);

// A double written with the locale's decimal separator: white space around it, a sign, an exponent allowed.
[[nodiscard]] bool TryStrToFloat(std::string_view text, double& value, const TFormatSettings& fs);
// As TryStrToFloat; throws EConvertError "'text' is not a valid floating point value".
double StrToFloat(std::string_view text, const TFormatSettings& fs);

// A number with a fixed count of decimals and the locale's decimal separator, no thousands separators ("0.000").
std::string FormatFloatFixed(double value, int decimals, const TFormatSettings& fs);

} // namespace zentik
