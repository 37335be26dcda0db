// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/base/TDateTime.h"

#include <time.h>

#include <cctype>
#include <cmath>
#include <cstdio>

#include "core/base/EConvertError.h"
#include "core/base/StringUtils.h"

namespace zentik {
namespace {

// Turns calendar dates and clock times into a TDateTime and back: a count of days from 1899-12-30
// with the time of day as the fraction. The day arithmetic goes through days from 1970, which
// DaysFromCivil and CivilFromDays compute and kEpochOffset shifts. Parsing splits text into a
// TDateParts and leaves the calendar checks to TryEncodeDateTime; formatting decodes first and
// then walks the format string. Zone conversions share the C library's zone state, which must be
// read with tzset before OffsetSecondsInZoneRead is used.
constexpr long long kMsPerDay = 86400000LL;

// Days from 1970-01-01 of a civil date (proleptic Gregorian).
long long DaysFromCivil(int y, unsigned m, unsigned d) {
    // Years are counted from March, so that the leap day comes last and the month lengths follow
    // one formula; January and February belong to the year before.
    y -= m <= 2;
    // Rounds down for negative years as well, where plain division would round toward zero.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Days since 1 March: for 1 January, m + 9 = 10 and (153 * 10 + 2) / 5 = 306.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era is 400 years or 146097 days, and 719468 is the day number of 1970-01-01 counted from
    // 0000-03-01: that date gives 4 * 146097 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

void CivilFromDays(long long z, int& y, int& m, int& d) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days gathered so far before dividing by 365. Day 1460 is the leap day
    // that closes year 3: (1460 - 1) / 365 = 3, where 1460 / 365 would already give 4.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    // mp runs from 0 for March to 11 for February; January and February get their calendar year
    // back in the next line.
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

const long long kEpochOffset = DaysFromCivil(1899, 12, 30); // 1899-12-30 in days from 1970

bool IsLeap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

std::string Pad(int value, int width) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*d", width, value);
    return buf;
}

// `pos` must not exceed text.size(), or the unsigned subtraction wraps.
bool StartsWithNoCase(std::string_view text, std::size_t pos, std::string_view word) {
    if (text.size() - pos < word.size())
        return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[pos + i])) !=
            std::tolower(static_cast<unsigned char>(word[i])))
            return false;
    return true;
}

} // namespace

bool TryEncodeDateTime(const TDateParts& p, TDateTime& value) {
    // The month is tested before DaysInMonth uses it as an index, so the order of these conditions
    // matters.
    if (p.Year < 1 || p.Year > 9999 || p.Month < 1 || p.Month > 12 || p.Day < 1 || p.Day > DaysInMonth(p.Year, p.Month))
        return false;
    if (p.Hour < 0 || p.Hour > 23 || p.Minute < 0 || p.Minute > 59 || p.Second < 0 || p.Second > 59 ||
        p.Millisecond < 0 || p.Millisecond > 999)
        return false;
    long long days = DaysFromCivil(p.Year, p.Month, p.Day) - kEpochOffset;
    double time = (((p.Hour * 60.0 + p.Minute) * 60.0 + p.Second) * 1000.0 + p.Millisecond) / kMsPerDay;
    // Before 1899-12-30 the fraction still counts forward within the day, as the traditional encoding has it.
    value.Value = days >= 0 ? days + time : days - time;
    return true;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int ms) {
    TDateTime value;
    if (!TryEncodeDateTime({year, month, day, hour, minute, second, ms}, value))
        throw EConvertError("Invalid argument to date encode");
    return value;
}

