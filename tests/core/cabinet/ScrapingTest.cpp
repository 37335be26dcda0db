// SPDX-License-Identifier: GPL-3.0-or-later
#include <optional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/EConvertError.h"
#include "core/cabinet/UnitZentik.h"

namespace zentik {
namespace {

TEST(GetMarkerValue, TakesTheValueNineCharactersAfterTheMarker) {
    struct {
        const char* Marker;
        const char* Text;
        const char* Value;
    } cases[] = {
        {"M_ID", "<TR><TD>M_ID</TD><TD>17</TD></TR>", "17"},
        {"M_ID", "<TR><TD>M_ID</TD> <TD>17</TD></TR>", ">17"}, // one blank more shifts the value
        {"M_ID", "<TD>M_ID</TD><TD>1</TD><TD>M_ID</TD><TD>2</TD>", "1"},
        // A marker that begins another finds whichever stands first.
        {"M_BASIC_ACCOUNT", "<TD>M_BASIC_ACCOUNT_BALANCE</TD><TD>12.5</TD><TD>M_BASIC_ACCOUNT</TD><TD>1001</TD>",
         "/TD>"},
        {"M_BASIC_ACCOUNT", "<TD>M_BASIC_ACCOUNT</TD><TD>1001</TD><TD>M_BASIC_ACCOUNT_BALANCE</TD><TD>12.5</TD>",
         "1001"},
        // Without the marker the text loses as many characters as if it had stood first.
        {"M_X", "0123456789ABCDEFGHIJ<", "BCDEFGHIJ"},
        {"M_ID", "<TD>M_ID</TD><TD>17", ""}, // no "<" after the value
        {"M_ID", "<TD>M_ID</TD>", ""},
        {"M_ID", "", ""},
        {"M_ID", "<TD>M_ID</TD><TD><A HREF=x>17</A></TD>", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TZentik::GetMarkerValue(c.Marker, c.Text), c.Value) << c.Marker << " in " << c.Text;
}

TEST(CountRowsAndCells, CountUppercaseTagsWithoutAttributes) {
    struct {
        const char* Text;
        int Rows;
        int Cells;
    } cases[] = {
        {"<TR><TD>1</TD><TD>2</TD></TR><TR><TD>3</TD></TR>", 2, 2},
        {"<TR><TD>1</TD><TD>2</TD>", 1, 0}, // no "</TR>": no cells
        {"", 0, 0},
        {"<tr><td>1</td></tr>", 0, 0}, // lower case is not a tag
        {"<TR class=x><TD align=r>1</TD></TR>", 0, 0},
        {"<T<TR>R><T<TD>D></TR>", 2, 2}, // a removal that forms a new tag counts it too
        {"<TD>x</TR><TD>y</TR>", 0, 1},  // cells of the first row only
        {"<TR><TD></TR>", 1, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TZentik::CountRows(c.Text), c.Rows) << c.Text;
        EXPECT_EQ(TZentik::CountCells(c.Text), c.Cells) << c.Text;
    }
}

TEST(GetCell, FindsTheCellByCountingCells) {
    const char* table = "<TR><TD>1</TD><TD>2</TD><TD>3</TD></TR>\r<TR><TD>4</TD><TD>5</TD><TD>6</TD></TR>\r";
    struct {
        int Cell;
        int Row;
        const char* Text;
        const char* Value;
    } cases[] = {
        {1, 1, table, "1"},
        {3, 1, table, "3"},
        {1, 2, table, "4"},
        {3, 2, table, "6"},
        {1, 3, table, "TD>"}, // past the last tag, each step drops three characters
        {4, 1, table, "4"},   // counting runs on into the next row
        // A row with a cell missing shifts every later row.
        {1, 3, "<TR><TD>1</TD><TD>2</TD></TR><TR><TD>3</TD></TR><TR><TD>4</TD><TD>5</TD></TR>", "5"},
        // Without "</TR>" the table has no cells per row and every row reads as row 1.
        {2, 5, "<TD>a</TD><TD>b</TD>", "b"},
        {1, 1, "<TR><TD><A HREF=x>link</A></TD></TR>", ""},
        {1, 1, "<TR><TD>tail", ""},
        {1, -2147483647 - 1, table, ""},     // no steps: the text up to its first "<"
        {2147483647, 2147483647, table, ""}, // far past the end
        {1, 1, "<tr><td>a</td></tr>", ">"},  // no cell tag at all: three characters dropped
    };
    for (const auto& c : cases)
        EXPECT_EQ(TZentik::GetCell(c.Cell, c.Row, c.Text), c.Value) << c.Cell << "," << c.Row << " in " << c.Text;
}

// The desktop's locales a subscriber may run under; the cabinet writes the same text under all of them.
std::vector<std::pair<const char*, TFormatSettings>> DesktopLocales() {
    TFormatSettings german = TFormatSettings::Russian(); // "15.01.2009", "," decimals, like ru_RU but "."-grouped
    german.ThousandSeparator = '.';
    TFormatSettings iso = TFormatSettings::English();
    iso.DateOrder = TDateOrder::YMD;
    iso.DateSeparator = '-';
    return {{"ru_RU", TFormatSettings::Russian()},
            {"en_US", TFormatSettings::English()},
            {"C", TFormatSettings::FromPosixLocale("C")},
            {"de_DE-like", german},
            {"ISO dates", iso}};
}

TEST(ValueConversions, NumbersReadTheCabinetsWayUnderEveryLocale) {
    for (const auto& [name, locale] : DesktopLocales()) {
        SCOPED_TRACE(name);
        TZentik z(locale);
        ASSERT_EQ(z.DecimalSeparator, ',');
        EXPECT_EQ(z.MoneyFromText("12.50").Value, 125000);
        EXPECT_EQ(z.MoneyFromText("-0.0001").Value, -1);
        EXPECT_EQ(z.MoneyFromText("12,5").Value, 125000);
        EXPECT_THROW(z.MoneyFromText("1.234.5"), EConvertError); // only the first point is replaced
        EXPECT_THROW(z.MoneyFromText("1,234.50"), EConvertError);
        EXPECT_THROW(z.MoneyFromText(""), EConvertError);
        EXPECT_THROW(z.MoneyFromText("12.5 RUB"), EConvertError);
        EXPECT_DOUBLE_EQ(z.FloatFromText("0.125"), 0.125);
        EXPECT_THROW(z.FloatFromText("1.2.3"), EConvertError);
    }
}

TEST(DateTimeFromText, ReadsDayMonthYearTimeFirstUnderEveryLocale) {
    const struct {
        const char* Text;
        std::optional<TDateTime> Value;
    } cases[] = {
        {"13:45:20 15/01/2009", EncodeDateTime(2009, 1, 15, 13, 45, 20)},
        {"09:00:00 05/12/2026", EncodeDateTime(2026, 12, 5, 9)}, // 5 December, never 12 May
        {"23:59:59 13/12/2026", EncodeDateTime(2026, 12, 13, 23, 59, 59)},
        {"00:00:00 29/02/2024", EncodeDateTime(2024, 2, 29)},
        {"15/01/2009", EncodeDateTime(2009, 1, 15)}, // a date alone
        {"15/01/2009 13:45:20", std::nullopt},       // the date first
        {"13:45:20 2009-01-15", std::nullopt},
        {"13:45:20 15.01.2009", std::nullopt}, // the cabinet writes "/" only
        {"13:45:20 12/31/2026", std::nullopt}, // month first
        {"25:00:00 15/01/2009", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [name, locale] : DesktopLocales()) {
        TZentik z(locale);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(name) + ": " + c.Text);
            if (c.Value)
                EXPECT_EQ(z.DateTimeFromText(c.Text), *c.Value);
            else
                EXPECT_THROW(z.DateTimeFromText(c.Text), EConvertError);
        }
        TPeriod p = z.PeriodFromText("Fri Dec 5 00:00:00 2026 - Wed Dec 31 23:59:59 2026");
        EXPECT_EQ(p.Start, EncodeDateTime(2026, 12, 5)) << name;
        EXPECT_EQ(p.End, EncodeDateTime(2026, 12, 31, 23, 59, 59)) << name;
    }
}

TEST(PeriodFromText, ReadsBothStamps) {
    TZentik z(TFormatSettings::Russian());
    TPeriod p = z.PeriodFromText("Mon Jan 5 00:00:00 2009 - Sat Jan 31 23:59:59 2009");
    EXPECT_EQ(p.Start, EncodeDateTime(2009, 1, 5));
    EXPECT_EQ(p.End, EncodeDateTime(2009, 1, 31, 23, 59, 59));

    // The padded day of the C library's form, and an end stamp whose month name is unknown: it keeps February.
    p = z.PeriodFromText("Thu Feb  5 08:30:00 2009 - Sat Xyz 28 23:59:59 2009");
    EXPECT_EQ(p.Start, EncodeDateTime(2009, 2, 5, 8, 30));
    EXPECT_EQ(p.End, EncodeDateTime(2009, 2, 28, 23, 59, 59));

    try {
        z.PeriodFromText("Mon jan 5 00:00:00 2009 - Sat Jan 31 23:59:59 2009");
        FAIL() << "a month name outside the list must fail";
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'5//2009 00:00:00' is not a valid date and time");
    }
    EXPECT_THROW(z.PeriodFromText("Mon Jan 5 00:00:00 2009 - Sat Jan 32 23:59:59 2009"), EConvertError);
    EXPECT_THROW(z.PeriodFromText("garbage"), EConvertError);
    EXPECT_THROW(z.PeriodFromText(""), EConvertError);
}

TEST(PercentEncode, WritesEveryByteOfTheUtf8Form) {
    EXPECT_EQ(TZentik::PercentEncode(""), "");
    EXPECT_EQ(TZentik::PercentEncode("abc"), "%61%62%63");
    EXPECT_EQ(TZentik::PercentEncode("\xFF 1"), "%D1%8F%20%31"); // "я 1"
}

TEST(EncodeQueryValue, KeepsOnlyUnreservedCharacters) {
    EXPECT_EQ(EncodeQueryValue("ivanov"), "ivanov");
    EXPECT_EQ(EncodeQueryValue("a-b.c_d~"), "a-b.c_d~");
    EXPECT_EQ(EncodeQueryValue("p&ss word#+1=%"), "p%26ss%20word%23%2B1%3D%25");
    EXPECT_EQ(EncodeQueryValue("\xEF\xE0\xF0\xEE\xEB\xFC"), "%D0%BF%D0%B0%D1%80%D0%BE%D0%BB%D1%8C"); // "пароль"
}

} // namespace
} // namespace zentik
