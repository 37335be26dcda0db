// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <functional>

#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <optional>

#include "TestSandbox.h"
#include "core/base/Conversions.h"
#include "core/base/Currency.h"
#include "core/base/TFormatSettings.h"
#include "core/base/Win1251.h"
#include "core/store/TDataTable.h"

namespace zentik {
namespace {

using namespace zentik::test;

// Six columns, each of a different type. The order is relied on: it is the order in which a saved
// row lists its attributes, and the round-trip test compares the definitions by index.
std::vector<TFieldDef> EveryType() {
    return {{"When", TFieldType::DateTime}, {"Name", TFieldType::String}, {"Text", TFieldType::Memo},
            {"N", TFieldType::Integer},     {"X", TFieldType::Float},     {"Money", TFieldType::Currency}};
}

// Rows whose every cell takes a different turn in the writer: escapes, Cyrillic, control characters, the string
// limit, dates at the edges of the calendar and with fractions, extreme numbers and money, and empty cells.
TDataTable TrickyRows() {
    TDataTable t(EveryType());
    t.CreateDataSet();
    // A nullptr or nullopt leaves the cell unset, and an unset cell is left out of the saved row;
    // an empty string is a value of its own and is written as Name="". The two must stay apart
    // here, since the expected text holds both forms.
    auto row = [&](std::optional<TDateTime> when, const char* name, const char* text, std::optional<std::int32_t> n,
                   std::optional<double> x, std::optional<std::int64_t> money) {
        t.Append();
        if (when)
            t.FieldByName("When").SetAsDateTime(*when);
        if (name)
            t.FieldByName("Name").SetAsString(name);
        if (text)
            t.FieldByName("Text").SetAsString(text);
        if (n)
            t.FieldByName("N").SetAsInteger(*n);
        if (x)
            t.FieldByName("X").SetAsFloat(*x);
        if (money)
            t.FieldByName("Money").SetAsCurrency(Currency::FromRaw(*money));
        t.Post();
    };
    // The raw amount counts ten-thousandths, so these are the ends of the money range: kMax is
    // written as 922337203685477.5807 and kMin as -922337203685477.5808. The magnitude of kMin
    // does not fit in the same signed type, so a writer that simply negates it would overflow.
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    // A raw -37 is less than one unit: it has to come out as -0.0037, with its sign and both
    // leading zeros of the fraction kept.
    row(EncodeDateTime(2025, 12, 1, 0, 2, 0), "Internet", "plain", 0, 0.25, -37);
    // The 999 milliseconds are dropped, not rounded up to 13:45:21. Byte 0x98 has no letter in
    // Windows-1251 and is written as the character U+0098. The minimum integer is spelled as a
    // subtraction because 2147483648 by itself is not an int. Negative zero keeps its sign and is
    // written as -0.
    row(EncodeDateTime(2009, 1, 15, 13, 45, 20, 999), "\xC8\xE2\xE0\xED\xEE\xE2 \xA8\xB8 \xB9 \x98", "a&b<c>d\"e'f",
        -2147483647 - 1, -0.0, kMin);
    // Tab, CR and LF are written as character references, because an XML reader turns the bare
    // characters in an attribute into spaces. 0x01 and 0x1F cannot stand in XML 1.0 at all and
    // become question marks; 0x7F can, and passes through as it is.
    row(EncodeDateTime(1, 1, 1), "tab\there\r\nnew\x01\x1F\x7F", "\r\n\t", 2147483647, 1e300, kMax);
    row(EncodeDateTime(9999, 12, 31, 23, 59, 59, 999), nullptr, nullptr, std::nullopt, std::nullopt, std::nullopt);
    // In a negative date-time the whole part counts days back from 30 December 1899, while the
    // fraction still runs forward from midnight. So -0.25 is 06:00 on 30 December 1899, not 18:00
    // the day before. 5e-324 is the smallest positive double.
    row(TDateTime{-0.25}, "", "", -1, 5e-324, 0);
    // Day -700000 falls before year 1, and .75 is 18:00, which gives -017-06-18T18:00:00 with the
    // sign taking one of the four places of the year. The spaces around the name must survive as
    // well.
    row(TDateTime{-700000.75}, " lead and trail ", "memo", 1, 0.1, 1);
    // The memo is literal text that merely looks like XML, so its ampersands are escaped once
    // more: &amp; becomes &amp;amp;. A raw 10000 is one whole unit and is written as 1, with no
    // decimals.
    row(EncodeDateTime(1899, 12, 29, 23, 59, 59, 700), "\xFF\xC0\xE0", "&amp;&#10;", 42, 123456789.125, 10000);
    row(std::nullopt, nullptr, "only text", std::nullopt, -1.5e-7, -10000);
    row(EncodeDateTime(2000, 2, 29, 12, 0, 0), "x", nullptr, std::nullopt, std::nullopt, 123456);
    // From here the rows vary money and floats. Trailing zeros of the fraction go and leading ones
    // stay: -5 gives -0.0005, 50 gives 0.005, 500 gives 0.05. Floats take their shortest form, so
    // 3.0 is 3 and 1e21 is 1e+21.
    row(EncodeDateTime(2024, 6, 30, 6, 7, 8), "y", nullptr, std::nullopt, 3.0, -5);
    row(EncodeDateTime(2024, 6, 30, 6, 7, 8), "z", nullptr, std::nullopt, 1e21, 50);
    row(EncodeDateTime(2024, 6, 30, 6, 7, 8), "", nullptr, std::nullopt, 1e-5, 500);
    row(EncodeDateTime(2024, 6, 30, 6, 7, 8), "\x7E", nullptr, std::nullopt, 12345.678, -999999999999);
    return t;
}

// Every row of the fixture as the writer has always written it, byte for byte: the platform and older copies of this
// program must keep reading what it saves.
TEST(DataTable, SavesTrickyRowsByteForByte) {
    const std::string saved = TrickyRows().ToXml();
    const std::string expectedRows =
        "<rs:data>\n"
        "\t<z:row When=\"2025-12-01T00:02:00\" Name=\"Internet\" Text=\"plain\" N=\"0\" X=\"0.25\" "
        "Money=\"-0.0037\"/>\n"
        "\t<z:row When=\"2009-01-15T13:45:20\" Name=\"\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2 "
        "\xD0\x81\xD1\x91 \xE2\x84\x96 \xC2\x98\" Text=\"a&amp;b&lt;c&gt;d&quot;e'f\" N=\"-2147483648\" X=\"-0\" "
        "Money=\"-922337203685477.5808\"/>\n"
        "\t<z:row When=\"0001-01-01T00:00:00\" Name=\"tab&#9;here&#13;&#10;new??\x7F\" Text=\"&#13;&#10;&#9;\" "
        "N=\"2147483647\" X=\"1e+300\" Money=\"922337203685477.5807\"/>\n"
        "\t<z:row When=\"9999-12-31T23:59:59\"/>\n"
        "\t<z:row When=\"1899-12-30T06:00:00\" Name=\"\" Text=\"\" N=\"-1\" X=\"5e-324\" Money=\"0\"/>\n"
        "\t<z:row When=\"-017-06-18T18:00:00\" Name=\" lead and trail \" Text=\"memo\" N=\"1\" X=\"0.1\" "
        "Money=\"0.0001\"/>\n"
        "\t<z:row When=\"1899-12-29T23:59:59\" Name=\"\xD1\x8F\xD0\x90\xD0\xB0\" Text=\"&amp;amp;&amp;#10;\" N=\"42\" "
        "X=\"123456789.125\" Money=\"1\"/>\n"
        "\t<z:row Text=\"only text\" X=\"-1.5e-07\" Money=\"-1\"/>\n"
        "\t<z:row When=\"2000-02-29T12:00:00\" Name=\"x\" Money=\"12.3456\"/>\n"
        "\t<z:row When=\"2024-06-30T06:07:08\" Name=\"y\" X=\"3\" Money=\"-0.0005\"/>\n"
        "\t<z:row When=\"2024-06-30T06:07:08\" Name=\"z\" X=\"1e+21\" Money=\"0.005\"/>\n"
        "\t<z:row When=\"2024-06-30T06:07:08\" Name=\"\" X=\"1e-05\" Money=\"0.05\"/>\n"
        "\t<z:row When=\"2024-06-30T06:07:08\" Name=\"~\" X=\"12345.678\" Money=\"-99999999.9999\"/>\n"
        "</rs:data>\n"
        "</xml>\n";
    // Stops the test when the section is missing; otherwise substr would be given npos and throw
    // instead of reporting a failure.
    ASSERT_NE(saved.find("<rs:data>\n"), std::string::npos);
    // The comparison starts at the data section. The schema before it has its own test,
    // ColumnsAreDeclaredInThePlatformsForm.
    EXPECT_EQ(saved.substr(saved.find("<rs:data>\n")), expectedRows);

    // A year before 1 is written as the calendar gives it but not read back; every other row comes back.
    TDataTable readable = TrickyRows();
    // MoveTo counts from 1, so this is the row dated -700000.75, the sixth one TrickyRows adds. A
    // row put in before it there shifts this number.
    readable.MoveTo(6);
    readable.Delete();
    const std::string again = readable.ToXml();
    TDataTable loaded;
    loaded.FromXml(again);
    // Comparing the saved text checks columns, nulls and values in one go. Loading has already
    // dropped nothing that saving kept, because fractions of a second were gone from the first
    // file.
    EXPECT_EQ(loaded.ToXml(), again) << "a loaded table saves the file it was loaded from";
}

// The head of a file with one column `C` of the given type, up to its data section.
std::string OneColumnHead(const char* type) {
    // `type` is pasted into the datatype element as it stands, so the caller passes whole
    // attributes. The text ends inside the data section: the caller adds its rows and closes
    // rs:data and xml itself.
    return std::string("<xml xmlns:s='uuid:x' xmlns:dt='uuid:y' xmlns:rs='urn:schemas-microsoft-com:rowset' "
                       "xmlns:z='#RowsetSchema'><s:Schema id='RowsetSchema'><s:ElementType name='row'>"
                       "<s:AttributeType name='C'><s:datatype ") +
           type + "/></s:AttributeType></s:ElementType></s:Schema><rs:data>";
}

// A cell reads as the general conversions read the attribute's value: text from UTF-8 cut to 255 characters, money
// through TryStrToCurr, numbers through from_chars and TryStrToInt; a value they refuse makes the file damaged.
TEST(DataTable, ReadsEachCellAsTheGeneralConversionsDo) {
    struct TCase {
        const char* Type;  // the datatype's attributes
        std::string Value; // as it stands in the file
    };
    // The first two differ in rs:long, which makes a string column a memo. A memo is not cut, so
    // both take the same texts below and differ in the expected length alone.
    const char* const kString = "dt:type='string' dt:maxLength='255'";
    const char* const kMemo = "dt:type='string' rs:long='true'";
    const char* const kMoney = "dt:type='number' rs:dbtype='currency'";
    const std::string cyrillic = "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD"; // "Иван"
    std::vector<TCase> cases;
    // The lengths sit around the limit of 255. It counts characters after conversion, not UTF-8
    // bytes: 254 letters d and four Cyrillic ones are 262 bytes but 258 characters, and the cut
    // keeps the first Cyrillic letter. The others cover an unfinished UTF-8 sequence, a byte order
    // mark, a character outside Windows-1251, entities and bare control characters.
    for (const char* text : {kString, kMemo})
        for (const std::string& value :
             {std::string("Internet"), std::string(), std::string(255, 'a'), std::string(256, 'b'),
              std::string(300, 'c'), std::string(254, 'd') + cyrillic, cyrillic + std::string(300, 'e'),
              std::string("\xC3"), std::string("\xEF\xBB\xBF") + "bom", std::string("a\xE2\x82\xAC b"),
              std::string("\xE6\x97\xA5"), std::string("a&amp;b&lt;&quot;"), std::string("1&#10;2&#9;3"),
              std::string("tab\there"), std::string(" \x7F ")})
            cases.push_back({text, value});
    // The long numbers stand on both sides of the 64-bit range: ...5807 is the largest amount and
    // ...5808 is one step too many, while below zero ...5808 still fits and ...5809 does not.
    // 1.00005 and 1.00015 put a half in the fifth decimal. No outcome is listed, since
    // TryStrToCurr decides it below.
    for (const char* value : {"0",
                              "-0",
                              "7",
                              "12.5",
                              "-0.0037",
                              "-37",
                              "0.0001",
                              "922337203685477.5807",
                              "-922337203685477.5808",
                              "922337203685477.5808",
                              "-922337203685477.5809",
                              "99999999999999.9999",
                              "-99999999999999.9999",
                              "999999999999999.9999",
                              "00000000000000000001",
                              "1.23456",
                              "1.00005",
                              "1.00015",
                              "-0.00005",
                              " 7 ",
                              "+7",
                              ".5",
                              "5.",
                              "-",
                              "",
                              ".",
                              "1.2.3",
                              "1e5",
                              "1,5",
                              "12.34567890123",
                              "--1",
                              "0x10"})
        cases.push_back({kMoney, value});
    // 1e400 is beyond a double. from_chars takes no leading space or plus sign; in "1 " and
    // "0x1p3" it stops early, after the 1 and after the 0. It does accept nan and inf, which the
    // check for a finite number then turns down.
    for (const char* value : {"0.1", "-0", "1e300", "1e400", "nan", "inf", " 1", "1 ", "0x1p3", "+1", "12345.678"})
        cases.push_back({"dt:type='float'", value});
    for (const char* value : {"42", "-2147483648", "2147483647", "2147483648", " 5", "5 ", "+5", "", "1.0"})
        cases.push_back({"dt:type='int'", value});

    // Money in a file has a decimal point, so the expected amount is parsed with the point set
    // explicitly and does not depend on a default separator.
    TFormatSettings point;
    point.DecimalSeparator = '.';
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Type) + " '" + c.Value + "'");
        // The value goes between single quotes unescaped, so a case must not contain an
        // apostrophe; entities such as &amp; are meant to reach the parser.
        const std::string file = OneColumnHead(c.Type) + "<z:row C='" + c.Value + "'/></rs:data></xml>";
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(file.c_str()));
        // The expected value starts from what the XML parser returns, not from c.Value: entities
        // are decoded by then, and a bare tab has become a space while &#9; is still a tab.
        const std::string value = doc.select_node("//z:row").node().attribute("C").value();

        TDataTable t;
        const std::string type = c.Type;
        if (type == kString || type == kMemo) {
            t.FromXml(file);
            t.First();
            const std::string win1251 = Utf8ToWin1251(value);
            // The cut is made on the converted text, where one byte is one character. Cutting the
            // UTF-8 first would keep fewer Cyrillic letters and could split one in half.
            EXPECT_EQ(t.FieldByName("C").AsString(), type == kString ? win1251.substr(0, 255) : win1251);
        } else if (type == kMoney) {
            Currency money;
            if (TryStrToCurr(value, money, point)) {
                t.FromXml(file);
                t.First();
                EXPECT_EQ(t.FieldByName("C").AsCurrency(), money);
            } else {
                EXPECT_THROW(t.FromXml(file), EDataFileError);
            }
        } else if (type == "dt:type='float'") {
            double number = 0;
            const auto r = std::from_chars(value.data(), value.data() + value.size(), number);
            // All three conditions are needed: the number is in range, the whole text was used up,
            // and the result is neither infinite nor NaN.
            if (r.ec == std::errc() && r.ptr == value.data() + value.size() && std::isfinite(number)) {
                t.FromXml(file);
                t.First();
                EXPECT_EQ(t.FieldByName("C").AsFloat(), number);
                // Zero and negative zero compare equal, so the line above would not notice a lost
                // sign in "-0".
                EXPECT_EQ(std::signbit(t.FieldByName("C").AsFloat()), std::signbit(number));
            } else {
                EXPECT_THROW(t.FromXml(file), EDataFileError);
            }
        } else {
            std::int32_t number = 0;
            if (TryStrToInt(value, number)) {
                t.FromXml(file);
                t.First();
                EXPECT_EQ(t.FieldByName("C").AsInteger(), number);
            } else {
                EXPECT_THROW(t.FromXml(file), EDataFileError);
            }
        }
    }
}

