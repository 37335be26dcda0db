// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <algorithm>
#include <fstream>

#include "TestSandbox.h"
#include "core/base/Win1251.h"
#include "core/store/TDataTable.h"

namespace zentik {
namespace {

using namespace zentik::test;

std::vector<TFieldDef> EveryType() {
    return {{"When", TFieldType::DateTime}, {"Name", TFieldType::String}, {"Text", TFieldType::Memo},
            {"N", TFieldType::Integer},     {"X", TFieldType::Float},     {"Money", TFieldType::Currency}};
}

TEST(DataTable, EveryTypeAndEmptyValuesComeBackExactly) {
    TSandbox box;
    TDataTable t(EveryType());
    t.CreateDataSet();
    const std::string cyrillic = "\xC8\xE2\xE0\xED\xEE\xE2 & <\"co\"> \xB9 5"; // Иванов & <"co"> № 5
    const std::string memo = cyrillic + "\r\nline two\ttab " + std::string(5000, 'm');
    t.Append();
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
    EXPECT_STREQ(doc.document_element().attribute("xmlns:rs").value(), "urn:schemas-microsoft-com:rowset");
    auto rows = doc.document_element().child("rs:data").children("z:row");
    auto row = rows.begin();
    EXPECT_STREQ(row->attribute("When").value(), "2009-01-15T13:45:20") << "date-times to the second";
    EXPECT_STREQ(row->attribute("Money").value(), "12.3456");
    EXPECT_STREQ(row->attribute("X").value(), "0.1");
    EXPECT_EQ(std::distance(std::next(row, 2)->attributes_begin(), std::next(row, 2)->attributes_end()), 0);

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
    EXPECT_EQ(back.FieldByName("X").AsFloat(), 0.1);
    EXPECT_EQ(back.FieldByName("Money").AsCurrency(), Currency::FromRaw(123456));
    back.Next();
    EXPECT_EQ(back.FieldByName("Name").AsString(), std::string(255, 's'));
    EXPECT_TRUE(back.FieldByName("When").IsNull());
    back.Next();
    for (const auto& def : EveryType())
        EXPECT_TRUE(back.FieldByName(def.Name).IsNull()) << def.Name;
    EXPECT_EQ(back.FieldByName("Money").AsCurrency(), Currency{});
    EXPECT_EQ(back.FieldByName("Name").AsString(), "");
    back.Next();
    EXPECT_TRUE(back.Eof());

    // An empty table keeps its columns.
    TDataTable empty(EveryType());
    empty.CreateDataSet();
    empty.SaveToFile(box.File("empty.xml"));
    TDataTable emptyBack;
    emptyBack.LoadFromFile(box.File("empty.xml"));
    EXPECT_EQ(emptyBack.RecordCount(), 0);
    EXPECT_EQ(emptyBack.FieldDefs().size(), 6u);
    EXPECT_TRUE(emptyBack.Eof());
}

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
    ASSERT_EQ(t.RecordCount(), 2);
    EXPECT_EQ(t.FieldDefs()[2].Type, TFieldType::Memo);
    t.First();
    EXPECT_EQ(t.FieldByName("Subject").AsString(), "\xCF\xF0\xE8\xE2\xE5\xF2"); // "Привет"
    EXPECT_EQ(t.FieldByName("Message").AsString(), "a\r\nb");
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
    const std::vector<const char*> ascending = {nullptr, "10",      "9",        "apple",   "Banana", "banana",
                                                "Zebra", "абрикос", "Апельсин", "Ежевика", "елка",   "ель",
                                                "Ёж",    "ЁЛКА",    "ёлка",     "Жук",     "яблоко", "Ягода"};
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
            if (descending)
                std::reverse(want.begin(), want.end());
            EXPECT_EQ(got, want);
        }
    }
}

TEST(DataTable, DamagedFilesAreRefusedAndLeaveTheTableAlone) {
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
    TDataTable t({{"Keep", TFieldType::Integer}});
    t.CreateDataSet();
    t.Append();
    t.FieldByName("Keep").SetAsInteger(7);
    t.Post();
    for (const auto& text : cases) {
        EXPECT_THROW(t.FromXml(text), EDataFileError) << text;
        ASSERT_EQ(t.RecordCount(), 1);
        EXPECT_EQ(t.FieldByName("Keep").AsInteger(), 7);
    }
}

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
    t.Subscribe([&](const TTableChange& c) { changes.push_back(c.Kind); });
    int scrolls = 0;
    t.BeforeScroll = [&] { ++scrolls; };
    EXPECT_TRUE(t.Eof());
    EXPECT_THROW(t.FieldByName("S").SetAsString("x"), EDatabaseError);
    EXPECT_THROW(t.FieldByName("Nope"), EDatabaseError);
    for (int day = 1; day <= 3; ++day) {
        t.Append();
        t.FieldByName("D").SetAsDateTime(EncodeDateTime(2009, 1, day));
        t.FieldByName("S").SetAsString(day == 2 ? "Abc" : "abc");
        t.Post();
    }
    EXPECT_EQ(changes, (std::vector<TTableChange::TKind>(3, TTableChange::RowInserted)));

    EXPECT_TRUE(t.Locate("S", std::string_view("Abc")));
    EXPECT_EQ(t.RecNo(), 2);
    EXPECT_FALSE(t.Locate("S", std::string_view("ABC"))) << "no case-insensitive match";
    EXPECT_EQ(t.RecNo(), 2) << "and no move";
    EXPECT_TRUE(t.Locate("D", EncodeDateTime(2009, 1, 3)));
    EXPECT_FALSE(t.Locate("D", TDateTime{EncodeDateTime(2009, 1, 3).Value + 1e-9}));

    t.SetSort("[D] DESC");
    t.First();
    EXPECT_EQ(t.FieldByName("D").AsDateTime(), EncodeDateTime(2009, 1, 3));
    t.SetSort("S ASC");
    t.First();
    EXPECT_EQ(t.FieldByName("S").AsString(), "Abc");
    EXPECT_THROW(t.SetSort("Missing DESC"), EDatabaseError);

    t.Edit();
    t.FieldByName("S").SetAsString("edited");
    t.Post();
    t.Delete();
    EXPECT_EQ(t.RecordCount(), 2);
    EXPECT_EQ(t.RecNo(), 1) << "the next row becomes current";
    EXPECT_GT(scrolls, 0);

    changes.clear();
    t.DisableControls();
    t.Append();
    t.FieldByName("S").SetAsString("quiet");
    t.Post();
    t.Delete();
    EXPECT_TRUE(changes.empty());
    t.EnableControls();
    EXPECT_EQ(changes, (std::vector<TTableChange::TKind>{TTableChange::Reset}));
}

} // namespace
} // namespace zentik
