// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <time.h>

#include <cstdint>
#include <limits>
#include <optional>

#include "TestSandbox.h"
#include "core/base/Conversions.h"
#include "core/base/Currency.h"
#include "core/base/EConvertError.h"
#include "core/base/TDateTime.h"
#include "core/base/TickCount.h"

namespace zentik {
namespace {

// The tables below keep references to these two objects rather than copies, so the settings have
// to outlive the tests' local arrays.
const TFormatSettings kRu = TFormatSettings::Russian();
const TFormatSettings kEn = TFormatSettings::English();

// Spaces before the number are accepted, spaces after it are not. One past either end of the range
// is a failure, not a wrapped value: 2147483647 reads, 2147483648 does not.
TEST(StrToInt, ReadsDecimalIntegersOnly) {
    struct {
        const char* Text;
        bool Ok;
        // Compared only where Ok is true. For refused text the test leaves open what the output
        // variable holds.
        std::int32_t Value;
    } cases[] = {
        {"17", true, 17},
        {"  -42", true, -42},
        {"+5", true, 5},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, std::numeric_limits<std::int32_t>::min()},
        {"2147483648", false, 0},
        {"17 ", false, 0},
        {"", false, 0},
        {"-", false, 0},
        {"1.5", false, 0},
        {"0x10", false, 0},
        {"abc", false, 0},
    };
    for (const auto& c : cases) {
        std::int32_t value = 0;
        EXPECT_EQ(TryStrToInt(c.Text, value), c.Ok) << c.Text;
        if (c.Ok) {
            EXPECT_EQ(value, c.Value) << c.Text;
        }
    }
    EXPECT_THROW(StrToInt("12a"), EConvertError);
    try {
        StrToInt("x1");
    } catch (const EConvertError& e) {
        // The message quotes the text as it was given.
        EXPECT_STREQ(e.what(), "'x1' is not a valid integer value");
    }
}

// Leading zeros are plain decimal digits and do not switch to octal. The 20 digits of the last
// overlong number exceed even an unsigned 64-bit value, so overflow has to be noticed while
// reading, not judged from the result.
TEST(StrToInt64, ReadsTheWholeSignedRange) {
    struct {
        const char* Text;
        bool Ok;
        std::int64_t Value;
    } cases[] = {
        {"0001234567890123", true, 1234567890123},
        {"+9223372036854775807", true, std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", true, std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", false, 0},
        {"-9223372036854775809", false, 0},
        {"99999999999999999999", false, 0},
        {"12 34", false, 0},
        {"", false, 0},
        {"PIN", false, 0},
    };
    for (const auto& c : cases) {
        std::int64_t value = 0;
        EXPECT_EQ(TryStrToInt64(c.Text, value), c.Ok) << c.Text;
        if (c.Ok) {
            EXPECT_EQ(value, c.Value) << c.Text;
        }
    }
}

TEST(StrToCurr, ReadsWithTheLocaleSeparatorAndRoundsToFourDecimals) {
    struct {
        const char* Text;
        const TFormatSettings& Fs;
        bool Ok;
        std::int64_t Raw;
    } cases[] = {
        {"12,5", kRu, true, 125000},
        {" -0,25 ", kRu, true, -2500},
        {"12.5", kRu, false, 0}, // a point on a comma locale
        {"12.5", kEn, true, 125000},
        {"1,234.50", kEn, false, 0},   // no thousands separators
        {"1,00005", kRu, true, 10000}, // a tie goes to the even neighbour
        {"1,00015", kRu, true, 10002},
        {"1,000051", kRu, true, 10001},
        {"5", kRu, true, 50000},
        {",5", kRu, true, 5000},
        {"", kRu, false, 0},
        {",", kRu, false, 0},
        {"1e3", kEn, false, 0},
        {"922337203685477,5807", kRu, true, std::numeric_limits<std::int64_t>::max()},
        {"922337203685477,5808", kRu, false, 0},
        {"99999999999999999999999", kRu, false, 0},
    };
    for (const auto& c : cases) {
        Currency value;
        EXPECT_EQ(TryStrToCurr(c.Text, value, c.Fs), c.Ok) << c.Text;
        if (c.Ok) {
            // The integers are compared, so a difference of a single ten-thousandth shows even at
            // the top of the range, where a double could not hold all the digits.
            EXPECT_EQ(value.Value, c.Raw) << c.Text;
        }
    }
    EXPECT_THROW(StrToCurr("abc", kRu), EConvertError);
}

// Unlike money, a float may have an exponent, but one without digits ("1e") is refused, and so is
// "inf", which the C library's own reader would accept.
TEST(StrToFloat, ReadsWithTheLocaleSeparator) {
    double v = 0;
    EXPECT_TRUE(TryStrToFloat("1,5", v, kRu));
    EXPECT_DOUBLE_EQ(v, 1.5);
    EXPECT_TRUE(TryStrToFloat(" -2,5E2 ", v, kRu));
    EXPECT_DOUBLE_EQ(v, -250);
    EXPECT_FALSE(TryStrToFloat("1.5", v, kRu));
    EXPECT_FALSE(TryStrToFloat("1,5,0", v, kRu));
    EXPECT_FALSE(TryStrToFloat("1e", v, kEn));
    EXPECT_FALSE(TryStrToFloat("inf", v, kEn));
    EXPECT_THROW(StrToFloat("", kRu), EConvertError);
}

TEST(CurrencyText, FollowsTheLocale) {
    // 12345678900 / 10000 = 1234567.89.
    const Currency big = Currency::FromRaw(12345678900); // 1 234 567,89
    // The literal is cut after each \xA0 because a hex escape takes in every hex digit that
    // follows: in one piece, \xA0 and 234 would become a single escape. The text is Windows-1251,
    // where A0 is the no-break space and F0 the Cyrillic letter of the rouble sign.
    EXPECT_EQ(FormatCurrency(big, kRu), "1\xA0"
                                        "234\xA0"
                                        "567,89 \xF0.");
    EXPECT_EQ(FormatCurrency(-big, kRu), "-1\xA0"
                                         "234\xA0"
                                         "567,89 \xF0.");
    EXPECT_EQ(FormatCurrency(big, kEn), "$1,234,567.89");
    EXPECT_EQ(FormatCurrency(-big, kEn), "-$1,234,567.89");
    // -49 is -0.0049, which two decimals cannot show. The sign has to be decided after rounding,
    // or this would read -$0.00.
    EXPECT_EQ(FormatCurrency(Currency::FromRaw(-49), kEn), "$0.00"); // rounds to zero: no minus sign
    // 125 is 0.0125, a tie at three decimals. It goes up to 0,013, not to the even 0,012, so
    // output rounds ties differently from StrToCurr.
    EXPECT_EQ(FormatCurrency(Currency::FromRaw(125), kRu, 3), "0,013 \xF0.");
    // Without a currency format the zeros at the end are dropped, and the separator too when no
    // decimals remain, as the -3 below shows.
    EXPECT_EQ(CurrToStr(Currency::FromRaw(125000), kRu), "12,5");
    EXPECT_EQ(CurrToStr(Currency::FromRaw(-30000), kRu), "-3");
    // The smallest step of the type, written with a point and without any format settings.
    EXPECT_EQ(CurrToInvariantStr(Currency::FromRaw(-5)), "-0.0005");
}

TEST(DateTime, EncodesDaysSince1899AndBack) {
    EXPECT_DOUBLE_EQ(EncodeDateTime(1899, 12, 30).Value, 0);
    // 31 December 1899 is day 1, so the first of January 1900 is day 2.
    EXPECT_DOUBLE_EQ(EncodeDateTime(1900, 1, 1).Value, 2);
    EXPECT_DOUBLE_EQ(EncodeDateTime(2009, 1, 15, 12).Value, 39828.5);
    // The last millisecond of a leap day. The time is a binary fraction of a day and not exact, so
    // a decoder that merely cut off the remainder could lose a millisecond or show 998.
    TDateParts p = DecodeDateTime(EncodeDateTime(2024, 2, 29, 23, 59, 59, 999));
    EXPECT_EQ(p.Year, 2024);
    EXPECT_EQ(p.Month, 2);
    EXPECT_EQ(p.Day, 29);
    EXPECT_EQ(p.Hour, 23);
    EXPECT_EQ(p.Minute, 59);
    EXPECT_EQ(p.Second, 59);
    EXPECT_EQ(p.Millisecond, 999);
    // 2023 is no leap year: a day that does not exist is an error and does not roll over to 1
    // March.
    EXPECT_THROW(EncodeDateTime(2023, 2, 29), EConvertError);
}

// In these patterns mm is the month and nn the minute; "ddddd" is the locale's short date and "tt"
// its long time.
TEST(DateTime, FormatsWithTheLocaleSeparators) {
    const TDateTime t = EncodeDateTime(2009, 1, 5, 13, 4, 9, 7);
    EXPECT_EQ(FormatDateTime("dd.mm.yyyy hh:nn:ss.zzz", t, kRu), "05.01.2009 13:04:09.007");
    EXPECT_EQ(FormatDateTime("yyyymmdd_hhnn", t, kRu), "20090105_1304");
    EXPECT_EQ(FormatDateTime("ddddd", t, kRu), "05.01.2009");
    EXPECT_EQ(FormatDateTime("ddddd tt", t, kEn), "1/5/2009 1:04:09 PM");
    // At midnight "c" gives the date alone.
    EXPECT_EQ(FormatDateTime("c", EncodeDateTime(2009, 1, 5), kRu), "05.01.2009");
    TFormatSettings dots = kRu;
    dots.TimeSeparator = '.';
    // The slash and the colon in a pattern stand for the locale's separators, so with dots they
    // come out as points. The quoted word is copied as it is, and single d and m have no leading
    // zero.
    EXPECT_EQ(FormatDateTime("hh:nn 'at' d/m", t, dots), "13.04 at 5.1");
}

// The locale fixes the order of day and month, and the date must come before the time. A time
// needs at least hours and minutes, 24:00:00 is no time of day, and after a complete value only
// spaces may follow.
TEST(DateTime, ReadsInTheLocaleOrder) {
    struct {
        const char* Text;
        const TFormatSettings& Fs;
        bool Ok;
        TDateTime Expected;
    } cases[] = {
        {" 15.01.2009 13:45:20", kRu, true, EncodeDateTime(2009, 1, 15, 13, 45, 20)},
        {"15.01.2009", kRu, true, EncodeDateTime(2009, 1, 15)},
        {"15.01.2009 ", kRu, true, EncodeDateTime(2009, 1, 15)},
        {"5.1.2009 0:00", kRu, true, EncodeDateTime(2009, 1, 5)},
        {"1/15/2009 1:45:20 PM", kEn, true, EncodeDateTime(2009, 1, 15, 13, 45, 20)},
        {"1/15/2009 12:00:00 AM", kEn, true, EncodeDateTime(2009, 1, 15)},
        {"15/01/2009", kEn, false, {}},           // month 15
        {" 13:45:20 15.01.2009", kRu, false, {}}, // time first
        {"31.02.2009", kRu, false, {}},
        {"15.01.2009 24:00:00", kRu, false, {}},
        {"15.01", kRu, false, {}},
        {"15.01.2009 13", kRu, false, {}},
        {"15.01.2009 13:45:20 x", kRu, false, {}},
    };
    for (const auto& c : cases) {
        TDateTime value;
        EXPECT_EQ(TryStrToDateTime(c.Text, value, c.Fs), c.Ok) << c.Text;
        if (c.Ok) {
            EXPECT_DOUBLE_EQ(value.Value, c.Expected.Value) << c.Text;
        }
    }
    TDateTime value;
    // A year of two digits is completed to four: 09 becomes 2009.
    ASSERT_TRUE(TryStrToDateTime("1.2.09", value, kRu));
    EXPECT_EQ(DecodeDateTime(value).Year, 2009);
    try {
        StrToDateTime("nope", kRu);
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'nope' is not a valid date and time");
    }
}

// A POSIX zone rule: one hour ahead of UTC in winter, summer time from the last Sunday of March at
// 2:00 (the default hour) to the last Sunday of October at 3:00. Spelled out like this, it needs
// no zone database on the machine.
constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

TEST(DateTime, TheUtcOffsetIsTheZonesAtThatLocalTime) {
    // POSIX zone strings count hours west of UTC, so the sign is the reverse of the result:
    // VLAT-10 gives +600 minutes and NST+3:30 gives -210.
    const struct {
        const char* Zone;
        TDateTime Local;
        int Minutes;
    } cases[] = {
        {"UTC0", EncodeDateTime(2026, 12, 15, 12), 0},
        {"VLAT-10", EncodeDateTime(2026, 12, 15, 12), 600},
        {"EET-2", EncodeDateTime(2026, 12, 15, 12), 120},
        {"NST+3:30", EncodeDateTime(2026, 12, 15, 12), -210},
        {kCentralEurope, EncodeDateTime(2026, 7, 1, 12), 120},
        {kCentralEurope, EncodeDateTime(2026, 12, 15, 12), 60},
        {kCentralEurope, EncodeDateTime(2026, 3, 29, 1, 59), 60}, // the last minute before summer time
        {kCentralEurope, EncodeDateTime(2026, 3, 29, 3), 120},
    };
    for (const auto& c : cases) {
        test::TScopedZone zone(c.Zone);
        EXPECT_EQ(UtcOffsetMinutes(c.Local), c.Minutes) << c.Zone << " " << FormatDateTime("c", c.Local, kEn);
    }
}

// A time written with its offset reads as the same moment in the zone of now, in that zone's own season; the same when
// the zone is read once for many times.
TEST(DateTime, ATimeWithItsOffsetReadsInTheZoneOfNow) {
    // First row: 12:00 at +600 minutes is 02:00 UTC, which is 04:00 at +2 hours. In the third row
    // 3:30 is 17:30 UTC on the day before, so the date changes as well. In the last, a summer
    // offset on a December date is 10:00 UTC and reads 11:00, because the local season decides.
    const struct {
        const char* Zone;
        TDateTime Written;
        int Offset;
        const char* Local;
    } cases[] = {
        {"EET-2", EncodeDateTime(2026, 12, 15, 12), 600, "2026-12-15 04:00:00.000"}, // Vladivostok to Kaliningrad
        {"VLAT-10", EncodeDateTime(2026, 12, 15, 4), 120, "2026-12-15 12:00:00.000"},
        {"EET-2", EncodeDateTime(2026, 12, 15, 3, 30), 600, "2026-12-14 19:30:00.000"},
        {"VLAT-10", EncodeDateTime(2026, 12, 15, 12, 0, 1, 500), 600, "2026-12-15 12:00:01.500"},
        {"NST+3:30", EncodeDateTime(2026, 12, 15, 12), 0, "2026-12-15 08:30:00.000"},
        {kCentralEurope, EncodeDateTime(2026, 7, 1, 12), 120, "2026-07-01 12:00:00.000"},
        {kCentralEurope, EncodeDateTime(2026, 12, 15, 12), 120, "2026-12-15 11:00:00.000"},
    };
    for (const auto& c : cases) {
        test::TScopedZone zone(c.Zone);
        // Built after the zone is set: it reads the zone once and keeps it, so made any earlier it
        // would hold another row's zone.
        const TLocalZone local;
        EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", ToLocalTime(c.Written, c.Offset), kEn), c.Local)
            << c.Zone << " " << c.Offset;
        EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", local.ToLocalTime(c.Written, c.Offset), kEn), c.Local)
            << c.Zone << " " << c.Offset;
    }
}

TEST(TickCount, TestsCanReplaceTheSource) {
    std::uint32_t now = 0xFFFFFFF0u;
    {
        // The replacement lasts as long as this object. The lambda refers to `now` itself, so the
        // change below is seen by the next call.
        TScopedTickSource source([&] { return now; });
        EXPECT_EQ(GetTickCount(), 0xFFFFFFF0u);
        // 0xFFFFFFF0 + 0x20 passes 2^32 and leaves 0x10.
        now += 0x20; // wraps
        EXPECT_EQ(GetTickCount(), 0x10u);
    }
    std::uint32_t a = GetTickCount();
    std::uint32_t b = GetTickCount();
    // Unsigned subtraction gives the right distance even if the counter wraps between the two
    // calls. A clock that went back would give a huge number and fail.
    EXPECT_LT(b - a, 1000u); // the real clock is back and moves forward
}

} // namespace
} // namespace zentik

namespace zentik {
namespace {

// The C library defines neither a thousands separator nor a currency sign for the C locale, so
// settings copied from it literally would give bare digits. Taking English instead gives
// $1,234.00.
TEST(FormatSettings, ThePosixCLocaleReadsAsEnglish) {
    TFormatSettings c = TFormatSettings::FromPosixLocale("C");
    TFormatSettings en = TFormatSettings::English();
    EXPECT_EQ(c.DecimalSeparator, '.');
    EXPECT_EQ(c.ThousandSeparator, en.ThousandSeparator);
    EXPECT_EQ(c.CurrencyString, en.CurrencyString);
    EXPECT_EQ(FormatCurrency(Currency::FromUnits(1234), c), "$1,234.00");
    // A locale that is not installed falls back to English as a whole.
    EXPECT_EQ(TFormatSettings::FromPosixLocale("xx_NOWHERE.UTF-8").DecimalSeparator, '.');
}

} // namespace
} // namespace zentik