// Rows name their columns in any order, in any case, more than once (the last one holds) or not at all, beside the
// platform's own rs: attributes; where two columns differ in case alone, a name finds the first of them.
TEST(DataTable, RowsNameTheirColumnsInAnyOrder) {
    // The third row is the telling one: a='3' fills A, rs:forcenull='A' does not empty it, and
    // b='three' goes to B, the first column that matches when case is ignored. In the fourth row
    // the later of the repeated values stands, giving 5 and six. The fifth row names nothing and
    // still counts as a row.
    const std::string file = "<xml xmlns:s='uuid:x' xmlns:dt='uuid:y' xmlns:rs='urn:schemas-microsoft-com:rowset' "
                             "xmlns:z='#RowsetSchema'><s:Schema id='RowsetSchema'><s:ElementType name='row'>"
                             "<s:AttributeType name='A'><s:datatype dt:type='int'/></s:AttributeType>"
                             "<s:AttributeType name='B'><s:datatype dt:type='string'/></s:AttributeType>"
                             "<s:AttributeType name='b'><s:datatype dt:type='string'/></s:AttributeType>"
                             "</s:ElementType></s:Schema><rs:data>"
                             "<z:row A='1' B='one'/>"
                             "<z:row B='two' A='2'/>"
                             "<z:row rs:forcenull='A' a='3' rs:x='y' b='three'/>"
                             "<z:row A='4' A='5' B='five' B='six'/>"
                             "<z:row/>"
                             "<z:row B='seven'/>"
                             "<z:row A='8' B='eight'/>"
                             "</rs:data></xml>";
    TDataTable t;
    t.FromXml(file);
    std::vector<std::string> got;
    // B and b are read by index, since a name would reach B both times. RecNo() counts from 1 and
    // the indexed calls from 0, hence the minus one. A dash marks a null cell, and the last column
    // shows one in every row because nothing can reach it by name.
    for (t.First(); !t.Eof(); t.Next())
        got.push_back(
            (t.FieldByName("A").IsNull() ? std::string("-") : std::to_string(t.FieldByName("A").AsInteger())) + " " +
            (t.IsNull(static_cast<std::size_t>(t.RecNo() - 1), 1) ? "-" : t.TextAt(t.RecNo() - 1, 1)) + " " +
            (t.IsNull(static_cast<std::size_t>(t.RecNo() - 1), 2) ? "-" : t.TextAt(t.RecNo() - 1, 2)));
    EXPECT_EQ(got, (std::vector<std::string>{"1 one -", "2 two -", "3 three -", "5 six -", "- - -", "- seven -",
                                             "8 eight -"}));

    // The first row is good and the second names an unknown D. One such row refuses the whole
    // file; the rows before it are not accepted on their own.
    EXPECT_THROW(t.FromXml(OneColumnHead("dt:type='int'") + "<z:row C='1'/><z:row D='1'/></rs:data></xml>"),
                 EDataFileError)
        << "a column the schema does not have, after rows that were fine";
}