TDateParts DecodeDateTime(TDateTime value) {
    long long days;
    long long msOfDay;
    if (value.Value >= 0) {
        // Rounding the whole value to milliseconds lets a time just short of midnight carry into
        // the next day.
        long long total = std::llround(value.Value * kMsPerDay);
        days = total / kMsPerDay;
        msOfDay = total % kMsPerDay;
    } else {
        // Below zero the day and the fraction are taken apart: -1.25 is day -1, 1899-12-29, at
        // 06:00, and -0.25 reads as the same moment as 0.25.
        days = static_cast<long long>(std::trunc(value.Value));
        msOfDay = std::llround(std::fabs(value.Value - static_cast<double>(days)) * kMsPerDay);
        // A fraction that rounds up to a whole day is held at 23:59:59.999 rather than carried.
        if (msOfDay >= kMsPerDay)
            msOfDay = kMsPerDay - 1;
    }
    TDateParts p;
    CivilFromDays(days + kEpochOffset, p.Year, p.Month, p.Day);
    p.Hour = static_cast<int>(msOfDay / 3600000);
    p.Minute = static_cast<int>(msOfDay / 60000 % 60);
    p.Second = static_cast<int>(msOfDay / 1000 % 60);
    p.Millisecond = static_cast<int>(msOfDay % 1000);
    return p;
}

TDateTime Now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    TDateTime value;
    (void)TryEncodeDateTime({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                             local.tm_sec, static_cast<int>(ts.tv_nsec / 1000000)},
                            value);
    return value;
}

namespace {

constexpr double kUnixEpochDays = 25569; // 1970-01-01 as a TDateTime

// Seconds east of UTC of the local zone as last read (tzset) at the moment `utc` (seconds since 1970): localtime_r
// keeps the zone it read before.
long OffsetSecondsInZoneRead(time_t utc) {
    tm local{};
    return localtime_r(&utc, &local) ? local.tm_gmtoff : 0;
}

// The same with the zone read first, so that a changed TZ counts.
long OffsetSecondsAtUtc(time_t utc) {
    tzset();
    return OffsetSecondsInZoneRead(utc);
}

} // namespace

// Lets mktime find the UTC moment of the local time, then asks for the zone's offset at that
// moment: noon at two hours east gives 10:00 UTC, 7200 seconds and the result 120.
int UtcOffsetMinutes(TDateTime local) {
    tzset();
    const TDateParts p = DecodeDateTime(local);
    tm parts{};
    parts.tm_year = p.Year - 1900;
    parts.tm_mon = p.Month - 1;
    parts.tm_mday = p.Day;
    parts.tm_hour = p.Hour;
    parts.tm_min = p.Minute;
    parts.tm_sec = p.Second;
    parts.tm_isdst = -1; // the zone's own rule decides, summer or winter
    time_t moment = mktime(&parts);
    if (moment == static_cast<time_t>(-1)) // out of the zone's range: the local time read as UTC comes close
        moment = static_cast<time_t>(std::llround((local.Value - kUnixEpochDays) * 86400));
    return static_cast<int>(OffsetSecondsAtUtc(moment) / 60);
}

// Reads the zone anew on each call; for many conversions one TLocalZone reads it once.
TDateTime ToLocalTime(TDateTime time, int offsetMinutes) {
    return TLocalZone().ToLocalTime(time, offsetMinutes);
}

TLocalZone::TLocalZone() {
    tzset();
}

TDateTime TLocalZone::ToLocalTime(TDateTime time, int offsetMinutes) const {
    const double offset = offsetMinutes * 60.0;
    // `offsetMinutes` is how far east of UTC the clock of `time` runs. Noon at 180 is 09:00 UTC;
    // where the local offset is 3600 seconds, the shift is 3600 - 10800, so the result is 10:00.
    const auto utc = static_cast<time_t>(std::llround((time.Value - kUnixEpochDays) * 86400 - offset));
    // Shifts the original value rather than converting utc back, which would lose the
    // milliseconds.
    return TDateTime{time.Value + (static_cast<double>(OffsetSecondsInZoneRead(utc)) - offset) / 86400};
}

