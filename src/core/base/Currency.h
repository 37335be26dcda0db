// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/TFormatSettings.h"

namespace zentik {

// Money: a signed 64-bit count of ten-thousandths.
struct Currency {
    static constexpr std::int64_t kScale = 10000;
    std::int64_t Value = 0;

    static constexpr Currency FromRaw(std::int64_t raw) { return Currency{raw}; }
    static constexpr Currency FromUnits(std::int64_t units) { return Currency{units * kScale}; }
    double ToDouble() const { return static_cast<double>(Value) / kScale; }

    friend constexpr auto operator<=>(Currency, Currency) = default;
    friend constexpr Currency operator+(Currency a, Currency b) { return Currency{a.Value + b.Value}; }
    friend constexpr Currency operator-(Currency a, Currency b) { return Currency{a.Value - b.Value}; }
    constexpr Currency operator-() const { return Currency{-Value}; }
};

// Reads a decimal number written with the locale's decimal separator: white space around it, an optional sign,
// no thousands separators, no exponent; rounded to the nearest ten-thousandth (ties to even).
[[nodiscard]] bool TryStrToCurr(std::string_view text, Currency& value, const TFormatSettings& fs);
// As TryStrToCurr; throws EConvertError "'text' is not a valid floating point value".
Currency StrToCurr(std::string_view text, const TFormatSettings& fs);

// The shortest plain form: "12,5", "-3", "0,0001" (locale's decimal separator, no thousands separators).
std::string CurrToStr(Currency value, const TFormatSettings& fs);
// "12.5" whatever the locale: for machine-readable output.
std::string CurrToInvariantStr(Currency value);
// Fixed decimals with thousands separators and no symbol: "1 234,50". Rounded half away from zero.
std::string FormatMoneyNumber(Currency value, const TFormatSettings& fs, int decimals);
// The locale's money form with symbol, placement and negative form: "1 234,50 р.", "($12.50)".
// `decimals` < 0 takes the locale's CurrencyDecimals.
std::string FormatCurrency(Currency value, const TFormatSettings& fs, int decimals = -1);

} // namespace zentik