// Follows three rows through a file and back: one with every cell filled, one with a name alone,
// one with nothing set. Between saving and loading, the file is also read with pugixml, so that a
// mistake shared by the table's writer and reader would still show.
TEST(DataTable, EveryTypeAndEmptyValuesComeBackExactly) {
    TSandbox box;
    TDataTable t(EveryType());
    t.CreateDataSet();
    const std::string cyrillic = "\xC8\xE2\xE0\xED\xEE\xE2 & <\"co\"> \xB9 5"; // Иванов & <"co"> № 5
    // Far longer than the 255 characters of a string column, and with a line break and a tab,
    // which come back only if they were saved as character references.
    const std::string memo = cyrillic + "\r\nline two\ttab " + std::string(5000, 'm');
    t.Append();
    // The 123 milliseconds are there to be lost: the file and the loaded table below both have
    // 13:45:20 exactly.
    t.FieldByName("When").SetAsDateTime(EncodeDateTime(2009, 1, 15, 13, 45, 20, 123));
    t.FieldByName("Name").SetAsString(cyrillic);
    t.FieldByName("Text").SetAsString(memo);
    t.FieldByName("N").SetAsInteger(-2147483647 - 1);
    t.FieldByName("X").SetAsFloat(0.1);
    t.FieldByName("Money").SetAsCurrency(Currency::FromRaw(123456)); // 12.3456
    t.Post();
    t.Append();
    t.FieldByName("Name").SetAsString(std::string(300, 's')); // cut to 255
    t.Post();
    t.Append();
    t.Post(); // all empty
    ASSERT_EQ(t.RecordCount(), 3);
    t.SaveToFile(box.File("t.xml"));

    // Well-formed XML in the recordset form, empty values left out.
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file(box.File("t.xml").c_str()));
    EXPECT_STREQ(doc.document_element().name(), "xml");
    // pugixml does not resolve namespaces. Prefixes are plain parts of the names, which is why the
    // declaration is looked up as an attribute and the rows as "rs:data" and "z:row".
    EXPECT_STREQ(doc.document_element().attribute("xmlns:rs").value(), "urn:schemas-microsoft-com:rowset");
    auto rows = doc.document_element().child("rs:data").children("z:row");
    auto row = rows.begin();
    EXPECT_STREQ(row->attribute("When").value(), "2009-01-15T13:45:20") << "date-times to the second";
    EXPECT_STREQ(row->attribute("Money").value(), "12.3456");
    EXPECT_STREQ(row->attribute("X").value(), "0.1");
    // The third row, two steps on from the first, has no attributes at all: a null is shown by
    // absence, not by an empty value.
    EXPECT_EQ(std::distance(std::next(row, 2)->attributes_begin(), std::next(row, 2)->attributes_end()), 0);

    // Built without columns, so the definitions compared below can have come from the schema in
    // the file alone.
    TDataTable back;
    back.LoadFromFile(box.File("t.xml"));
    ASSERT_EQ(back.FieldDefs().size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(back.FieldDefs()[i].Name, EveryType()[i].Name);
        EXPECT_EQ(back.FieldDefs()[i].Type, EveryType()[i].Type);
    }
    ASSERT_EQ(back.RecordCount(), 3);
    back.First();
    EXPECT_EQ(back.FieldByName("When").AsDateTime(), EncodeDateTime(2009, 1, 15, 13, 45, 20));
    EXPECT_EQ(back.FieldByName("Name").AsString(), cyrillic);
    EXPECT_EQ(back.FieldByName("Text").AsString(), memo);
    EXPECT_EQ(back.FieldByName("N").AsInteger(), -2147483647 - 1);
    // Exact equality is intended: the shortest text of a double that reads back to the same value
    // loses nothing, so no tolerance is needed.
    EXPECT_EQ(back.FieldByName("X").AsFloat(), 0.1);
    EXPECT_EQ(back.FieldByName("Money").AsCurrency(), Currency::FromRaw(123456));
    back.Next();
    EXPECT_EQ(back.FieldByName("Name").AsString(), std::string(255, 's'));
    EXPECT_TRUE(back.FieldByName("When").IsNull());
    back.Next();
    for (const auto& def : EveryType())
        EXPECT_TRUE(back.FieldByName(def.Name).IsNull()) << def.Name;
    // A null cell can still be read: money gives zero and text gives an empty string. A caller
    // that must tell null from zero has to ask IsNull().
    EXPECT_EQ(back.FieldByName("Money").AsCurrency(), Currency{});
    EXPECT_EQ(back.FieldByName("Name").AsString(), "");
    // The cursor was on the third and last row; one more step passes the end and sets Eof().
    back.Next();
    EXPECT_TRUE(back.Eof());

    // An empty table keeps its columns.
    TDataTable empty(EveryType());
    // A file with a schema and an empty data section is valid, and the columns survive although no
    // row mentions them.
    empty.CreateDataSet();
    empty.SaveToFile(box.File("empty.xml"));
    TDataTable emptyBack;
    emptyBack.LoadFromFile(box.File("empty.xml"));
    EXPECT_EQ(emptyBack.RecordCount(), 0);
    EXPECT_EQ(emptyBack.FieldDefs().size(), 6u);
    EXPECT_TRUE(emptyBack.Eof());
}