std::string FormatDateTime(std::string_view format, TDateTime value, const TFormatSettings& fs) {
    const TDateParts p = DecodeDateTime(value);
    // The marker can follow the hour, so the whole format is searched before any hour is written.
    bool twelveHour = false;
    for (std::size_t i = 0; i < format.size(); ++i)
        if (StartsWithNoCase(format, i, "am/pm") || StartsWithNoCase(format, i, "a/p") ||
            StartsWithNoCase(format, i, "ampm"))
            twelveHour = true;

    std::string out;
    bool afterHour = false;
    std::size_t i = 0;
    auto run = [&](char c) {
        std::size_t n = 0;
        while (i + n < format.size() && std::tolower(static_cast<unsigned char>(format[i + n])) == c)
            ++n;
        return n;
    };
    while (i < format.size()) {
        char c = format[i];
        char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (c == '\'' || c == '"') {
            // Quoted text is copied without its quotes; with no closing quote it runs to the end
            // of the format.
            std::size_t close = format.find(c, i + 1);
            if (close == std::string_view::npos)
                close = format.size();
            out.append(format.substr(i + 1, close - i - 1));
            i = close + 1;
            continue;
        }
        // The markers are tested before the switch, which would copy the "a" and read the "m" as a
        // month. The case of the output follows the marker's first letter here.
        if (StartsWithNoCase(format, i, "am/pm")) {
            out += p.Hour < 12 ? (c == 'a' ? "am" : "AM") : (c == 'a' ? "pm" : "PM");
            i += 5;
            continue;
        }
        if (StartsWithNoCase(format, i, "a/p")) {
            out += p.Hour < 12 ? (c == 'a' ? "a" : "A") : (c == 'a' ? "p" : "P");
            i += 3;
            continue;
        }
        if (StartsWithNoCase(format, i, "ampm")) {
            out += p.Hour < 12 ? "AM" : "PM";
            i += 4;
            continue;
        }
        std::size_t n = 1;
        switch (lower) {
        case 'y':
            n = run('y');
            out += n <= 2 ? Pad(p.Year % 100, 2) : Pad(p.Year, 4);
            break;
        case 'm':
            n = run('m');
            // An "m" after an hour means minutes: in "hh:mm dd/mm" the first pair is minutes, the
            // second the month.
            if (afterHour)
                out += n == 1 ? std::to_string(p.Minute) : Pad(p.Minute, 2);
            else
                out += n == 1 ? std::to_string(p.Month) : Pad(p.Month, 2);
            break;
        case 'd':
            n = run('d');
            if (n >= 5)
                out += FormatDateTime(fs.ShortDateFormat, value, fs);
            else
                out += n == 1 ? std::to_string(p.Day) : Pad(p.Day, 2);
            break;
        case 'h': {
            n = run('h');
            // On the twelve-hour clock 0 and 12 both show as 12, and 13 shows as 1.
            int hour = twelveHour ? (p.Hour % 12 == 0 ? 12 : p.Hour % 12) : p.Hour;
            out += n == 1 ? std::to_string(hour) : Pad(hour, 2);
            break;
        }
        case 'n':
            n = run('n');
            out += n == 1 ? std::to_string(p.Minute) : Pad(p.Minute, 2);
            break;
        case 's':
            n = run('s');
            out += n == 1 ? std::to_string(p.Second) : Pad(p.Second, 2);
            break;
        case 'z':
            n = run('z');
            out += n >= 3 ? Pad(p.Millisecond, 3) : std::to_string(p.Millisecond);
            break;
        case 't':
            n = run('t');
            out += FormatDateTime(n >= 2 ? std::string_view(fs.LongTimeFormat) : std::string_view("h:nn"), value, fs);
            break;
        case 'c':
            out += FormatDateTime(fs.ShortDateFormat, value, fs);
            // A value at exactly midnight shows the date alone.
            if (p.Hour || p.Minute || p.Second || p.Millisecond)
                out += " " + FormatDateTime(fs.LongTimeFormat, value, fs);
            break;
        case '/':
            out += fs.DateSeparator;
            break;
        case ':':
            out += fs.TimeSeparator;
            break;
        default:
            out += c;
            break;
        }
        // Blanks and colons keep the flag, while other characters that went through the switch
        // clear it.
        if (lower == 'h')
            afterHour = true;
        else if (lower != ' ' && lower != ':')
            afterHour = false;
        i += n;
    }
    return out;
}

