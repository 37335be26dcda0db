// SPDX-License-Identifier: GPL-3.0-or-later
#include <algorithm>
#include <climits>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/EConvertError.h"
#include "core/cabinet/TIndexedPage.h"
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
        EXPECT_EQ(TIndexedPage(c.Text).Rows(), c.Rows) << c.Text;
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
    for (const auto& c : cases) {
        EXPECT_EQ(TZentik::GetCell(c.Cell, c.Row, c.Text), c.Value) << c.Cell << "," << c.Row << " in " << c.Text;
        EXPECT_EQ(TIndexedPage(c.Text).Cell(c.Cell, c.Row), c.Value)
            << c.Cell << "," << c.Row << " in " << c.Text << ", indexed";
    }
}

// GetCell the traditional way: the cells of the first row counted, then the text cut from the front, one cell tag
// (or three characters when none is left) at a time. Nothing is remembered from one call to the next.
std::string CutCell(int cell, int row, std::string_view page) {
    std::string text(page);
    int cells = 0;
    if (const std::size_t rowEnd = text.find("</TR>"); rowEnd != std::string::npos) {
        std::string first = text.substr(0, rowEnd + 1);
        for (std::size_t at = first.find("<TD>"); at != std::string::npos; at = first.find("<TD>")) {
            first.erase(at, 4);
            ++cells;
        }
    }
    for (long long steps = cell + static_cast<long long>(cells) * (static_cast<long long>(row) - 1);
         steps > 0 && !text.empty(); --steps) {
        const std::size_t at = text.find("<TD>");
        text.erase(0, at == std::string::npos ? std::min<std::size_t>(3, text.size()) : at + 4);
    }
    const std::size_t end = text.find('<');
    return end == std::string::npos ? std::string() : text.substr(0, end);
}

// A table of `rows` rows of `cells` cells, each value its row and cell ("r2c3").
std::string Grid(int rows, int cells) {
    std::string page = "<TABLE>";
    for (int r = 1; r <= rows; ++r) {
        page += "<TR>";
        for (int c = 1; c <= cells; ++c)
            page += "<TD>r" + std::to_string(r) + "c" + std::to_string(c) + "</TD>";
        page += "</TR>\r";
    }
    return page + "</TABLE>";
}

// Every cell of rows `first`..`last`, cell after cell, then the next row.
std::vector<std::pair<int, int>> RowByRow(int first, int last, int cells) {
    std::vector<std::pair<int, int>> requests;
    for (int r = first; r <= last; ++r)
        for (int c = 1; c <= cells; ++c)
            requests.emplace_back(c, r);
    return requests;
}