// The platform's own files differ from those the table saves: single quotes, hexadecimal character
// references, money declared as i8 instead of number, and pending edits wrapped in elements of
// their own. The table has to read this form too.
TEST(DataTable, ReadsWhatThePlatformItselfWrites) {
    // As the platform's recordset persistence writes a client table with rows not yet sent anywhere.
    const std::string file =
        "<xml xmlns:s='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882'\r\n"
        "\txmlns:dt='uuid:C2F41010-65B3-11d1-A29F-00AA00C14882'\r\n"
        "\txmlns:rs='urn:schemas-microsoft-com:rowset'\r\n"
        "\txmlns:z='#RowsetSchema'>\r\n"
        "<s:Schema id='RowsetSchema'>\r\n"
        "\t<s:ElementType name='row' content='eltOnly' rs:updatable='true'>\r\n"
        "\t\t<s:AttributeType name='SendDate' rs:number='1' rs:nullable='true' rs:write='true'>\r\n"
        "\t\t\t<s:datatype dt:type='dateTime' rs:dbtype='variantdate' dt:maxLength='16' rs:precision='0' "
        "rs:fixedlength='true'/>\r\n"
        "\t\t</s:AttributeType>\r\n"
        "\t\t<s:AttributeType name='Subject' rs:number='2' rs:nullable='true' rs:write='true'>\r\n"
        "\t\t\t<s:datatype dt:type='string' dt:maxLength='255' rs:precision='0'/>\r\n"
        "\t\t</s:AttributeType>\r\n"
        "\t\t<s:AttributeType name='Message' rs:number='3' rs:nullable='true' rs:write='true'>\r\n"
        "\t\t\t<s:datatype dt:type='string' dt:maxLength='2147483647' rs:precision='0' rs:long='true'/>\r\n"
        "\t\t</s:AttributeType>\r\n"
        "\t\t<s:AttributeType name='State' rs:number='4' rs:nullable='true' rs:write='true'>\r\n"
        "\t\t\t<s:datatype dt:type='int' dt:maxLength='4' rs:precision='10' rs:fixedlength='true'/>\r\n"
        "\t\t</s:AttributeType>\r\n"
        "\t\t<s:AttributeType name='Sum' rs:number='5' rs:nullable='true' rs:write='true'>\r\n"
        "\t\t\t<s:datatype dt:type='i8' rs:dbtype='currency' dt:maxLength='8' rs:precision='19' "
        "rs:fixedlength='true'/>\r\n"
        "\t\t</s:AttributeType>\r\n"
        "\t\t<s:extends type='rs:rowbase'/>\r\n"
        "\t</s:ElementType>\r\n"
        "</s:Schema>\r\n"
        "<rs:data>\r\n"
        "\t<z:row SendDate='2009-01-15T13:45:20' Subject='\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82' "
        "Message='a&#x0D;&#x0A;b' State='1' Sum='-5.25'/>\r\n"
        "\t<rs:insert>\r\n"
        "\t\t<z:row SendDate='2009-01-16T08:00:00' State='-1'/>\r\n"
        "\t</rs:insert>\r\n"
        "\t<rs:delete>\r\n"
        "\t\t<z:row SendDate='2001-01-01T00:00:00' State='0'/>\r\n"
        "\t</rs:delete>\r\n"
        "</rs:data>\r\n"
        "</xml>";
    TDataTable t;
    t.FromXml(file);
    // Two of the three row elements count. The one inside rs:insert is a live row that was not
    // sent yet; the one inside rs:delete is gone and must not come back on loading.
    ASSERT_EQ(t.RecordCount(), 2);
    // Subject and Message are both dt:type='string'; rs:long='true' is what makes this one a memo.
    EXPECT_EQ(t.FieldDefs()[2].Type, TFieldType::Memo);
    t.First();
    EXPECT_EQ(t.FieldByName("Subject").AsString(), "\xCF\xF0\xE8\xE2\xE5\xF2"); // "Привет"
    EXPECT_EQ(t.FieldByName("Message").AsString(), "a\r\nb");
    // The i8 type suggests a whole number, but rs:dbtype='currency' rules: the text is a decimal
    // amount, and -5.25 is -52500 ten-thousandths.
    EXPECT_EQ(t.FieldByName("Sum").AsCurrency(), Currency::FromRaw(-52500));
    t.Next();
    EXPECT_EQ(t.FieldByName("State").AsInteger(), -1);
    EXPECT_TRUE(t.FieldByName("Subject").IsNull());
}