namespace {

// Reads 1 to 4 digits at `pos`; the count goes to `digits`.
bool ReadNumber(std::string_view text, std::size_t& pos, int& value, int& digits) {
    value = 0;
    digits = 0;
    while (pos < text.size() && digits < 4 && text[pos] >= '0' && text[pos] <= '9') {
        value = value * 10 + (text[pos] - '0');
        ++pos;
        ++digits;
    }
    // A fifth digit fails the read rather than being left for the next field.
    return digits > 0 && !(pos < text.size() && text[pos] >= '0' && text[pos] <= '9');
}

void SkipWhite(std::string_view text, std::size_t& pos) {
    while (pos < text.size() && IsWhite(text[pos]))
        ++pos;
}

} // namespace

// Reads three numbers in the locale's order, then an optional time; `value` is set only when the
// whole text reads.
bool TryStrToDateTime(std::string_view text, TDateTime& value, const TFormatSettings& fs) {
    std::size_t pos = 0;
    SkipWhite(text, pos);
    int n[3] = {};
    int digits[3] = {};
    for (int k = 0; k < 3; ++k) {
        if (k > 0) {
            if (pos >= text.size() || text[pos] != fs.DateSeparator)
                return false;
            ++pos;
        }
        if (!ReadNumber(text, pos, n[k], digits[k]))
            return false;
    }
    TDateParts p;
    int yearDigits = 0;
    switch (fs.DateOrder) {
    case TDateOrder::DMY:
        p.Day = n[0], p.Month = n[1], p.Year = n[2], yearDigits = digits[2];
        break;
    case TDateOrder::MDY:
        p.Month = n[0], p.Day = n[1], p.Year = n[2], yearDigits = digits[2];
        break;
    case TDateOrder::YMD:
        p.Year = n[0], p.Month = n[1], p.Day = n[2], yearDigits = digits[0];
        break;
    }
    if (yearDigits <= 2) {
        // Two-digit years fall within the fifty years either side of the current one.
        int current = DecodeDateTime(Now()).Year;
        // In 2024, 75 becomes 2075, which is beyond 2074 and drops to 1975, while 74 stays 2074.
        int candidate = current / 100 * 100 + p.Year;
        if (candidate > current + 50)
            candidate -= 100;
        else if (candidate <= current - 50)
            candidate += 100;
        p.Year = candidate;
    }
    p.Hour = p.Minute = p.Second = p.Millisecond = 0;

    SkipWhite(text, pos);
    if (pos < text.size()) {
        int d = 0;
        // Once anything follows the date, hour and minute are both required; seconds and
        // milliseconds are optional.
        if (!ReadNumber(text, pos, p.Hour, d) || pos >= text.size() || text[pos] != fs.TimeSeparator)
            return false;
        ++pos;
        if (!ReadNumber(text, pos, p.Minute, d))
            return false;
        if (pos < text.size() && text[pos] == fs.TimeSeparator) {
            ++pos;
            if (!ReadNumber(text, pos, p.Second, d))
                return false;
            if (pos < text.size() && text[pos] == '.') {
                ++pos;
                if (!ReadNumber(text, pos, p.Millisecond, d) || d > 3)
                    return false;
            }
        }
        SkipWhite(text, pos);
        bool pm = StartsWithNoCase(text, pos, "pm");
        if (pm || StartsWithNoCase(text, pos, "am")) {
            if (p.Hour < 1 || p.Hour > 12)
                return false;
            // 12 am becomes 0 and 12 pm stays 12, since 12 % 12 is 0; 1 pm becomes 13.
            p.Hour = p.Hour % 12 + (pm ? 12 : 0);
            pos += 2;
            SkipWhite(text, pos);
        }
        if (pos != text.size())
            return false;
    }
    // Dates that read but do not exist, such as 31 February, are refused here.
    return TryEncodeDateTime(p, value);
}

TDateTime StrToDateTime(std::string_view text, const TFormatSettings& fs) {
    TDateTime value;
    if (!TryStrToDateTime(text, value, fs))
        throw EConvertError("'" + std::string(text) + "' is not a valid date and time");
    return value;
}

} // namespace zentik
