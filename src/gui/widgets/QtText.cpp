// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/widgets/QtText.h"

#include "core/base/Win1251.h"

namespace zentik {

QString Q(std::string_view win1251) {
    const std::string utf8 = Win1251ToUtf8(win1251);
    // The length is passed along, so the text needs no terminating zero.
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string W(const QString& text) {
    return Utf8ToWin1251(text.toUtf8().toStdString());
}

namespace {

char OneChar(const QString& text, char fallback) {
    const std::string w = W(text);
    // Accepts exactly one Windows-1251 byte. A '?' is taken as the mark of a character without a
    // form there, so U+202F as group separator ends as the fallback \xA0.
    return w.size() == 1 && w[0] != '?' ? w[0] : fallback;
}

} // namespace

bool IsPlainLocale(const QLocale& locale) {
    return locale.language() == QLocale::C;
}

TFormatSettings FormatSettingsFromLocale(const QLocale& locale) {
    if (IsPlainLocale(locale))
        return TFormatSettings::Russian();
    // The English settings are the base: whatever the locale does not yield below keeps their
    // value.
    TFormatSettings fs = TFormatSettings::English();
    fs.DecimalSeparator = OneChar(locale.decimalPoint(), '.');
    // U+202F and U+00A0 group digits in many locales; the no-break space is the one Windows-1251 has.
    const QString group = locale.groupSeparator();
    // A locale that does not group digits gets 0, not the fallback.
    fs.ThousandSeparator = group.isEmpty() ? 0 : OneChar(group, '\xA0');

    // The short date format tells the order and the separator: "dd.MM.yyyy", "M/d/yy", "yyyy-MM-dd".
    const QString shortDate = locale.dateFormat(QLocale::ShortFormat);
    QString order;
    QChar separator;
    // Repeated letters count once: "dd.MM.yyyy" gives the order "dmy" and the separator '.'. Only
    // the first other character between the parts is taken; one before the first part or after the
    // third is ignored.
    for (QChar c : shortDate) {
        const QChar lower = c.toLower();
        if (lower == 'd' || lower == 'm' || lower == 'y') {
            if (order.isEmpty() || order.back() != lower)
                order += lower;
        } else if (separator.isNull() && !order.isEmpty() && order.size() < 3) {
            separator = c;
        }
    }
    // Without all three parts and a separator, the English date settings stay whole rather than
    // half replaced.
    if (order.size() == 3 && !separator.isNull()) {
        fs.DateSeparator = OneChar(QString(separator), '/');
        fs.DateOrder = order == "dmy" ? TDateOrder::DMY : order == "ymd" ? TDateOrder::YMD : TDateOrder::MDY;
        fs.ShortDateFormat.clear();
        // Day and month are always two digits and the year four, joined by '/' whatever
        // DateSeparator holds: "M/d/yy" becomes "mm/dd/yyyy".
        for (QChar f : order) {
            if (!fs.ShortDateFormat.empty())
                fs.ShortDateFormat += '/';
            fs.ShortDateFormat += f == 'd' ? "dd" : f == 'm' ? "mm" : "yyyy";
        }
    }
    const QString longTime = locale.timeFormat(QLocale::LongFormat);
    fs.LongTimeFormat = longTime.contains("AP", Qt::CaseInsensitive) ? "h:nn:ss AM/PM" : "h:nn:ss";
    fs.TimeSeparator = ':';

    // The rouble sign has no Windows-1251 form; "р." is how the ruble was written before it.
    QString symbol = locale.currencySymbol(QLocale::CurrencySymbol);
    std::string w = symbol == QStringLiteral("\u20BD") ? std::string("\xF0.") : W(symbol);
    // A symbol that is missing or cannot be written in Windows-1251 gives way to the ISO code,
    // such as INR.
    if (w.empty() || w.find('?') != std::string::npos)
        w = W(locale.currencySymbol(QLocale::CurrencyIsoCode));
    if (!w.empty()) {
        fs.CurrencyString = w;
        // Where the symbol stands: format a known amount and look.
        const QString sample = locale.toCurrencyString(1.0);
        // Compared with the locale's own symbol, not with w, which may already hold a replacement
        // that the sample does not contain.
        const bool before =
            sample.startsWith(symbol) || sample.startsWith(locale.currencySymbol(QLocale::CurrencyIsoCode));
        const bool spaced = sample.contains(' ') || sample.contains(QChar(0xA0)) || sample.contains(QChar(0x202F));
        // "$1.00" has the symbol before and no space, giving 0 and 1 for the negative form; "1,00
        // €" gives 3 and 8.
        fs.CurrencyFormat = before ? (spaced ? 2 : 0) : (spaced ? 3 : 1);
        fs.NegCurrFormat = before ? (spaced ? 9 : 1) : (spaced ? 8 : 5);
    }
    fs.CurrencyDecimals = 2;
    return fs;
}

// The date must be valid: an invalid QDate would pass on 0 for year, month and day.
TDateTime DateOf(const QDate& date) {
    return EncodeDateTime(date.year(), date.month(), date.day());
}

} // namespace zentik