// Each column type is declared as the platform declares it, so that the platform reads the file back.
TEST(DataTable, ColumnsAreDeclaredInThePlatformsForm) {
    TDataTable t(EveryType());
    t.CreateDataSet();
    pugi::xml_document doc;
    const std::string xml = t.ToXml();
    ASSERT_TRUE(doc.load_string(xml.c_str()));
    struct TExpected {
        const char* Column;
        const char* Type;
        const char* DbType; // "" for none
        const char* IsLong;
    };
    // An absent attribute reads as "" in pugixml, so "" here means that the attribute is missing
    // or empty. Name and Text differ in rs:long alone; without it a memo would load as a string
    // and be cut to 255 characters.
    const TExpected expected[] = {
        {"When", "dateTime", "variantdate", ""},
        {"Name", "string", "str", ""},
        {"Text", "string", "str", "true"},
        {"N", "int", "", ""},
        {"X", "float", "", ""},
        {"Money", "number", "currency", ""},
    };
    for (const TExpected& e : expected) {
        SCOPED_TRACE(e.Column);
        const pugi::xml_node datatype =
            doc.select_node(("//s:AttributeType[@name='" + std::string(e.Column) + "']/s:datatype").c_str()).node();
        // Without this check a column missing from the schema would pass as one with empty
        // attributes, and the comparisons below would report misleading differences.
        ASSERT_TRUE(datatype);
        EXPECT_STREQ(datatype.attribute("dt:type").value(), e.Type);
        EXPECT_STREQ(datatype.attribute("rs:dbtype").value(), e.DbType);
        EXPECT_STREQ(datatype.attribute("rs:long").value(), e.IsLong);
    }
}

