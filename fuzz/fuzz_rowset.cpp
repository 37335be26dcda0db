// SPDX-License-Identifier: GPL-3.0-or-later
// The saved-table loader on any file, as the report store opens its four tables: a file that loads with the
// columns the store needs is sorted, read row by row as the pages show it, saved, and must load back the same.
//
// Input: one byte choosing the table (bits 0-1) and the loader (bit 2: in place), then the file.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "core/base/Conversions.h"
#include "core/base/Currency.h"
#include "core/base/TDateTime.h"
#include "core/base/TFormatSettings.h"
#include "core/store/TDataTable.h"
#include "core/store/UnitDM.h"

namespace {

using namespace zentik;

constexpr std::size_t kRowsShown = 256; // rows read through the fields and the page forms

struct TTableKind {
    std::vector<TFieldDef> Fields;
    const char* Order; // the store's sort, or nullptr
};

const TTableKind& Kind(unsigned index) {
    static const TTableKind kinds[] = {
        {TDM::MessagesFields(), "SendDate DESC"},
        {TDM::PaymentsFields(), "PaymentDate DESC"},
        {TDM::TrafficFields(), nullptr},
        {TDM::TrafficHistoryFields(), nullptr},
    };
    return kinds[index % 4];
}

// As the report store checks a loaded file: every column it reads, with its type.
bool HasColumns(const TDataTable& table, const std::vector<TFieldDef>& wanted) {
    for (const auto& w : wanted) {
        const int index = table.FieldIndex(w.Name);
        if (index < 0 || table.FieldDefs()[static_cast<std::size_t>(index)].Type != w.Type)
            return false;
    }
    return true;
}

bool SameDefs(const std::vector<TFieldDef>& a, const std::vector<TFieldDef>& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].Name != b[i].Name || a[i].Type != b[i].Type)
            return false;
    return true;
}

// A text as a saved file can hold it: control characters other than tab and line breaks become "?".
std::string SavedForm(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\r' && c != '\n')
            c = '?';
    return text;
}

bool IsTextType(TFieldType type) {
    return type == TFieldType::String || type == TFieldType::Memo;
}

void CheckSameRows(const TDataTable& a, const TDataTable& b) {
    FUZZ_CHECK(a.FieldDefs().size() == b.FieldDefs().size(), "a saved table keeps its columns");
    for (std::size_t c = 0; c < a.FieldDefs().size(); ++c) {
        FUZZ_CHECK(SavedForm(a.FieldDefs()[c].Name) == b.FieldDefs()[c].Name, "a saved table keeps its column names");
        FUZZ_CHECK(a.FieldDefs()[c].Type == b.FieldDefs()[c].Type, "a saved table keeps its column types");
    }
    FUZZ_CHECK(a.RecordCount() == b.RecordCount(), "a saved table keeps its rows");
    for (std::size_t c = 0; c < a.FieldDefs().size(); ++c) {
        const TFieldType type = a.FieldDefs()[c].Type;
        for (std::size_t r = 0; r < static_cast<std::size_t>(a.RecordCount()); ++r) {
            FUZZ_CHECK(a.IsNull(r, c) == b.IsNull(r, c), "a saved table keeps its empty values");
            if (a.IsNull(r, c))
                continue;
            if (IsTextType(type))
                FUZZ_CHECK(SavedForm(a.TextAt(r, c)) == b.TextAt(r, c), "a saved table keeps its texts");
            else
                FUZZ_CHECK(a.IntegerAt(r, c) == b.IntegerAt(r, c), "a saved table keeps its numbers and dates");
        }
    }
}

// Each cell in the forms the pages show it in.
void ShowRows(const TDataTable& table) {
    static const TFormatSettings russian = TFormatSettings::Russian();
    const std::size_t rows = std::min<std::size_t>(kRowsShown, static_cast<std::size_t>(table.RecordCount()));
    for (std::size_t c = 0; c < table.FieldDefs().size(); ++c) {
        for (std::size_t r = 0; r < rows; ++r) {
            if (table.IsNull(r, c))
                continue;
            switch (table.FieldDefs()[c].Type) {
            case TFieldType::String:
            case TFieldType::Memo:
                (void)table.TextAt(r, c).size();
                break;
            case TFieldType::Integer:
                (void)std::to_string(table.IntegerAt(r, c));
                break;
            case TFieldType::Currency:
                (void)FormatCurrency(Currency::FromRaw(table.IntegerAt(r, c)), russian, 2);
                (void)CurrToStr(Currency::FromRaw(table.IntegerAt(r, c)), russian);
                break;
            case TFieldType::Float:
                (void)FormatFloatFixed(table.NumberAt(r, c), 3, russian);
                break;
            case TFieldType::DateTime:
                (void)FormatDateTime("c", TDateTime{table.NumberAt(r, c)}, russian);
                break;
            }
        }
    }
}

// The current row through the fields, as the store and the message page read it.
void ReadFields(TDataTable& table, const std::vector<TFieldDef>& wanted) {
    std::size_t seen = 0;
    for (table.First(); !table.Eof() && seen < kRowsShown; table.Next(), ++seen) {
        for (const auto& w : wanted) {
            TField field = table.FieldByName(w.Name);
            const std::string text = field.AsString();
            FUZZ_CHECK(!field.IsNull() || text.empty(), "an empty value reads as empty");
            switch (w.Type) {
            case TFieldType::DateTime: {
                const TDateTime when = field.AsDateTime();
                if (!field.IsNull()) {
                    const int before = table.RecNo();
                    FUZZ_CHECK(table.Locate(w.Name, when), "a row's own date is found");
                    table.MoveTo(before);
                }
                break;
            }
            case TFieldType::Integer:
                (void)field.AsInteger();
                break;
            case TFieldType::Float:
                (void)field.AsFloat();
                break;
            case TFieldType::Currency:
                (void)field.AsCurrency();
                break;
            case TFieldType::String:
            case TFieldType::Memo:
                FUZZ_CHECK(w.Type == TFieldType::Memo || text.size() <= 255, "a string column holds 255 characters");
                break;
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const TTableKind& kind = Kind(data[0]);
    const bool inPlace = data[0] & 4;
    std::string xml(zentik::fuzz::AsText(data + 1, size - 1));

    TDataTable table(kind.Fields);
    table.CreateDataSet();
    try {
        if (inPlace)
            table.FromXmlInPlace(xml);
        else
            table.FromXml(xml);
    } catch (const EDataFileError&) {
        // A file that cannot be read leaves the table as it was.
        FUZZ_CHECK(SameDefs(table.FieldDefs(), kind.Fields), "a refused file leaves the columns");
        FUZZ_CHECK(table.RecordCount() == 0 && table.State() == TDataTable::TState::Browse,
                   "a refused file leaves the rows");
        return 0;
    }
    FUZZ_CHECK(table.State() == TDataTable::TState::Browse, "a loaded table is open");
    (void)table.MemoryBytes();
    ShowRows(table);
    if (!HasColumns(table, kind.Fields))
        return 0; // the store sets such a file aside

    if (kind.Order)
        table.SetSort(kind.Order);
    ReadFields(table, kind.Fields);

    // The store saves what it loaded when the program ends; that file must open again, unchanged.
    const std::string saved = table.ToXml();
    TDataTable reloaded(kind.Fields);
    try {
        reloaded.FromXml(saved);
    } catch (const EDataFileError& e) {
        FUZZ_CHECK(false, e.what());
    }
    CheckSameRows(table, reloaded);
    FUZZ_CHECK(reloaded.ToXml() == saved, "a reloaded table saves the same file");
    return 0;
}
