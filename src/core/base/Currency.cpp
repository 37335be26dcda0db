// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/base/Currency.h"

#include <limits>

#include "core/base/EConvertError.h"
#include "core/base/StringUtils.h"

namespace zentik {

namespace {
// Wide enough to read any digits a page may hold before the range check.
__extension__ using TInt128 = __int128;
__extension__ using TUInt128 = unsigned __int128;
} // namespace

// Builds the count of ten-thousandths digit by digit in integers, so that no binary fraction can
// disturb a decimal amount. `value` is left alone on failure.
bool TryStrToCurr(std::string_view text, Currency& value, const TFormatSettings& fs) {
    text = TrimView(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Whole units and the first four decimals build the value; later decimals only decide the rounding.
    constexpr TInt128 kLimit = static_cast<TInt128>(std::numeric_limits<std::int64_t>::max()) + 1;
    TInt128 raw = 0;
    int digits = 0;
    int decimals = 0;
    bool separator = false;
    int fifth = -1;
    bool beyondFifth = false;
    for (char c : text) {
        if (c == fs.DecimalSeparator && !separator) {
            separator = true;
            continue;
        }
        if (c < '0' || c > '9')
            return false;
        ++digits;
        int d = c - '0';
        if (!separator || decimals < 4) {
            raw = raw * 10 + d;
            // The bool adds 1 per digit once the separator was seen: "12,5" leaves raw 125 and
            // decimals 1, which the padding loop below scales to 125000.
            decimals += separator;
            // Stops long digit strings before the 128-bit value can overflow; the exact range is
            // tested at the end, after scaling and rounding.
            if (raw > kLimit * 10)
                return false;
        } else if (fifth < 0) {
            fifth = d;
        } else if (d != 0) {
            beyondFifth = true;
        }
    }
    if (digits == 0)
        return false;
    for (; decimals < 4; ++decimals)
        raw *= 10;
    // Ties go to the even neighbour: "0,00005" gives raw 0, "0,00015" gives 2, and "0,000051" is
    // past the tie and gives 1.
    if (fifth > 5 || (fifth == 5 && (beyondFifth || (raw & 1))))
        ++raw;
    if (negative)
        raw = -raw;
    // kLimit is 2^63, so -2^63 fits and +2^63 does not; the sign must be applied before this test.
    if (raw >= kLimit || raw < -kLimit)
        return false;
    value = Currency::FromRaw(static_cast<std::int64_t>(raw));
    return true;
}

Currency StrToCurr(std::string_view text, const TFormatSettings& fs) {
    Currency value;
    if (!TryStrToCurr(text, value, fs))
        throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
    return value;
}

namespace {

// Digits of |raw| split into whole units and `decimals` decimals, rounded half away from zero.
struct TDigits {
    std::string Units;
    std::string Decimals;
};

// `decimals` must be 0 to 4, which both callers ensure. Raw -125 with two decimals: divisor 100,
// (125 + 50) / 100 = 1, padded to "001", split into "0" and "01". The sign is left to the caller.
TDigits SplitDigits(std::int64_t raw, int decimals) {
    // Widened before negating, since the lowest int64 has no positive counterpart in 64 bits.
    TUInt128 magnitude = raw < 0 ? -static_cast<TInt128>(raw) : raw;
    TUInt128 divisor = 1;
    for (int i = decimals; i < 4; ++i)
        divisor *= 10;
    magnitude = (magnitude + divisor / 2) / divisor; // now counts units of 10^-decimals
    std::string all;
    do {
        all.insert(all.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
        magnitude /= 10;
    } while (magnitude > 0);
    while (static_cast<int>(all.size()) <= decimals)
        all.insert(all.begin(), '0');
    return {all.substr(0, all.size() - decimals), all.substr(all.size() - decimals)};
}

std::string GroupThousands(const std::string& units, char separator) {
    std::string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        // A separator goes where a multiple of three digits remains: in "1234567" before the 2 (6
        // left) and the 5 (3 left). A zero character turns grouping off.
        if (i > 0 && (units.size() - i) % 3 == 0 && separator)
            out += separator;
        out += units[i];
    }
    return out;
}

} // namespace

std::string CurrToStr(Currency value, const TFormatSettings& fs) {
    TDigits d = SplitDigits(value.Value, 4);
    while (!d.Decimals.empty() && d.Decimals.back() == '0')
        d.Decimals.pop_back();
    // Four decimals are the full precision, so nothing was rounded and a negative value cannot
    // show as "-0".
    std::string out = value.Value < 0 ? "-" : "";
    out += d.Units;
    if (!d.Decimals.empty())
        out += fs.DecimalSeparator + d.Decimals;
    return out;
}

std::string CurrToInvariantStr(Currency value) {
    TFormatSettings invariant;
    invariant.DecimalSeparator = '.';
    return CurrToStr(value, invariant);
}

std::string FormatMoneyNumber(Currency value, const TFormatSettings& fs, int decimals) {
    decimals = decimals < 0 ? 0 : decimals > 4 ? 4 : decimals;
    TDigits d = SplitDigits(value.Value, decimals);
    // Judged after rounding: raw -40 at two decimals shows "0.00" rather than "-0.00".
    bool zero =
        d.Units.find_first_not_of('0') == std::string::npos && d.Decimals.find_first_not_of('0') == std::string::npos;
    std::string out = value.Value < 0 && !zero ? "-" : "";
    out += GroupThousands(d.Units, fs.ThousandSeparator);
    if (decimals > 0)
        out += fs.DecimalSeparator + d.Decimals;
    return out;
}

std::string FormatCurrency(Currency value, const TFormatSettings& fs, int decimals) {
    std::string number = FormatMoneyNumber(value, fs, decimals < 0 ? fs.CurrencyDecimals : decimals);
    const std::string& sym = fs.CurrencyString;
    // The sign is taken from the rounded text, so a small negative amount that shows as zero gets
    // the positive form.
    if (number.empty() || number.front() != '-') {
        switch (fs.CurrencyFormat) {
        case 1:
            return number + sym;
        case 2:
            return sym + " " + number;
        case 3:
            return number + " " + sym;
        default:
            return sym + number;
        }
    }
    // The minus is cut off and each form places its own sign or brackets: for -12.50 with "$",
    // form 0 gives "($12.50)", 5 gives "-12.50$" and 8 gives "-12.50 $"; 1 and unknown numbers
    // take the default, "-$12.50".
    const std::string n = number.substr(1);
    switch (fs.NegCurrFormat) {
    case 0:
        return "(" + sym + n + ")";
    case 2:
        return sym + "-" + n;
    case 3:
        return sym + n + "-";
    case 4:
        return "(" + n + sym + ")";
    case 5:
        return "-" + n + sym;
    case 6:
        return n + "-" + sym;
    case 7:
        return n + sym + "-";
    case 8:
        return "-" + n + " " + sym;
    case 9:
        return "-" + sym + " " + n;
    case 10:
        return n + " " + sym + "-";
    case 11:
        return sym + " " + n + "-";
    case 12:
        return sym + " -" + n;
    case 13:
        return n + "- " + sym;
    case 14:
        return "(" + sym + " " + n + ")";
    case 15:
        return "(" + n + " " + sym + ")";
    default:
        return "-" + sym + n;
    }
}

} // namespace zentik