// Date-times are written to the second, the fraction dropped (a moment stays on its own day), and a fraction read
// from a file is dropped the same way, so that a loaded table saves the file it would load again.
TEST(DataTable, DateTimesAreKeptToTheSecond) {
    struct TCase {
        TDateTime Value;
        const char* Written;
    };
    // .499 and .500 stand on either side of a half, and both must give :20, where rounding would
    // give :21 for the second. The cases at 23:59:59 would round into the next day, and the last
    // of them past year 9999. Those of 1899 and 1800 have negative values, whose fraction still
    // counts forward within the day.
    const TCase cases[] = {
        {EncodeDateTime(2009, 1, 15, 13, 45, 20, 499), "2009-01-15T13:45:20"},
        {EncodeDateTime(2009, 1, 15, 13, 45, 20, 500), "2009-01-15T13:45:20"},
        {EncodeDateTime(2008, 12, 31, 23, 59, 59, 900), "2008-12-31T23:59:59"}, // not the next year's first second
        {EncodeDateTime(1899, 12, 29, 23, 59, 59, 700), "1899-12-29T23:59:59"},
        {EncodeDateTime(1800, 2, 28, 23, 59, 59, 999), "1800-02-28T23:59:59"},
        {EncodeDateTime(9999, 12, 31, 23, 59, 59, 999), "9999-12-31T23:59:59"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Written);
        TDataTable t({{"D", TFieldType::DateTime}});
        t.CreateDataSet();
        t.Append();
        t.FieldByName("D").SetAsDateTime(c.Value);
        t.Post();
        const std::string saved = t.ToXml();
        EXPECT_NE(saved.find(std::string("D=\"") + c.Written + "\""), std::string::npos) << saved;

        // The same moment with its fraction in a file reads as the written second, and saves unchanged.
        std::string withFraction = saved;
        const std::string fraction = FormatDateTime(".zzz", c.Value, TFormatSettings::English());
        // The offset of 3 skips D=" and lands on the first digit of the year. The position found
        // in `saved` holds for `withFraction`, which is still an identical copy. The first case
        // turns into D="2009-01-15T13:45:20.499".
        withFraction.replace(saved.find(std::string("D=\"") + c.Written) + 3, std::string(c.Written).size(),
                             FormatDateTime("yyyy-mm-dd\"T\"hh:nn:ss", c.Value, TFormatSettings::English()) + fraction);
        TDataTable loaded;
        loaded.FromXml(withFraction);
        loaded.First();
        EXPECT_EQ(loaded.FieldByName("D").AsString(), c.Written);
        EXPECT_EQ(loaded.ToXml(), saved);
    }
}

// Text sorts by letters, not bytes: case folded, "Ё" right after "Е", Russian after Latin; texts that differ in case
// alone keep their byte order. An empty value comes first.
TEST(DataTable, TextSortsByLetters) {
    // Several neighbours are there for one rule each: "10" before "9", because digits compare as
    // text; "banana" before "Zebra", which bytes would reverse; "ель" before "Ёж", so Ё is a
    // letter after Е and not a variant of it; "Banana" before "banana", a tie settled by bytes.
    // The nullptr stands for a null cell.
    const std::vector<const char*> ascending = {nullptr, "10",      "9",        "apple",   "Banana", "banana",
                                                "Zebra", "абрикос", "Апельсин", "Ежевика", "елка",   "ель",
                                                "Ёж",    "ЁЛКА",    "ёлка",     "Жук",     "яблоко", "Ягода"};
    // A fixed shuffle of the indexes 0 to 17, so each run starts from the same unsorted rows. A
    // word added above needs its index here as well; the check below compares the lengths alone.
    const std::vector<std::size_t> insertOrder = {13, 2, 16, 7, 0, 11, 4, 9, 15, 1, 14, 6, 17, 3, 10, 8, 12, 5};
    ASSERT_EQ(insertOrder.size(), ascending.size());
    for (TFieldType type : {TFieldType::String, TFieldType::Memo}) {
        for (bool descending : {false, true}) {
            SCOPED_TRACE(std::string(type == TFieldType::Memo ? "memo" : "string") + (descending ? " DESC" : " ASC"));
            TDataTable t({{"Word", type}});
            t.CreateDataSet();
            for (std::size_t i : insertOrder) {
                t.Append();
                if (ascending[i])
                    t.FieldByName("Word").SetAsString(Utf8ToWin1251(ascending[i]));
                t.Post();
            }
            t.SetSort(descending ? "Word DESC" : "Word ASC");
            std::vector<std::string> got, want;
            for (t.First(); !t.Eof(); t.Next())
                got.push_back(t.FieldByName("Word").IsNull() ? "(empty)"
                                                             : Win1251ToUtf8(t.FieldByName("Word").AsString()));
            for (const char* word : ascending)
                want.push_back(word ? word : "(empty)");
            // Descending is the exact reverse, ties included. "Banana" is inserted before
            // "banana", so a stable sort that took them for equal would still pass the ascending
            // run; this one would catch it.
            if (descending)
                std::reverse(want.begin(), want.end());
            EXPECT_EQ(got, want);
        }
    }
}