TEST(IndexedPage, AnySequenceOfRequestsReadsAsCountingFromTheStart) {
    const std::string grid = Grid(12, 4);
    const std::vector<std::pair<int, int>> backwards = {{4, 9}, {3, 9}, {2, 9}, {1, 9}, {4, 3}, {1, 3}, {2, 1}};
    const std::vector<std::pair<int, int>> skipping = {{1, 1}, {2, 1}, {1, 4}, {3, 4}, {2, 11}, {4, 12}, {1, 13}};
    const std::vector<std::pair<int, int>> repeated = {{2, 2}, {2, 2}, {3, 2}, {3, 2}, {2, 2}, {1, 3}, {1, 3}};
    // Cell numbers past the row, cell 0, row 0, negative rows, and the very far end.
    const std::vector<std::pair<int, int>> odd = {{1, 1}, {9, 1},  {0, 2},       {1, 0},       {5, -1},
                                                  {3, 3}, {1, 40}, {1, INT_MAX}, {INT_MAX, 2}, {2, INT_MIN},
                                                  {2, 2}, {0, 0},  {3, 2},       {-5, 7},      {4, 12}};
    const struct {
        const char* Name;
        std::string Page;
        std::vector<std::pair<int, int>> Requests;
    } cases[] = {
        {"row by row", grid, RowByRow(1, 13, 4)},
        {"row by row, beyond the cells of a row", grid, RowByRow(1, 4, 6)},
        {"backwards", grid, backwards},
        {"skipping rows", grid, skipping},
        {"repeated cells", grid, repeated},
        {"odd numbers", grid, odd},
        // A row with a cell missing, and one with a cell too many: every later row shifts.
        {"ragged rows",
         "<TR><TD>1</TD><TD>2</TD><TD>3</TD></TR><TR><TD>4</TD><TD>5</TD></TR><TR><TD>6</TD><TD>7</TD><TD>8</TD>"
         "<TD>9</TD></TR><TR><TD>10</TD><TD>11</TD><TD>12</TD></TR>",
         RowByRow(1, 5, 3)},
        // Without "</TR>" every row reads as row 1.
        {"no row end", "<TD>a</TD><TD>b</TD><TD>c</TD>", RowByRow(1, 3, 4)},
        {"nested and odd tags",
         "<TR><T<TD>D>x</TD><TD><TD>y</TD><td>z</td><TD a>w</TD><TD><A HREF=q>link</A></TD></TR>"
         "<TR><TD>1<TD>2</TD><TD>3</TD><T D>4</TD></TR><TR><TD>5</TD>",
         RowByRow(1, 4, 5)},
        {"tail without a tag", "<TR><TD>a</TD><TD>b</TD></TR><TR><TD>c</TD><TD>d", RowByRow(1, 4, 3)},
        {"past the last tag", "<TR><TD>a</TD></TR>0123456789abcdefghij", RowByRow(1, 12, 2)},
        {"first row end far down", "<TD>1</TD><TD>2</TD><TD>3</TD><TD>4</TD><TD>5</TD></TR><TD>6</TD>",
         RowByRow(1, 3, 5)},
        {"empty", "", RowByRow(1, 2, 2)},
        {"row end alone", "</TR>", RowByRow(1, 2, 2)},
        {"no cell tag at all", "<tr><td>a</td></tr><TR></TR>", RowByRow(1, 3, 2)},
    };
    for (const auto& c : cases) {
        const TIndexedPage page(c.Page);
        for (std::size_t i = 0; i < c.Requests.size(); ++i) {
            const auto [cell, row] = c.Requests[i];
            const std::string expected = CutCell(cell, row, c.Page);
            EXPECT_EQ(page.Cell(cell, row), expected)
                << c.Name << ", request " << i << ": cell " << cell << " of row " << row;
            EXPECT_EQ(TZentik::GetCell(cell, row, c.Page), expected)
                << c.Name << ", request " << i << ": cell " << cell << " of row " << row << ", counted";
        }
    }
}

