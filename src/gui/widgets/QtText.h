// SPDX-License-Identifier: GPL-3.0-or-later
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

// A locale without a language of its own (C, POSIX): the program then shows the Russian form, as its labels are.
bool IsPlainLocale(const QLocale& locale);
// The user's locale as the core reads and writes numbers, money and dates; a plain one gets the Russian form.
TFormatSettings FormatSettingsFromLocale(const QLocale& locale);

} // namespace zentik
