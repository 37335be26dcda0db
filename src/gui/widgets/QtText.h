#pragma once

#include <QDate>
#include <QLocale>
#include <QString>

#include <string>
#include <string_view>

#include "core/base/TDateTime.h"
#include "core/base/TFormatSettings.h"

namespace zentik {

// Windows-1251 text of the core for the window, and back.
QString Q(std::string_view win1251);
std::string W(const QString& text);

// A picker's day as the core's date-time, at midnight.
TDateTime DateOf(const QDate& date);

// The user's locale as the core reads and writes numbers, money and dates; a session in C or POSIX gets the
// Russian form.
TFormatSettings FormatSettingsFromLocale(const QLocale& locale);

} // namespace zentik