TEST(DataTable, DamagedFilesAreRefusedAndLeaveTheTableAlone) {
    // The shared head ends after the schema, so each case supplies its own data section or, in one
    // of them, leaves it out.
    const std::string head = "<xml xmlns:s='uuid:x' xmlns:dt='uuid:y' xmlns:rs='urn:schemas-microsoft-com:rowset' "
                             "xmlns:z='#RowsetSchema'><s:Schema id='RowsetSchema'><s:ElementType name='row'>"
                             "<s:AttributeType name='N'><s:datatype dt:type='int'/></s:AttributeType>"
                             "<s:AttributeType name='D'><s:datatype dt:type='dateTime'/></s:AttributeType>"
                             "</s:ElementType></s:Schema>";
    const std::string cases[] = {
        "",
        "not xml at all",
        head + "<rs:data><z:row N='1'/>",                   // cut short
        head + "<rs:data><z:row N='one'/></rs:data></xml>", // a value of the wrong type
        head + "<rs:data><z:row D='2009-13-01T00:00:00'/></rs:data></xml>",
        head + "<rs:data><z:row Q='1'/></rs:data></xml>", // a column the schema does not have
        head + "</xml>",                                  // no data section
        "<xml><s:Schema><s:ElementType name='row'><s:AttributeType name='B'><s:datatype dt:type='bin.hex'/>"
        "</s:AttributeType></s:ElementType></s:Schema><rs:data/></xml>",
        // Column names a saved file could not carry again: not UTF-8, and beyond Windows-1251.
        "<xml><s:Schema><s:ElementType name='row'><s:AttributeType name='\xA3\x8A\x9D\x95'><s:datatype "
        "dt:type='int'/></s:AttributeType></s:ElementType></s:Schema><rs:data/></xml>",
        "<xml><s:Schema><s:ElementType name='row'><s:AttributeType name='\xE5\x82\x99'><s:datatype "
        "dt:type='int'/></s:AttributeType></s:ElementType></s:Schema><rs:data><z:row \xE5\x82\x99='1'/>"
        "</rs:data></xml>",
    };
    // The column differs from those in the files, so a load that replaced the schema before
    // failing would be noticed as well as one that lost the row.
    TDataTable t({{"Keep", TFieldType::Integer}});
    t.CreateDataSet();
    t.Append();
    t.FieldByName("Keep").SetAsInteger(7);
    t.Post();
    for (const auto& text : cases) {
        EXPECT_THROW(t.FromXml(text), EDataFileError) << text;
        ASSERT_EQ(t.RecordCount(), 1);
        // Read without moving first: the refused load must also have left the cursor on its row.
        EXPECT_EQ(t.FieldByName("Keep").AsInteger(), 7);
    }
}

// Column names are held in Windows-1251 like the cell texts and are converted on the way to the
// file and back, so the name that created the column also finds it after loading.
TEST(DataTable, AColumnNamedInCyrillicComesBack) {
    // "Заметка": rows must name the column in UTF-8 as the schema does, or the saved file cannot be read again.
    const std::string name = "\xC7\xE0\xEC\xE5\xF2\xEA\xE0";
    TDataTable t({{name, TFieldType::String}});
    t.CreateDataSet();
    t.Append();
    t.FieldByName(name).SetAsString("x");
    t.Post();
    TDataTable loaded;
    loaded.FromXml(t.ToXml());
    ASSERT_EQ(loaded.RecordCount(), 1);
    loaded.First();
    EXPECT_EQ(loaded.FieldByName(name).AsString(), "x");
}

TEST(DataTable, CursorEditingAndNotifications) {
    TDataTable t({{"D", TFieldType::DateTime}, {"S", TFieldType::String}});
    t.CreateDataSet();
    std::vector<TTableChange::TKind> changes;
    // Subscribed after CreateDataSet, so the list begins with the rows appended below.
    t.Subscribe([&](const TTableChange& c) { changes.push_back(c.Kind); });
    int scrolls = 0;
    t.BeforeScroll = [&] { ++scrolls; };
    EXPECT_TRUE(t.Eof());
    // No Append or Edit has begun, so there is no row to take the value, and the setter throws
    // instead of starting one.
    EXPECT_THROW(t.FieldByName("S").SetAsString("x"), EDatabaseError);
    EXPECT_THROW(t.FieldByName("Nope"), EDatabaseError);
    for (int day = 1; day <= 3; ++day) {
        t.Append();
        t.FieldByName("D").SetAsDateTime(EncodeDateTime(2009, 1, day));
        t.FieldByName("S").SetAsString(day == 2 ? "Abc" : "abc");
        t.Post();
    }
    // Three appended rows give three notices and nothing besides: the cursor also moves to each
    // new row, yet that is not told separately.
    EXPECT_EQ(changes, (std::vector<TTableChange::TKind>(3, TTableChange::RowInserted)));

    // The rows hold abc, Abc, abc, so the match at row 2 shows that case counts: a search that
    // ignored it would stop at row 1.
    EXPECT_TRUE(t.Locate("S", std::string_view("Abc")));
    EXPECT_EQ(t.RecNo(), 2);
    EXPECT_FALSE(t.Locate("S", std::string_view("ABC"))) << "no case-insensitive match";
    EXPECT_EQ(t.RecNo(), 2) << "and no move";
    EXPECT_TRUE(t.Locate("D", EncodeDateTime(2009, 1, 3)));
    // 1e-9 of a day is less than a tenth of a millisecond, yet it is enough to miss: date-times
    // are matched by exact value.
    EXPECT_FALSE(t.Locate("D", TDateTime{EncodeDateTime(2009, 1, 3).Value + 1e-9}));

    t.SetSort("[D] DESC");
    t.First();
    EXPECT_EQ(t.FieldByName("D").AsDateTime(), EncodeDateTime(2009, 1, 3));
    // Both spellings fold to the same letters, so byte order decides and the capital A comes
    // first.
    t.SetSort("S ASC");
    t.First();
    EXPECT_EQ(t.FieldByName("S").AsString(), "Abc");
    EXPECT_THROW(t.SetSort("Missing DESC"), EDatabaseError);

    t.Edit();
    t.FieldByName("S").SetAsString("edited");
    t.Post();
    // "edited" sorts after both remaining "abc" rows, so the RecNo() of 1 below depends on Post
    // leaving the row where it was. A changed row takes its sorted place when SetSort is called
    // again.
    t.Delete();
    EXPECT_EQ(t.RecordCount(), 2);
    EXPECT_EQ(t.RecNo(), 1) << "the next row becomes current";
    EXPECT_GT(scrolls, 0);

    changes.clear();
    t.DisableControls();
    t.Append();
    t.FieldByName("S").SetAsString("quiet");
    t.Post();
    // The appended row is gone again before the batch ends, but the views still get a reset: a
    // batch is judged by what was done in it, not by comparing the rows before and after.
    t.Delete();
    EXPECT_TRUE(changes.empty());
    t.EnableControls();
    EXPECT_EQ(changes, (std::vector<TTableChange::TKind>{TTableChange::Reset}));
}

