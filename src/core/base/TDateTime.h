// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

#include "core/base/TFormatSettings.h"

namespace zentik {

// A moment as days since 30 December 1899, the time of day as the fraction.
struct TDateTime {
    double Value = 0;

    friend constexpr bool operator==(TDateTime, TDateTime) = default;
};

struct TDateParts {
    int Year = 1899, Month = 12, Day = 30;
    int Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
};

// False when a part is out of range (month 1..12, the day within the month, year 1..9999, 24-hour time).
[[nodiscard]] bool TryEncodeDateTime(const TDateParts& parts, TDateTime& value);
// As TryEncodeDateTime; throws EConvertError on a part out of range.
TDateTime EncodeDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int ms = 0);
TDateParts DecodeDateTime(TDateTime value);

// The local time now.
TDateTime Now();

// Minutes east of UTC of the local time zone (TZ, else the system's) at the local time `local`: what a reading taken
// then needs beside its local time to mean the same moment in another zone.
int UtcOffsetMinutes(TDateTime local);
// A local time written at `offsetMinutes` east of UTC, as the local time zone of now shows that moment.
TDateTime ToLocalTime(TDateTime time, int offsetMinutes);

// The local time zone of now (TZ, else the system's), read once for many times in a row: ToLocalTime reads it at each
// call, and each read looks at the zone's file again.
class TLocalZone {
public:
    TLocalZone();
    // As ToLocalTime, in the zone as it was when this was made.
    TDateTime ToLocalTime(TDateTime time, int offsetMinutes) const;
};

// Formats with the traditional specifiers: d dd m mm yy yyyy h hh n nn s ss z zzz, "ddddd" (short date),
// "t"/"tt" (short/long time), "c" (short date and long time), am/pm, "/" and ":" for the locale's separators,
// quoted literals. "m" right after an hour is minutes.
std::string FormatDateTime(std::string_view format, TDateTime value, const TFormatSettings& fs);

// Reads a date as three numbers in the locale's order with its date separator, then optionally a time as hours,
// minutes and seconds with its time separator (and AM/PM); white space is allowed before and after.
[[nodiscard]] bool TryStrToDateTime(std::string_view text, TDateTime& value, const TFormatSettings& fs);
// As TryStrToDateTime; throws EConvertError "'text' is not a valid date and time".
TDateTime StrToDateTime(std::string_view text, const TFormatSettings& fs);

} // namespace zentik
