// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/base/Conversions.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

#include "core/base/EConvertError.h"
#include "core/base/StringUtils.h"

namespace zentik {

namespace {

// A decimal integer within [-limit - 1, limit]: leading white space and a sign allowed, nothing after the digits.
bool TryStrToSigned(std::string_view text, std::uint64_t limit, bool& negative, std::uint64_t& magnitude) {
    while (!text.empty() && IsWhite(text.front()))
        text.remove_prefix(1);
    negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return false;
    // The negative side reaches one further: 2147483648 is allowed in "-2147483648", but only
    // 2147483647 without the minus.
    const std::uint64_t most = negative ? limit + 1 : limit;
    magnitude = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so that magnitude never wraps: with most 2147483647 and
        // magnitude 214748364, a digit 7 gives (most - 7) / 10 = 214748364 and passes, while a
        // digit 8 gives 214748363 and is refused.
        if (magnitude > (most - digit) / 10)
            return false;
        magnitude = magnitude * 10 + digit;
    }
    return true;
}

} // namespace

// `value` is written only on success, so a caller's default survives text that does not read.
bool TryStrToInt(std::string_view text, std::int32_t& value) {
    bool negative = false;
    std::uint64_t magnitude = 0;
    if (!TryStrToSigned(text, 2147483647ULL, negative, magnitude))
        return false;
    // Negated in 64 bits, because the magnitude 2147483648 does not fit a positive int32.
    value = negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude))
                     : static_cast<std::int32_t>(magnitude);
    return true;
}

bool TryStrToInt64(std::string_view text, std::int64_t& value) {
    bool negative = false;
    std::uint64_t magnitude = 0;
    if (!TryStrToSigned(text, 9223372036854775807ULL, negative, magnitude))
        return false;
    // Unsigned subtraction wraps without overflow: 0 - 9223372036854775808 keeps its bit pattern,
    // which as an int64 is the lowest value.
    value = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    return true;
}

std::int32_t StrToInt(std::string_view text) {
    std::int32_t value = 0;
    if (!TryStrToInt(text, value))
        throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
    return value;
}

bool TryStrToFloat(std::string_view text, double& value, const TFormatSettings& fs) {
    text = TrimView(text);
    // Rewrite into the one form from_chars reads, checking the shape on the way.
    std::string plain;
    std::size_t i = 0;
    // from_chars refuses a leading plus, so it is dropped here, while a minus is kept.
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        plain += text[i++] == '-' ? "-" : "";
    int mantissaDigits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++mantissaDigits)
        plain += text[i];
    if (i < text.size() && text[i] == fs.DecimalSeparator) {
        plain += '.';
        for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++mantissaDigits)
            plain += text[i];
    }
    // At least one digit on either side of the separator is required: ",5" and "5," pass, ","
    // alone does not. Words such as "inf" and "nan", which from_chars would take, also end here.
    if (mantissaDigits == 0)
        return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        plain += 'e';
        ++i;
        if (i < text.size() && (text[i] == '-' || text[i] == '+'))
            plain += text[i++];
        int exponentDigits = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++exponentDigits)
            plain += text[i];
        if (exponentDigits == 0)
            return false;
    }
    // With a comma as the separator, "1.5" stops at the dot and is refused here.
    if (i != text.size())
        return false;
    double result = 0;
    auto [end, ec] = std::from_chars(plain.data(), plain.data() + plain.size(), result);
    // A well-formed text may still exceed a double, as 1e999 does; `value` then stays as it was.
    if (ec != std::errc() || end != plain.data() + plain.size() || !std::isfinite(result))
        return false;
    value = result;
    return true;
}

double StrToFloat(std::string_view text, const TFormatSettings& fs) {
    double value = 0;
    if (!TryStrToFloat(text, value, fs))
        throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
    return value;
}

std::string FormatFloatFixed(double value, int decimals, const TFormatSettings& fs) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals < 0 ? 0 : decimals > 15 ? 15 : decimals, value);
    std::string text = buffer;
    if (std::size_t dot = text.find('.'); dot != std::string::npos)
        text[dot] = fs.DecimalSeparator;
    // -0.0004 with three decimals prints as "-0,000" and loses its minus, whereas "-0,001" has a
    // digit other than zero and keeps it.
    if (text.rfind("-0", 0) == 0 && text.find_first_not_of("-0.,") == std::string::npos)
        text.erase(0, 1); // no "-0,000"
    return text;
}

} // namespace zentik