// Pages the way the client keeps them (line feeds out) that the cabinet, a proxy or a broken answer may send: every
// cell of every row around the table, and the far ends, read through the index and cut from the front.
TEST(IndexedPage, TrickyPagesReadCellByCellAsTheLiteralReader) {
    using namespace std::string_literals;
    const std::string summary =
        "<HTML><HEAD><TITLE>\xCA\xE0\xE1\xE8\xED\xE5\xF2</TITLE></HEAD>\r\n<BODY><TABLE>\r\n"
        "<TR><TD>M_ID</TD><TD>17</TD></TR>\r\n<TR><TD>M_BLOCK_OFF</TD><TD></TD></TR>\r\n"
        "</TABLE>\r\nM_USER_ACCOUNTS\r\n<TABLE>\r\n<TR><TD>1001</TD><TD>-12.50</TD><TD>100</TD>"
        "</TR>\r\n<TR><TD>1002</TD><TD>0.0001</TD><TD>x</TD></TR>\r\n</TABLE></BODY></HTML>\r\n";
    const std::string detail =
        "<HTML><BODY>\r\n<TABLE><TR><TD>Internet</TD><TD>1234.567</TD></TR><TR><TD>Local</TD><TD>n/a</TD></TR>"
        "</TABLE>M_IP_GROUPS<TABLE><TR><TD>10.0.0.1</TD><TD>255.255.255.0</TD><TD>demo</TD><TD>x</TD></TR></TABLE>"
        "M_BORDERS<TABLE><TR><TD>Internet</TD><TD>10240</TD><TD>0.90</TD><TD>over</TD></TR><TR><TD>Local</TD>"
        "<TD>ten</TD><TD>1</TD><TD>y</TD></TR></TABLE>M_PREPAID<TABLE><TR><TD>Internet</TD><TD>10240</TD></TR></TABLE>";
    const TServiceInfoParts parts = SplitServiceInfoPage(TZentik::StripLineFeeds(detail));
    const struct {
        const char* Name;
        std::string Page;
    } cases[] = {
        {"payments",
         "<HTML><BODY><TABLE>\r\n<TR><TD>13:45:20 15/01/2009</TD><TD>13:46:00 15/01/2009</TD><TD>500.00</TD>"
         "<TD>500</TD><TD>RUB</TD><TD>\xCA\xE0\xF0\xF2\xE0</TD><TD>Card id:123</TD></TR>\r\n<TR><TD>15/01/2009 "
         "13:45:20</TD><TD>x</TD><TD>1</TD><TD>1</TD><TD>a</TD><TD>b</TD><TD>c</TD></TR>\r\n</TABLE></BODY></HTML>"},
        {"services", "<TR><TD>1</TD><TD>x</TD><TD>Internet cmd=service_info&amp;id=7&amp;t=2</TD><TD>Tariff A</TD>"
                     "<TD>Mon Jan 5 00:00:00 2009 - Sat Jan 31 23:59:59 2009</TD><TD>450</TD><TD>12,5</TD></TR>\r\n"
                     "<TR><TD>#4</TD><TD></TD><TD>IP</TD><TD>T</TD><TD></TD><TD></TD><TD></TD></TR>\r\n"},
        {"summary, whole", summary},
        {"summary, its accounts", summary.substr(summary.find("M_USER_ACCOUNTS") + 15)},
        {"details, downloaded", parts.Downloaded},
        {"details, IP groups", parts.IPGroups},
        {"details, borders", parts.Borders},
        {"details, prepaid", parts.Prepaid},
        {"traffic", "<TABLE><TR><TD>Internet</TD><TD>1024.5</TD><TD>0.90</TD><TD>922.05</TD></TR><TR><TD>Local</TD>"
                    "<TD>1e308</TD><TD>1e300</TD><TD>-0</TD></TR></TABLE>"},
        {"tags joined by a removal", "<T<TR>R><T<TD>D></TR><TD>x</TR><TD>y</TR><TR><TD></TR><TR class=x>"
                                     "<TD align=r>1</TD></TR><TR><TD>tail"},
        {"cells that span, attributes, lower case",
         "<TR><TD colspan=2>a</TD><TD>b</TD><td>c</td><TD>d</TD></TR><TR><TD>e</TD><TD rowspan=3>f</TD></TR>"},
        {"nested tags in cells", "<TR><TD><TABLE><TR><TD>in</TD></TR></TABLE></TD><TD><B>bold</B></TD></TR>"
                                 "<TR><TD><A HREF=\"x?a=1&amp;b=2\">link</A></TD><TD>v</TD></TR>"},
        {"first row end inside a cell tag", "<TD><TD</TR>D>x</TD></TR><TR><TD>y</TD><TD>z</TD></TR>"},
        {"row end before any cell", "</TR><TR><TD>a</TD><TD>b</TD></TR><TR><TD>c</TD><TD>d</TD></TR>"},
        {"row end broken", "<TR><TD>a</TD><TD>b</TR<TR><TD>c</TD></T R><TR><TD>d</TD>"},
        {"a cell tag at the very end", "<TR><TD>a</TD></TR><TR><TD>"},
        {"a value at the very end", "<TR><TD>a</TD></TR><TR><TD>tail without an end"},
        {"tail with scattered tags", "<TR><TD>a</TD></TR>ab<cd<ef<gh<ij<kl<mn<"},
        {"tail without a tag", "<TR><TD>a</TD></TR>0123456789abcdefghij"},
        {"no tag at all", "plain text of no table"},
        {"a lone tag", "<"},
        {"cell tags only", "<TD><TD><TD><TD>"},
        {"a first row wider than the rest",
         "<TR><TD>1</TD><TD>2</TD><TD>3</TD><TD>4</TD><TD>5</TD></TR><TR><TD>6</TD></TR><TR><TD>7</TD></TR>"},
        {"control bytes and a zero byte",
         "<TR><TD>a\0b</TD><TD>\r\t\x01</TD></TR><TR><TD>\xFF\xFE</TD><TD>\0</TD></TR>"s},
        {"line ends kept as carriage returns", TZentik::StripLineFeeds("<TR>\r\n<TD>\r\na\r\n</TD>\r\n</TR>\r\n<TR>"
                                                                       "<TD>b</TD>\n</TR>\n")},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        const TIndexedPage page(c.Page);
        ASSERT_EQ(page.Text(), c.Page) << c.Name;
        ASSERT_EQ(page.Rows(), TZentik::CountRows(c.Page)) << c.Name;
        const int rows = page.Rows();
        const int cells = TZentik::CountCells(c.Page);
        for (int row = -1; row <= rows + 2; ++row)
            for (int cell = -1; cell <= std::max(cells, 4) + 2; ++cell)
                EXPECT_EQ(page.Cell(cell, row), CutCell(cell, row, c.Page))
                    << c.Name << ": cell " << cell << " of row " << row;
        // Every number of steps from the start, through the tags and on past the last one to the end.
        for (int cell = 1; cell <= static_cast<int>(c.Page.size()) + 2; ++cell)
            EXPECT_EQ(page.Cell(cell, 1), CutCell(cell, 1, c.Page)) << c.Name << ": cell " << cell << " of row 1";
        for (const auto& [cell, row] : std::vector<std::pair<int, int>>{
                 {INT_MAX, 1}, {1, INT_MAX}, {INT_MAX, INT_MAX}, {INT_MIN, 1}, {1, INT_MIN}, {INT_MIN, INT_MIN}})
            EXPECT_EQ(page.Cell(cell, row), CutCell(cell, row, c.Page))
                << c.Name << ": cell " << cell << " of row " << row;
    }
}