// What views hear of a batch (DisableControls … EnableControls): rows only appended come as one insert of them all;
// anything else as one reset; a move alone as the move; nothing, as nothing.
TEST(DataTable, ABatchIsToldOnce) {
    auto append = [](TDataTable& t, const char* text) {
        t.Append();
        t.FieldByName("S").SetAsString(text);
        t.Post();
    };
    struct TCase {
        const char* Name;
        std::function<void(TDataTable&)> Do;
        // Rows count from 0 here. Each case starts with two rows, so three appended ones are told
        // as row 2, count 3, and a move to the last row as row 1. A reset concerns no single row
        // and carries -1.
        std::vector<TTableChange> Told; // Kind, Row, Count
    } const cases[] = {
        {"nothing", [](TDataTable&) {}, {}},
        {"rows appended", [&](TDataTable& t) { append(t, "x"); append(t, "y"); append(t, "z"); },
         {{TTableChange::RowInserted, 2, 3}}},
        {"the current row moved", [](TDataTable& t) { t.Last(); }, {{TTableChange::CurrentChanged, 1, 1}}},
        {"rows appended, then one changed", [&](TDataTable& t) {
             append(t, "x");
             t.First();
             t.Edit();
             t.FieldByName("S").SetAsString("changed");
             t.Post();
         }, {{TTableChange::Reset, -1, 1}}},
        {"a row inserted among the others", [](TDataTable& t) {
             // Insert puts the new row before the current one, here the first. The rows after it
             // shift, so this cannot be told as an insert at the end and becomes a reset.
             t.First();
             t.Insert();
             t.FieldByName("S").SetAsString("first");
             t.Post();
         }, {{TTableChange::Reset, -1, 1}}},
        {"rows appended, then sorted", [&](TDataTable& t) { append(t, "a"); t.SetSort("S ASC"); },
         {{TTableChange::Reset, -1, 1}}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TDataTable t({{"S", TFieldType::String}});
        t.CreateDataSet();
        append(t, "b");
        append(t, "c");
        // Puts the cursor on the first row, so that Last() in one of the cases is a real move. The
        // subscription follows the setup and hears nothing of it.
        t.First();
        std::vector<TTableChange> told;
        t.Subscribe([&](const TTableChange& change) { told.push_back(change); });
        {
            // Disables the controls for the length of the block and enables them when it closes.
            // The single notice is sent at that point, which is why `told` is still empty inside
            // the block and is compared after it.
            const TControlsDisabled batch(t);
            c.Do(t);
            EXPECT_TRUE(told.empty());
        }
        ASSERT_EQ(told.size(), c.Told.size());
        for (std::size_t i = 0; i < told.size(); ++i) {
            EXPECT_EQ(told[i].Kind, c.Told[i].Kind);
            EXPECT_EQ(told[i].Row, c.Told[i].Row);
            EXPECT_EQ(told[i].Count, c.Told[i].Count);
        }
    }
}

// An order asked for again, with no row changed since, neither sorts nor tells the views; after a change it sorts.
TEST(DataTable, AnOrderInForceIsNotSortedAgain) {
    TDataTable t({{"N", TFieldType::Integer}});
    t.CreateDataSet();
    for (int n : {3, 1, 2}) {
        t.Append();
        t.FieldByName("N").SetAsInteger(n);
        t.Post();
    }
    t.SetSort("N ASC");
    int resets = 0;
    // Subscribed after the first sort, which is therefore not counted. Notices of other kinds add
    // zero, so the row appended below does not change the count.
    t.Subscribe([&](const TTableChange& c) { resets += c.Kind == TTableChange::Reset; });
    t.SetSort("N ASC");
    t.SetSort("[n] asc"); // the same order, written otherwise
    EXPECT_EQ(resets, 0);
    // The request is recognised as the same order despite the brackets and the case, yet Sort()
    // returns the text as it was last given.
    EXPECT_EQ(t.Sort(), "[n] asc");
    t.Append();
    t.FieldByName("N").SetAsInteger(0);
    t.Post();
    // The same order as before, but a row has been added since, so this call does sort: the 0
    // moves from the end to the front and the views get one reset.
    t.SetSort("N ASC");
    EXPECT_EQ(resets, 1);
    t.First();
    EXPECT_EQ(t.FieldByName("N").AsInteger(), 0) << "the new row took its place";
}

} // namespace
} // namespace zentik
