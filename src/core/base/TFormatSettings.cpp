// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/base/TFormatSettings.h"

#include <langinfo.h>
#include <locale.h>

#include <cstdlib>
#include <string_view>

#include "core/base/Win1251.h"

namespace zentik {

TFormatSettings TFormatSettings::Russian() {
    TFormatSettings fs;
    fs.DecimalSeparator = ',';
    fs.ThousandSeparator = '\xA0'; // no-break space
    fs.DateSeparator = '.';
    fs.TimeSeparator = ':';
    fs.DateOrder = TDateOrder::DMY;
    fs.ShortDateFormat = "dd.mm.yyyy";
    fs.LongTimeFormat = "h:nn:ss";
    fs.CurrencyString = "\xF0."; // "р."
    fs.CurrencyFormat = 3;
    fs.NegCurrFormat = 8;
    fs.CurrencyDecimals = 2;
    return fs;
}

TFormatSettings TFormatSettings::Cabinet() {
    TFormatSettings fs = Russian();
    fs.DateSeparator = '/';
    fs.ShortDateFormat = "dd/mm/yyyy";
    return fs;
}

TFormatSettings TFormatSettings::English() {
    return TFormatSettings{};
}

namespace {

// One character of a locale string in Windows-1251, or `fallback` when it has none.
char SingleChar(const char* utf8, char fallback) {
    std::string text = Utf8ToWin1251(utf8 ? utf8 : "");
    if (text.size() != 1 || text[0] == '?')
        return fallback;
    return text[0];
}

} // namespace

TFormatSettings TFormatSettings::ForSession() {
    // The locale the C library takes for money, numbers and dates: the first of these that is set.
    std::string name = "C";
    for (const char* variable : {"LC_ALL", "LC_MONETARY", "LC_NUMERIC", "LANG"})
        if (const char* value = std::getenv(variable); value && *value) {
            name = value;
            break;
        }
    if (name == "C" || name == "POSIX" || name.rfind("C.", 0) == 0)
        return Russian();
    return FromPosixLocale("");
}

TFormatSettings TFormatSettings::FromPosixLocale(const char* name) {
    TFormatSettings fs = English();
    locale_t loc = newlocale(LC_ALL_MASK, name ? name : "", static_cast<locale_t>(0));
    if (loc == static_cast<locale_t>(0))
        return fs;

    fs.DecimalSeparator = SingleChar(nl_langinfo_l(RADIXCHAR, loc), fs.DecimalSeparator);
    // U+202F (narrow no-break space) has no Windows-1251 form; the ordinary no-break space stands in. A locale
    // without grouping (C, POSIX) keeps the English comma.
    if (const char* thousands = nl_langinfo_l(THOUSEP, loc); thousands && *thousands)
        fs.ThousandSeparator = SingleChar(thousands, '\xA0');

    // "%d.%m.%Y", "%m/%d/%Y", "%Y-%m-%d": the order of the three fields and the separator between them.
    std::string_view dateFormat = nl_langinfo_l(D_FMT, loc);
    std::string order;
    char separator = 0;
    for (std::size_t i = 0; i + 1 < dateFormat.size(); ++i) {
        if (dateFormat[i] != '%')
            continue;
        char f = dateFormat[++i];
        if (f == 'd' || f == 'e')
            order += 'd';
        else if (f == 'm')
            order += 'm';
        else if (f == 'y' || f == 'Y')
            order += 'y';
        if (!separator && i + 1 < dateFormat.size() && dateFormat[i + 1] != '%')
            separator = dateFormat[i + 1];
    }
    if (order.size() == 3 && separator) {
        fs.DateSeparator = separator;
        fs.DateOrder = order == "dmy" ? TDateOrder::DMY : order == "ymd" ? TDateOrder::YMD : TDateOrder::MDY;
        fs.ShortDateFormat.clear();
        for (char f : order) {
            if (!fs.ShortDateFormat.empty())
                fs.ShortDateFormat += '/';
            fs.ShortDateFormat += f == 'd' ? "dd" : f == 'm' ? "mm" : "yyyy";
        }
    }

    std::string_view timeFormat = nl_langinfo_l(T_FMT, loc);
    bool twelveHour =
        timeFormat.find("%I") != std::string_view::npos || timeFormat.find("%r") != std::string_view::npos;
    fs.LongTimeFormat = twelveHour ? "h:nn:ss AM/PM" : "h:nn:ss";

    std::string symbolUtf8 = nl_langinfo_l(CURRENCY_SYMBOL, loc);
    std::string symbol = Utf8ToWin1251(symbolUtf8);
    if (symbolUtf8 == "\xE2\x82\xBD") // the rouble sign has no Windows-1251 form
        symbol = "\xF0.";
    else if (symbol.empty() || symbol.find('?') != std::string::npos)
        symbol = Utf8ToWin1251(nl_langinfo_l(INT_CURR_SYMBOL, loc));
    while (!symbol.empty() && symbol.back() == ' ')
        symbol.pop_back();
    if (!symbol.empty()) {
        fs.CurrencyString = symbol;
        bool precedes = *nl_langinfo_l(P_CS_PRECEDES, loc) == 1;
        bool spaced = *nl_langinfo_l(P_SEP_BY_SPACE, loc) == 1;
        fs.CurrencyFormat = precedes ? (spaced ? 2 : 0) : (spaced ? 3 : 1);
        fs.NegCurrFormat = precedes ? (spaced ? 9 : 1) : (spaced ? 8 : 5);
        char digits = *nl_langinfo_l(FRAC_DIGITS, loc);
        if (digits >= 0 && digits <= 4)
            fs.CurrencyDecimals = digits;
    }
    freelocale(loc);
    return fs;
}

} // namespace zentik
