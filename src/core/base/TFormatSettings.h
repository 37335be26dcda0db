// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace zentik {

enum class TDateOrder { DMY, MDY, YMD };

// How the user's locale writes numbers, money and dates. Built once at start from the desktop's locale (or
// explicitly in tests and the command line); every conversion takes one, none reads the C library's locale.
// Text fields are Windows-1251.
struct TFormatSettings {
    char DecimalSeparator = '.';
    char ThousandSeparator = ',';
    char DateSeparator = '/';
    char TimeSeparator = ':';
    TDateOrder DateOrder = TDateOrder::MDY;
    std::string ShortDateFormat = "m/d/yyyy";     // d, dd, m, mm, yy, yyyy and "/" for the date separator
    std::string LongTimeFormat = "h:nn:ss AM/PM"; // h, hh, n, nn, s, ss, ":" for the time separator, AM/PM
    std::string CurrencyString = "$";
    // Placement of the symbol for positive amounts: 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $".
    int CurrencyFormat = 0;
    // Negative forms 0..15 in the traditional order: 0 "($1)", 1 "-$1", 2 "$-1", 3 "$1-", 4 "(1$)", 5 "-1$",
    // 6 "1-$", 7 "1$-", 8 "-1 $", 9 "-$ 1", 10 "1 $-", 11 "$ 1-", 12 "$ -1", 13 "1- $", 14 "($ 1)", 15 "(1 $)".
    int NegCurrFormat = 1;
    int CurrencyDecimals = 2;

    // Russian (Russia): "1 234,50 р.", "15.01.2009 13:45:20".
    static TFormatSettings Russian();
    // English (United States): "$1,234.50", "1/15/2009 1:45:20 PM".
    static TFormatSettings English();
    // The cabinet's and the credit service's own form, whatever the desktop's locale: day/month/year with "/",
    // ":" in times, "," as the decimal separator in place of the "." the pages write (the readers replace it).
    static TFormatSettings Cabinet();
    // Read from a POSIX locale by name ("ru_RU.UTF-8", "" for the environment's); falls back to English() for
    // whatever the locale does not say. Never changes the process's own locale.
    static TFormatSettings FromPosixLocale(const char* name);
    // The session's locale as a program of it takes it (FromPosixLocale("")), except that a session without a
    // language of its own (C, POSIX, C.UTF-8: containers, cron, ssh) gets Russian(), the cabinet's own, rather than
    // "$1,234.56" beside Russian texts.
    static TFormatSettings ForSession();
};

} // namespace zentik