TEST(IndexedPage, PagesReadInTurnEachKeepTheirOwnCells) {
    const TIndexedPage wide(Grid(20, 5));
    const TIndexedPage narrow(Grid(20, 2));
    const TIndexedPage same(wide.Text()); // the same text in another page
    // A piece of the page that starts where the page starts.
    const TIndexedPage head(wide.Text().substr(0, wide.Text().size() / 2));
    for (int r = 1; r <= 21; ++r)
        for (int c = 1; c <= 5; ++c) {
            EXPECT_EQ(wide.Cell(c, r), CutCell(c, r, wide.Text())) << c << "," << r;
            EXPECT_EQ(narrow.Cell(c % 3, r), CutCell(c % 3, r, narrow.Text())) << c % 3 << "," << r;
            EXPECT_EQ(same.Cell(c, 22 - r), CutCell(c, 22 - r, same.Text())) << c << "," << 22 - r;
            EXPECT_EQ(head.Cell(c, r), CutCell(c, r, head.Text())) << c << "," << r << " of the head";
        }
}

TEST(IndexedPage, APageStoredAgainIsReadByItsOwnIndex) {
    // Each pair is two pages of the same length: the first is read up to the given cell, then the second is stored
    // in the same page and every cell is read again.
    const struct {
        const char* Name;
        std::string Before;
        std::string After;
    } cases[] = {
        {"another table", Grid(30, 3), Grid(30, 3).replace(7, 60, std::string(60, 'x'))},
        {"a cell more in the first row", "<TR><TD>1</TD><TD>2</TD></TR><TR><TD>3</TD><TD>4</TD></TR><TR><TD>5</TD>",
         "<TR><TD>1</TD><TD>2<TD>x</TR><TR><TD>3</TD><TD>4</TD></TR><TR><TD>5</TD>"},
        {"a cell less before the position", Grid(6, 3),
         [] {
             std::string page = Grid(6, 3);
             const std::size_t at = page.rfind("<TD>r6c1");
             page.replace(at, 4, "<td>");
             return page;
         }()},
        {"values changed, tags kept", Grid(40, 4),
         [] {
             std::string page = Grid(40, 4);
             std::replace(page.begin(), page.end(), 'c', 'k');
             return page;
         }()},
        {"rows shifted by one cell", Grid(40, 4),
         [] {
             // The first and the last rows as they were, a cell tag moved from the middle to the end.
             std::string page = Grid(40, 4);
             const std::size_t at = page.find("<TD>r20c2");
             page.erase(at, 4);
             page.insert(page.rfind("r40c4"), "<TD>");
             return page;
         }()},
        {"a cell tag gone in the middle", Grid(40, 4),
         [] {
             std::string page = Grid(40, 4);
             page.replace(page.find("<TD>r12c2"), 4, "<TX>");
             return page;
         }()},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(c.Before.size(), c.After.size()) << c.Name;
        TIndexedPage page(c.Before);
        for (int r = 1; r <= 42; ++r)
            for (int cell = 1; cell <= 4; ++cell)
                ASSERT_EQ(page.Cell(cell, r), CutCell(cell, r, c.Before)) << c.Name << ": before";
        const TIndexedPage kept = page; // a copy keeps the page it was taken from
        page = c.After;
        for (int r = 42; r >= 1; --r) // the last cell read first, then backwards
            for (int cell = 4; cell >= 1; --cell)
                EXPECT_EQ(page.Cell(cell, r), CutCell(cell, r, c.After))
                    << c.Name << ": cell " << cell << " of row " << r << " after the change";
        page = c.Before;
        (void)page.Cell(4, 42);
        page = c.After;
        for (int r = 1; r <= 42; ++r) // and forwards from the last cell read before the change
            for (int cell = 1; cell <= 4; ++cell) {
                EXPECT_EQ(page.Cell(cell, r), CutCell(cell, r, c.After))
                    << c.Name << ": cell " << cell << " of row " << r << " after the change, forwards";
                EXPECT_EQ(kept.Cell(cell, r), CutCell(cell, r, c.Before))
                    << c.Name << ": cell " << cell << " of row " << r << " of the copy";
            }
        const TIndexedPage moved = std::move(page);
        EXPECT_EQ(moved.Cell(2, 41), CutCell(2, 41, c.After)) << c.Name << ": moved";
    }
}

TEST(IndexedPage, ThreadsReadingOnePageAndTheirOwnDoNotMeet) {
    const TIndexedPage shared(Grid(60, 4));
    const TIndexedPage pages[] = {TIndexedPage(Grid(60, 3)), TIndexedPage(Grid(60, 5))};
    std::vector<std::string> mismatches[2];
    std::vector<std::thread> readers;
    for (int t = 0; t < 2; ++t)
        readers.emplace_back([&, t] {
            for (int r = 1; r <= 61; ++r)
                for (int c = 1; c <= 5; ++c) {
                    if (pages[t].Cell(c, r) != CutCell(c, r, pages[t].Text()))
                        mismatches[t].push_back(std::to_string(c) + "," + std::to_string(r));
                    if (shared.Cell(c, r) != CutCell(c, r, shared.Text()))
                        mismatches[t].push_back(std::to_string(c) + "," + std::to_string(r) + " of the shared page");
                }
        });
    for (auto& reader : readers)
        reader.join();
    EXPECT_TRUE(mismatches[0].empty() && mismatches[1].empty());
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
