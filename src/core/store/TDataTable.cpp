// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/store/TDataTable.h"

#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>

#include "core/base/AtomicFile.h"
#include "core/base/Conversions.h"
#include "core/base/StringUtils.h"
#include "core/base/Win1251.h"

namespace zentik {

namespace {

// Longest text a String column keeps, one byte a character in Windows-1251; Memo columns have no
// such limit. SetAsString and the file reader both cut at it. The 255 in the schema that ToXml
// writes, and the "over 255 is a memo" test in FromXmlInPlace, stand for the same limit, so the
// three have to change together.
constexpr std::size_t kStringLimit = 255;

// Date-times and floats share one 64-bit integer vector with integers and money, as their bit
// pattern. memcpy copies the bits without breaking the aliasing rules. The stored integers of such
// a column say nothing by themselves, so arithmetic and ordering must go through BitsDouble first.
std::int64_t DoubleBits(double value) {
    std::int64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

double BitsDouble(std::int64_t bits) {
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

bool IsDoubleType(TFieldType t) {
    return t == TFieldType::DateTime || t == TFieldType::Float;
}

// Built once, at the first call. Numbers in cells and files use a point and no grouping, so their
// text reads back the same whatever format is in use elsewhere.
const TFormatSettings& PointFormat() {
    static const TFormatSettings fs = [] {
        TFormatSettings f;
        f.DecimalSeparator = '.';
        f.ThousandSeparator = 0;
        return f;
    }();
    return fs;
}

// to_chars without a precision gives the shortest text that reads back as exactly the same double:
// 0.1 becomes "0.1", not a long tail of digits.
std::string DoubleText(double value) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// `count` digits of `value` at `p`, zeros in front; returns the end.
char* PutDigits(char* p, int value, int count) {
    // Filled from the last digit backwards: 7 in two digits puts '7' at p[1], then '0' at p[0]. A
    // value with more digits than `count` would lose its leading ones, so callers check the range
    // first. No terminator is written.
    for (int i = count - 1; i >= 0; --i, value /= 10)
        p[i] = static_cast<char>('0' + value % 10);
    return p + count;
}

// "2009-01-15T13:45:20" at `p` (room for 40 characters); returns the end. The platform keeps date-times to the
// second; a fraction is dropped, so a moment stays on its own day.
char* PutIsoDate(char* p, double value) {
    const TDateParts d = DecodeDateTime(TDateTime{value});
    // The quick path below holds only for parts that fit their fixed width; anything else goes to
    // snprintf, which widens the field or writes a sign.
    auto twoDigits = [](int n) { return n >= 0 && n <= 99; };
    if (d.Year < 0 || d.Year > 9999 || !twoDigits(d.Month) || !twoDigits(d.Day) || !twoDigits(d.Hour) ||
        !twoDigits(d.Minute) || !twoDigits(d.Second)) // as printf has them: "-017", "10000"
        return p + std::snprintf(p, 40, "%04d-%02d-%02dT%02d:%02d:%02d", d.Year, d.Month, d.Day, d.Hour, d.Minute,
                                 d.Second);
    p = PutDigits(p, d.Year, 4);
    *p++ = '-';
    p = PutDigits(p, d.Month, 2);
    *p++ = '-';
    p = PutDigits(p, d.Day, 2);
    *p++ = 'T';
    p = PutDigits(p, d.Hour, 2);
    *p++ = ':';
    p = PutDigits(p, d.Minute, 2);
    *p++ = ':';
    return PutDigits(p, d.Second, 2);
}

// Money at `p` (room for 40 characters) in the invariant form CurrToInvariantStr gives ("-12.5", "0.0037", "7");
// returns the end.
char* PutCurrency(char* p, std::int64_t raw) {
    if (raw < 0)
        *p++ = '-';
    // Negated as unsigned, because the lowest 64-bit value has no positive counterpart and
    // negating it as signed would overflow.
    const std::uint64_t magnitude = raw < 0 ? 0 - static_cast<std::uint64_t>(raw) : static_cast<std::uint64_t>(raw);
    p = std::to_chars(p, p + 24, magnitude / Currency::kScale).ptr;
    int fraction = static_cast<int>(magnitude % Currency::kScale);
    if (fraction == 0)
        return p;
    // Trailing zeros go, and the digit count goes down with them, so the zeros in front survive.
    // For -12.5 the fraction 5000 becomes 5 with one decimal; for 0.0037 the fraction 37 keeps all
    // four and is written "0037".
    int decimals = 4;
    for (; fraction % 10 == 0; fraction /= 10)
        --decimals;
    *p++ = '.';
    return PutDigits(p, fraction, decimals);
}

// Reads `count` digits at `p`; false when one is not a digit.
bool Digits(const char*& p, int count, int& value) {
    // `p` moves past the digits read and stops at the first character that is not one. The
    // terminator is not a digit either, so text that ends early fails here and is not read beyond
    // its end.
    value = 0;
    for (int i = 0; i < count; ++i, ++p) {
        if (*p < '0' || *p > '9')
            return false;
        value = value * 10 + (*p - '0');
    }
    return true;
}

// "yyyy-mm-dd", optionally "Thh:nn:ss" and a fraction of a second.
bool ParseIsoDate(const char* text, double& value) {
    const char* p = text;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    // Each test runs only when those before it passed, which keeps `p` inside the text.
    // "2009-1-15" fails at the second month digit.
    if (!Digits(p, 4, y) || *p++ != '-' || !Digits(p, 2, mo) || *p++ != '-' || !Digits(p, 2, d))
        return false;
    if (*p == 'T' || *p == ' ') {
        ++p;
        if (!Digits(p, 2, h) || *p++ != ':' || !Digits(p, 2, mi) || *p++ != ':' || !Digits(p, 2, s))
            return false;
        if (*p == '.') {
            ++p;
            int digits = 0;
            while (*p >= '0' && *p <= '9') {
                if (digits < 3)
                    ms = ms * 10 + (*p - '0');
                ++digits;
                ++p;
            }
            // A point must have at least one digit after it: "13:45:20." is refused.
            if (digits == 0)
                return false;
            for (int i = digits; i < 3; ++i)
                ms *= 10;
        }
    }
    // Anything left over makes the whole text invalid, so "2009-01-15x" is not taken as a date.
    if (*p != '\0')
        return false;
    // Held to the second as it is saved (the fraction dropped), so a table loads, saves and loads again unchanged.
    TDateTime t;
    // Text of the right shape can still name no real moment; that is turned down here, and `value`
    // keeps what it held. A date without a time is encoded with zeros, as midnight.
    if (!TryEncodeDateTime({y, mo, d, h, mi, s, 0}, t))
        return false;
    value = t.Value;
    return true;
}

// Attribute text: markup and the characters that attribute normalisation would change are escaped; control
// characters that XML cannot carry become "?".
void AppendEscaped(std::string& out, std::string_view win1251) {
    // Most text is printable ASCII without markup, which goes as it is.
    if (std::all_of(win1251.begin(), win1251.end(),
                    [](char c) { return c >= 0x20 && c < 0x7F && c != '&' && c != '<' && c != '>' && c != '"'; })) {
        out.append(win1251);
        return;
    }
    // Escaping works byte by byte after the conversion. That cannot split a character, since every
    // byte of a multi-byte UTF-8 sequence is 0x80 or above and falls through to the default case
    // unchanged.
    std::string utf8 = Win1251ToUtf8(win1251);
    for (char c : utf8) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\r':
            out += "&#13;";
            break;
        case '\n':
            out += "&#10;";
            break;
        case '\t':
            out += "&#9;";
            break;
        default:
            out += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
            break;
        }
    }
}

// Where a Windows-1251 byte sorts in text: case folded, the Russian alphabet after every other character with
// "Ё" right after "Е".
constexpr std::array<std::uint16_t, 256> kTextOrder = [] {
    // Each byte first sorts as itself, then small letters take the place of their capitals. The
    // values for 0xC0 to 0xFF start at 0x200, above any single byte, which puts those letters
    // after everything else.
    std::array<std::uint16_t, 256> order{};
    for (int b = 0; b < 256; ++b)
        order[b] = static_cast<std::uint16_t>(b);
    for (int b = 'a'; b <= 'z'; ++b)
        order[b] = static_cast<std::uint16_t>(b - 'a' + 'A');
    // The other Cyrillic letters' small forms, paired with their capitals.
    constexpr std::pair<int, int> pairs[] = {{0x90, 0x80}, {0x83, 0x81}, {0x9A, 0x8A}, {0x9C, 0x8C}, {0x9D, 0x8D},
                                             {0x9E, 0x8E}, {0x9F, 0x8F}, {0xA2, 0xA1}, {0xBC, 0xA3}, {0xB4, 0xA5},
                                             {0xBA, 0xAA}, {0xBF, 0xAF}, {0xB3, 0xB2}, {0xBE, 0xBD}};
    for (const auto& [small, capital] : pairs)
        order[small] = static_cast<std::uint16_t>(capital);
    // The remainder by 32 gives a small letter the place of its capital, and the step of two
    // leaves a free number after each letter. 0xC5 and 0xE5 both get 0x20A and 0xC6 gets 0x20C, so
    // 0x20B is free for the letter set on the next line.
    for (int b = 0xC0; b <= 0xFF; ++b)
        order[b] = static_cast<std::uint16_t>(0x200 + ((b - 0xC0) % 32) * 2);
    order[0xA8] = order[0xB8] = static_cast<std::uint16_t>(order[0xC5] + 1); // Ё, ё
    return order;
}();

// Text order of two Windows-1251 strings; texts that differ in case only keep their byte order.
bool TextLess(const std::string& a, const std::string& b) {
    // The first position whose folded values differ decides; if there is none, the shorter text
    // comes first, so "abc" stands before "ABCD". Only texts equal in both respects reach the byte
    // comparison, which keeps the order definite for the sort.
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint16_t x = kTextOrder[static_cast<unsigned char>(a[i])];
        const std::uint16_t y = kTextOrder[static_cast<unsigned char>(b[i])];
        if (x != y)
            return x < y;
    }
    if (a.size() != b.size())
        return a.size() < b.size();
    return a < b;
}

// Text of a string or memo cell: UTF-8 in the file, Windows-1251 in memory, at most `limit` characters.
void ReadText(const char* value, std::size_t length, std::size_t limit, std::string& text) {
    // ASCII reads the same in both, and most text is ASCII.
    if (std::all_of(value, value + length, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        text.assign(value, std::min(length, limit));
        return;
    }
    // The cut comes after the conversion, when a character is one byte again. Cutting the UTF-8
    // text would count bytes instead of characters and could split one.
    text = Utf8ToWin1251(std::string_view(value, length));
    if (text.size() > limit)
        text.resize(limit);
}

// Money in the form this table writes it ("-12.5", at most four decimals) is read here exactly; any other form
// (blanks, a plus sign, more decimals to round, a value near the limits) goes through TryStrToCurr.
bool ReadCurrency(const char* value, std::size_t length, std::int64_t& raw) {
    const char* p = value;
    const char* const end = value + length;
    const bool negative = p < end && *p == '-';
    p += negative;
    // At most 14 whole digits are taken: with four decimals that is below 10 to the 18th, which
    // fits in 64 bits. A fifteenth digit stops the loop before the end of the text and sends the
    // value to TryStrToCurr.
    std::int64_t units = 0;
    int unitDigits = 0;
    for (; p < end && *p >= '0' && *p <= '9' && unitDigits < 14; ++p, ++unitDigits)
        units = units * 10 + (*p - '0');
    std::int64_t fraction = 0;
    int decimals = 0;
    if (p < end && *p == '.')
        for (++p; p < end && *p >= '0' && *p <= '9' && decimals < 4; ++p, ++decimals)
            fraction = fraction * 10 + (*p - '0');
    // Reached with the whole text used and at least one whole digit. "-12.5" gives units 12 and
    // fraction 5; the fraction is padded to 5000, the sum is 125000 and the sign makes it -125000.
    // ".5" has no whole digit and takes the other path.
    if (p == end && unitDigits > 0) {
        for (; decimals < 4; ++decimals)
            fraction *= 10;
        raw = units * Currency::kScale + fraction;
        if (negative)
            raw = -raw;
        return true;
    }
    Currency money;
    if (!TryStrToCurr(std::string_view(value, length), money, PointFormat()))
        return false;
    raw = money.Value;
    return true;
}

// An attribute's name against one already seen, without measuring it first.
bool SameName(const std::string& known, const char* name) {
    // A name shorter than `known` differs at its terminator, so the loop returns there and does
    // not run past the end.
    for (const char k : known)
        if (*name++ != k)
            return false;
    return *name == '\0';
}

// Prefixes are ignored: "rs:data" gives "data". The view points into `qualified` and is good only
// as long as that text is.
std::string_view LocalName(const char* qualified) {
    std::string_view name(qualified);
    std::size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Gives the first matching child element, or an empty node. An empty pugixml node has no children,
// so calls can be nested and the outcome tested once at the end.
pugi::xml_node Child(pugi::xml_node node, std::string_view localName) {
    for (pugi::xml_node c : node.children())
        if (c.type() == pugi::node_element && LocalName(c.name()) == localName)
            return c;
    return {};
}

// A missing attribute gives an empty view, the same as an empty value. The view points into the
// parsed document and must not outlive it.
std::string_view Attribute(pugi::xml_node node, std::string_view localName) {
    for (pugi::xml_attribute a : node.attributes())
        if (LocalName(a.name()) == localName)
            return a.value();
    return {};
}

const char* TypeName(TFieldType t) {
    switch (t) {
    case TFieldType::DateTime:
        return "date-time";
    case TFieldType::String:
        return "string";
    case TFieldType::Memo:
        return "memo";
    case TFieldType::Integer:
        return "integer";
    case TFieldType::Float:
        return "float";
    default:
        return "currency";
    }
}

} // namespace

// ---- TField

const TFieldDef& TField::Def() const {
    return FTable.FDefs[FColumn];
}

// Reads through BufferCell, as the other getters do: the row being written while an edit or insert
// is open, the stored current row otherwise.
bool TField::IsNull() const {
    return FTable.BufferCell(FColumn).Null;
}

// Null reads as 0, so a caller that must tell the two apart asks IsNull. Text is parsed with a
// decimal point and throws when it is not a number.
double TField::AsFloat() const {
    const auto& cell = FTable.BufferCell(FColumn);
    if (cell.Null)
        return 0;
    switch (Def().Type) {
    case TFieldType::DateTime:
    case TFieldType::Float:
        return BitsDouble(cell.Number);
    case TFieldType::Integer:
        return static_cast<double>(cell.Number);
    case TFieldType::Currency:
        return static_cast<double>(cell.Number) / Currency::kScale;
    default: {
        double v = 0;
        if (!TryStrToFloat(cell.Text, v, PointFormat()))
            throw EDatabaseError("'" + cell.Text + "' is not a valid floating point value");
        return v;
    }
    }
}

TDateTime TField::AsDateTime() const {
    return TDateTime{AsFloat()};
}

std::int32_t TField::AsInteger() const {
    if (Def().Type == TFieldType::Integer)
        return static_cast<std::int32_t>(FTable.BufferCell(FColumn).Number);
    // llround takes halves away from zero: 2.5 gives 3 and -2.5 gives -3.
    return static_cast<std::int32_t>(std::llround(AsFloat()));
}

Currency TField::AsCurrency() const {
    const auto& cell = FTable.BufferCell(FColumn);
    // Money and whole numbers are handed over as integers, with no detour through a double that
    // could lose digits. The other types are rounded to four decimals: 12.34567 becomes 123457
    // ten-thousandths, that is 12.3457.
    if (Def().Type == TFieldType::Currency)
        return Currency::FromRaw(cell.Null ? 0 : cell.Number);
    if (Def().Type == TFieldType::Integer)
        return Currency::FromUnits(cell.Null ? 0 : cell.Number);
    return Currency::FromRaw(static_cast<std::int64_t>(std::nearbyint(AsFloat() * Currency::kScale)));
}

// Null gives an empty string, as an empty text does. Numbers, money and date-times come out in the
// forms the saved file uses, not in a form meant for display.
std::string TField::AsString() const {
    const auto& cell = FTable.BufferCell(FColumn);
    if (cell.Null)
        return {};
    switch (Def().Type) {
    case TFieldType::String:
    case TFieldType::Memo:
        return cell.Text;
    case TFieldType::Integer:
        return std::to_string(cell.Number);
    case TFieldType::Currency:
        return CurrToInvariantStr(Currency::FromRaw(cell.Number));
    case TFieldType::Float:
        return DoubleText(BitsDouble(cell.Number));
    default: {
        char text[40];
        return std::string(text, PutIsoDate(text, BitsDouble(cell.Number)));
    }
    }
}

// The cell is fetched first, so a table that is not being edited throws before anything changes.
// The value is then fitted to the column: rounded to a whole number, rounded to four decimals, or
// written as text. Any value set here ends the null state.
void TField::SetAsFloat(double value) {
    auto& cell = FTable.WritableCell(FColumn);
    switch (Def().Type) {
    case TFieldType::DateTime:
    case TFieldType::Float:
        cell.Number = DoubleBits(value);
        break;
    case TFieldType::Integer:
        cell.Number = static_cast<std::int32_t>(std::llround(value));
        break;
    case TFieldType::Currency:
        cell.Number = static_cast<std::int64_t>(std::nearbyint(value * Currency::kScale));
        break;
    default:
        cell.Text = DoubleText(value);
        break;
    }
    cell.Null = false;
}

void TField::SetAsDateTime(TDateTime value) {
    SetAsFloat(value.Value);
}

void TField::SetAsInteger(std::int32_t value) {
    if (Def().Type == TFieldType::Integer) {
        auto& cell = FTable.WritableCell(FColumn);
        cell.Number = value;
        cell.Null = false;
    } else if (Def().Type == TFieldType::Currency) {
        // Whole units go into a money column as an exact Currency, not by way of a double.
        SetAsCurrency(Currency::FromUnits(value));
    } else {
        SetAsFloat(value);
    }
}

void TField::SetAsCurrency(Currency value) {
    if (Def().Type == TFieldType::Currency) {
        auto& cell = FTable.WritableCell(FColumn);
        cell.Number = value.Value;
        cell.Null = false;
    } else if (Def().Type == TFieldType::String || Def().Type == TFieldType::Memo) {
        // Money enters a text column in its invariant form, such as "-12.5".
        SetAsString(CurrToInvariantStr(value));
    } else {
        SetAsFloat(value.ToDouble());
    }
}

// Text columns take the value as it is, a String cut to its limit. For the other types the text is
// parsed before the cell is touched, so a value that does not parse throws and leaves the cell as
// it was.
void TField::SetAsString(std::string_view value) {
    const TFieldType type = Def().Type;
    if (type == TFieldType::String || type == TFieldType::Memo) {
        auto& cell = FTable.WritableCell(FColumn);
        cell.Text = std::string(type == TFieldType::String ? value.substr(0, kStringLimit) : value);
        cell.Null = false;
        return;
    }
    double number = 0;
    // ParseIsoDate needs a terminator, which a string_view may lack; the temporary copy lives
    // until the call is over.
    if (type == TFieldType::DateTime ? !ParseIsoDate(std::string(value).c_str(), number)
                                     : !TryStrToFloat(value, number, PointFormat()))
        throw EDatabaseError("'" + std::string(value) + "' is not a valid " + TypeName(type) + " value");
    SetAsFloat(number);
}

void TField::Clear() {
    auto& cell = FTable.WritableCell(FColumn);
    cell = {};
}

// ---- TDataTable

TDataTable::TDataTable(std::vector<TFieldDef> fieldDefs) : FDefs(std::move(fieldDefs)), FColumns(FDefs.size()) {}

bool TDataTable::IsText(std::size_t column) const {
    return FDefs[column].Type == TFieldType::String || FDefs[column].Type == TFieldType::Memo;
}

// Each column uses one of its two vectors, chosen by IsText, and keeps it and Nulls exactly
// FRowCount long. The rest of the class indexes them without checks and relies on that. New rows
// are null throughout.
void TDataTable::ResetRows(std::size_t count) {
    FColumns.assign(FDefs.size(), TColumn{});
    for (std::size_t c = 0; c < FDefs.size(); ++c) {
        if (IsText(c))
            FColumns[c].Texts.resize(count);
        else
            FColumns[c].Numbers.resize(count);
        FColumns[c].Nulls.assign(count, true);
    }
    FRowCount = count;
    FCurrent = 0;
    FEof = FBof = count == 0;
    // FChanges rises with each change to the rows and tells SetSort whether its last order still
    // holds. FRewrites rises when rows were changed or moved in place, and stays put for a row
    // added at the end.
    ++FChanges;
    ++FRewrites;
    // The row log cannot express a reset, so a running log is marked broken and takes no more rows
    // until it is cleared. With logging off the mark stays false.
    FRowLogBroken = FRowLogOn;
}

void TDataTable::AddField(const TFieldDef& def) {
    // The edit buffer has one cell for each column as they were when the edit began; a new column
    // would have no cell in it.
    if (FState == TState::Edit || FState == TState::Insert)
        throw EDatabaseError("Cannot add a field while a row is being edited");
    if (FieldIndex(def.Name) >= 0)
        throw EDatabaseError("Field '" + def.Name + "' already exists");
    // The definition goes in first, because IsText looks the type up there. The rows already
    // present get null in the new column.
    FDefs.push_back(def);
    TColumn& col = FColumns.emplace_back();
    if (IsText(FDefs.size() - 1))
        col.Texts.resize(FRowCount);
    else
        col.Numbers.resize(FRowCount);
    col.Nulls.assign(FRowCount, true);
    ++FChanges;
    ++FRewrites;
    FRowLogBroken = FRowLogOn;
    Notify({TTableChange::Reset, -1});
}

// Opens the table empty with the columns it was given. The sort expression goes too, as there are
// no rows left in that order.
void TDataTable::CreateDataSet() {
    ResetRows(0);
    FState = TState::Browse;
    FSort.clear();
    Notify({TTableChange::Reset, -1});
}

const TDataTable::TCell& TDataTable::BufferCell(std::size_t column) const {
    if (FState == TState::Edit || FState == TState::Insert)
        return FBuffer[column];
    // The stored row is copied into one cell for each thread, shared by all tables. The reference
    // is good only until the next call on the same thread, so take what you need before reading
    // another field.
    static thread_local TCell cell;
    cell = TCell{};
    if (FRowCount == 0)
        return cell;
    cell.Null = FColumns[column].Nulls[FCurrent];
    if (IsText(column))
        cell.Text = FColumns[column].Texts[FCurrent];
    else
        cell.Number = FColumns[column].Numbers[FCurrent];
    return cell;
}

// Writes go to the buffer alone. The stored row stays untouched until Post, which is why Cancel
// has nothing to undo.
TDataTable::TCell& TDataTable::WritableCell(std::size_t column) {
    if (FState != TState::Edit && FState != TState::Insert)
        throw EDatabaseError("Dataset not in edit or insert mode");
    return FBuffer[column];
}

// Text is moved out of `cells`, so they are spent afterwards. A null cell is stored as empty text
// or 0, whatever the buffer held, so that the raw columns carry no leftover value behind a null.
void TDataTable::StoreRow(std::size_t row, std::vector<TCell>& cells) {
    for (std::size_t c = 0; c < FDefs.size(); ++c) {
        FColumns[c].Nulls[row] = cells[c].Null;
        if (IsText(c))
            FColumns[c].Texts[row] = cells[c].Null ? std::string() : std::move(cells[c].Text);
        else
            FColumns[c].Numbers[row] = cells[c].Null ? 0 : cells[c].Number;
    }
}

// Opens an empty row at `row` in every column and shifts the later ones down; `row` may equal
// FRowCount to add at the end. Current row, change counters, row log and listeners are left to the
// caller. EraseRowAt works in the same way.
void TDataTable::InsertRowAt(std::size_t row) {
    for (std::size_t c = 0; c < FDefs.size(); ++c) {
        auto& col = FColumns[c];
        if (IsText(c))
            col.Texts.insert(col.Texts.begin() + static_cast<std::ptrdiff_t>(row), std::string());
        else
            col.Numbers.insert(col.Numbers.begin() + static_cast<std::ptrdiff_t>(row), 0);
        col.Nulls.insert(col.Nulls.begin() + static_cast<std::ptrdiff_t>(row), true);
    }
    ++FRowCount;
}

void TDataTable::EraseRowAt(std::size_t row) {
    for (std::size_t c = 0; c < FDefs.size(); ++c) {
        auto& col = FColumns[c];
        if (IsText(c))
            col.Texts.erase(col.Texts.begin() + static_cast<std::ptrdiff_t>(row));
        else
            col.Numbers.erase(col.Numbers.begin() + static_cast<std::ptrdiff_t>(row));
        col.Nulls.erase(col.Nulls.begin() + static_cast<std::ptrdiff_t>(row));
    }
    --FRowCount;
}

void TDataTable::SetCurrent(std::size_t row) {
    if (FState == TState::Edit || FState == TState::Insert)
        Post(); // moving on stores what was being written, as a data-aware view expects
    // BeforeScroll is called only when another row becomes current, and while the old one still
    // is. The notification after it goes out even when the row stays the same.
    if (row != FCurrent && FRowCount > 0 && BeforeScroll)
        BeforeScroll();
    FCurrent = row;
    Notify({TTableChange::CurrentChanged, static_cast<int>(row)});
}

void TDataTable::First() {
    if (FRowCount > 0)
        SetCurrent(0);
    FBof = true;
    FEof = FRowCount == 0;
}

void TDataTable::Last() {
    if (FRowCount > 0)
        SetCurrent(FRowCount - 1);
    FEof = true;
    FBof = FRowCount == 0;
}

// On the last row the current row stays and only FEof is set, which is what ends a loop that runs
// until the end. Since nothing moves then, an edit in progress is not posted either. Prior mirrors
// this with FBof.
void TDataTable::Next() {
    if (FCurrent + 1 < FRowCount) {
        SetCurrent(FCurrent + 1);
        FBof = FEof = false;
    } else {
        FEof = true;
    }
}

void TDataTable::Prior() {
    if (FCurrent > 0 && FRowCount > 0) {
        SetCurrent(FCurrent - 1);
        FBof = FEof = false;
    } else {
        FBof = true;
    }
}

// Record numbers start at 1, so MoveTo(3) goes to index 2. A number outside the table is ignored
// without an error.
void TDataTable::MoveTo(int recNo) {
    if (recNo < 1 || static_cast<std::size_t>(recNo) > FRowCount)
        return;
    SetCurrent(static_cast<std::size_t>(recNo - 1));
    FBof = FEof = false;
}

void TDataTable::Insert() {
    if (FState == TState::Inactive)
        throw EDatabaseError("Cannot perform this operation on a closed dataset");
    if (FState == TState::Edit || FState == TState::Insert)
        Post();
    // The new row lives only in the buffer until Post; FRowCount and FCurrent do not change yet.
    // It will go in front of the current row, or at 0 in an empty table.
    FBuffer.assign(FDefs.size(), TCell{});
    FInsertAt = FRowCount == 0 ? 0 : FCurrent;
    FState = TState::Insert;
}

void TDataTable::Append() {
    Insert();
    // Set after Insert, which may have posted a pending row and so raised FRowCount. Taken
    // earlier, the position could be one short.
    FInsertAt = FRowCount;
}

void TDataTable::Edit() {
    // Calling this again during an edit or insert keeps the values already typed in.
    if (FState == TState::Edit || FState == TState::Insert)
        return;
    if (FRowCount == 0)
        throw EDatabaseError("Cannot edit an empty dataset");
    // The buffer starts as a copy of the row, so fields that are not set keep their values when
    // Post writes all the cells back.
    FBuffer.assign(FDefs.size(), TCell{});
    for (std::size_t c = 0; c < FDefs.size(); ++c)
        FBuffer[c] = [&] {
            TCell cell;
            cell.Null = FColumns[c].Nulls[FCurrent];
            if (IsText(c))
                cell.Text = FColumns[c].Texts[FCurrent];
            else
                cell.Number = FColumns[c].Numbers[FCurrent];
            return cell;
        }();
    FState = TState::Edit;
}

void TDataTable::Post() {
    if (FState == TState::Insert) {
        // Back to Browse before anything is stored: from here on the getters read the stored row,
        // and a listener that reads fields sees the new values, not the buffer.
        FState = TState::Browse;
        InsertRowAt(FInsertAt);
        StoreRow(FInsertAt, FBuffer);
        FCurrent = FInsertAt;
        FBof = FEof = false;
        ++FChanges;
        // InsertRowAt has already raised the count. Appending to five rows has FInsertAt 5 and
        // FRowCount 6, so 5 + 1 equals 6 and FRewrites stays.
        if (FInsertAt + 1 != FRowCount)
            ++FRewrites; // among the rows, not after them
        if (FRowLogOn && !FRowLogBroken)
            LogRow({TRowChange::Added, RowXml(FCurrent), {}});
        Notify({TTableChange::RowInserted, static_cast<int>(FCurrent)});
    } else if (FState == TState::Edit) {
        FState = TState::Browse;
        const bool log = FRowLogOn && !FRowLogBroken;
        // Taken before StoreRow overwrites the row: ApplyRowChanges later finds the row to replace
        // by exactly this text. With logging off neither text is built.
        std::string before = log ? RowXml(FCurrent) : std::string();
        StoreRow(FCurrent, FBuffer);
        ++FChanges;
        ++FRewrites;
        if (log) {
            std::string after = RowXml(FCurrent);
            // An edit that left the row's file form as it was adds nothing to the log, though the
            // counters have risen and the listeners are still told.
            if (after != before)
                LogRow({TRowChange::Replaced, std::move(before), std::move(after)});
        }
        Notify({TTableChange::RowChanged, static_cast<int>(FCurrent)});
    }
    FBuffer.clear();
}

void TDataTable::Cancel() {
    if (FState == TState::Edit || FState == TState::Insert)
        FState = TState::Browse;
    FBuffer.clear();
}

// During an insert there is no stored row to remove, so the new one is just dropped. During an
// edit the changes are given up and the stored row is deleted.
void TDataTable::Delete() {
    if (FState == TState::Insert) {
        Cancel();
        return;
    }
    if (FRowCount == 0)
        throw EDatabaseError("Cannot perform this operation on an empty dataset");
    Cancel();
    if (BeforeScroll)
        BeforeScroll();
    const std::size_t row = FCurrent;
    // Logged before the erase, while the row's text can still be built.
    if (FRowLogOn && !FRowLogBroken)
        LogRow({TRowChange::Removed, RowXml(row), {}});
    EraseRowAt(row);
    // FCurrent keeps its number and so lands on the row that followed. Deleting index 4 of five
    // rows leaves four, and the current row becomes 3.
    if (FCurrent >= FRowCount)
        FCurrent = FRowCount == 0 ? 0 : FRowCount - 1;
    FEof = FRowCount == 0;
    ++FChanges;
    ++FRewrites;
    Notify({TTableChange::RowRemoved, static_cast<int>(row)});
}

int TDataTable::FieldIndex(std::string_view name) const {
    // The first column of that name, the case of its Latin letters set aside (folded inline: a look-up per cell set).
    auto fold = [](char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; };
    for (std::size_t c = 0; c < FDefs.size(); ++c)
        if (FDefs[c].Name.size() == name.size() &&
            std::equal(name.begin(), name.end(), FDefs[c].Name.begin(),
                       [&](char a, char b) { return fold(a) == fold(b); }))
            return static_cast<int>(c);
    return -1;
}

// The field holds the table and a column number, not a value, so the same TField follows the
// current row as it moves.
TField TDataTable::FieldByName(std::string_view name) {
    int index = FieldIndex(name);
    if (index < 0)
        throw EDatabaseError("Field '" + std::string(name) + "' not found");
    return TField(*this, static_cast<std::size_t>(index));
}

// Scans from the first row and makes the first match current. Null cells never match. When nothing
// matches the current row stays where it is, and an unknown column throws.
bool TDataTable::LocateWith(std::string_view column, const std::function<bool(std::size_t, std::size_t)>& match) {
    int index = FieldIndex(column);
    if (index < 0)
        throw EDatabaseError("Field '" + std::string(column) + "' not found");
    for (std::size_t row = 0; row < FRowCount; ++row) {
        if (!FColumns[index].Nulls[row] && match(row, static_cast<std::size_t>(index))) {
            SetCurrent(row);
            FBof = FEof = false;
            return true;
        }
    }
    return false;
}

// Nulls are left out of the set. A text column gives an empty set, while an unknown name throws.
std::unordered_set<double> TDataTable::NumberSet(std::string_view column) const {
    const int index = FieldIndex(column);
    if (index < 0)
        throw EDatabaseError("Field '" + std::string(column) + "' not found");
    const std::size_t c = static_cast<std::size_t>(index);
    std::unordered_set<double> values;
    if (IsText(c))
        return values;
    values.reserve(FRowCount);
    for (std::size_t row = 0; row < FRowCount; ++row)
        if (!FColumns[c].Nulls[row])
            values.insert(BitsDouble(FColumns[c].Numbers[row]));
    return values;
}

bool TDataTable::Locate(std::string_view column, TDateTime value) {
    return LocateWith(column, [&](std::size_t row, std::size_t c) {
        // The type is tested first because a text column has no Numbers to index. Date-times must
        // be equal to the last bit; there is no tolerance.
        return !IsText(c) && BitsDouble(FColumns[c].Numbers[row]) == value.Value;
    });
}

bool TDataTable::Locate(std::string_view column, std::string_view value) {
    return LocateWith(column,
                      [&](std::size_t row, std::size_t c) { return IsText(c) && FColumns[c].Texts[row] == value; });
}

bool TDataTable::Locate(std::string_view column, std::int32_t value) {
    return LocateWith(column, [&](std::size_t row, std::size_t c) {
        return FDefs[c].Type == TFieldType::Integer && FColumns[c].Numbers[row] == value;
    });
}

// Takes one column with an optional direction, such as "[DateTime] DESC"; without one the order is
// ascending. An empty expression only forgets the sort and leaves the rows where they are.
void TDataTable::SetSort(const std::string& expression) {
    std::string_view text = TrimView(expression);
    if (text.empty()) {
        FSort.clear();
        return;
    }
    bool descending = false;
    auto endsWith = [&](std::string_view suffix) {
        if (text.size() < suffix.size())
            return false;
        std::string_view tail = text.substr(text.size() - suffix.size());
        return std::equal(tail.begin(), tail.end(), suffix.begin(),
                          [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == b; });
    };
    // The space belongs to the suffix, so a column called just "Desc" is read as a name and not as
    // a direction.
    if (endsWith(" DESC")) {
        descending = true;
        text.remove_suffix(5);
    } else if (endsWith(" ASC")) {
        text.remove_suffix(4);
    }
    text = TrimView(text);
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    const int column = FieldIndex(text);
    if (column < 0)
        throw EDatabaseError("Sort: field '" + std::string(text) + "' not found");
    // Posted before the test below, since a posted row raises FChanges and may belong somewhere
    // else in the order.
    if (FState == TState::Edit || FState == TState::Insert)
        Post();
    if (column == FSortedColumn && descending == FSortedDescending && FSortedAt == FChanges) {
        FSort = expression; // in that order already, however it is written
        return;
    }

    // A stable order of the rows, empty values first.
    const std::size_t c = static_cast<std::size_t>(column);
    std::vector<std::size_t> order(FRowCount);
    std::iota(order.begin(), order.end(), 0);
    const TColumn& col = FColumns[c];
    const TFieldType type = FDefs[c].Type;
    auto less = [&](std::size_t a, std::size_t b) {
        // A null comes before any value, and two nulls count as equal. Without this test nulls
        // would be compared by the 0 or empty text stored behind them.
        if (col.Nulls[a] || col.Nulls[b])
            return col.Nulls[a] && !col.Nulls[b];
        if (IsText(c))
            return TextLess(col.Texts[a], col.Texts[b]);
        if (IsDoubleType(type))
            return BitsDouble(col.Numbers[a]) < BitsDouble(col.Numbers[b]);
        return col.Numbers[a] < col.Numbers[b];
    };
    // Descending swaps the arguments instead of reversing the result, so equal rows keep their
    // order in both directions. Nulls then come last.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return descending ? less(b, a) : less(a, b); });
    // order[i] is the old index of the row now at i, so this finds where the current row went.
    // With the order 2, 0, 1 and current row 0, the new current row is 1.
    std::size_t newCurrent = 0;
    for (std::size_t i = 0; i < order.size(); ++i)
        if (order[i] == FCurrent)
            newCurrent = i;
    // All columns are rearranged by the same order, which keeps each row together; texts are
    // moved, not copied. The loop variable hides the column number `column` inside the loop, and
    // FSortedColumn below takes the number again.
    for (auto& column : FColumns) {
        TColumn sorted;
        sorted.Nulls.resize(FRowCount);
        if (!column.Texts.empty() || column.Numbers.empty()) {
            sorted.Texts.resize(column.Texts.size());
            for (std::size_t i = 0; i < order.size() && !column.Texts.empty(); ++i)
                sorted.Texts[i] = std::move(column.Texts[order[i]]);
        }
        if (!column.Numbers.empty()) {
            sorted.Numbers.resize(FRowCount);
            for (std::size_t i = 0; i < order.size(); ++i)
                sorted.Numbers[i] = column.Numbers[order[i]];
        }
        for (std::size_t i = 0; i < order.size(); ++i)
            sorted.Nulls[i] = column.Nulls[order[i]];
        column = std::move(sorted);
    }
    FCurrent = newCurrent;
    FSort = expression;
    // FChanges is not raised by sorting, so this stamp stays equal to it until a row changes.
    // FRewrites does rise, because the rows now stand in another order.
    FSortedAt = FChanges;
    FSortedColumn = column;
    FSortedDescending = descending;
    ++FRewrites;
    Notify({TTableChange::Reset, -1});
}

void TDataTable::DisableControls() {
    ++FDisabled;
}

void TDataTable::EnableControls() {
    // Calls nest, and only the one that brings the count to zero reports. A call without a
    // matching DisableControls does nothing.
    if (FDisabled == 0 || --FDisabled > 0)
        return;
    // The collected state is copied and cleared before the listeners run, so one that disables the
    // controls again starts from a clean slate. Only the strongest event goes out: a reset covers
    // everything, then the appended rows, then a move.
    const bool reset = FChangedWhileDisabled, moved = FMovedWhileDisabled;
    const int first = FAppendedFirst, count = FAppendedCount;
    FChangedWhileDisabled = FMovedWhileDisabled = false;
    FAppendedCount = 0;
    if (reset)
        Notify({TTableChange::Reset, -1});
    else if (count > 0)
        Notify({TTableChange::RowInserted, first, count});
    else if (moved)
        Notify({TTableChange::CurrentChanged, static_cast<int>(FCurrent)});
}

// The returned number is what Unsubscribe takes. Numbers only go up, so an old one does not come
// to mean a newer listener.
int TDataTable::Subscribe(std::function<void(const TTableChange&)> listener) {
    const int id = FNextListener++;
    FListeners[id] = std::move(listener);
    return id;
}

void TDataTable::Unsubscribe(int id) {
    FListeners.erase(id);
}

void TDataTable::Notify(TTableChange change) {
    if (FDisabled > 0) {
        // Rows appended one after another at the end stay one insert; the current row is told with it.
        const bool appended = change.Kind == TTableChange::RowInserted && change.Count == 1 &&
                              static_cast<std::size_t>(change.Row) + 1 == FRowCount &&
                              (FAppendedCount == 0 || change.Row == FAppendedFirst + FAppendedCount);
        // Appends at 10, 11 and 12 end up as first row 10 and count 3. Any other change, or an
        // append that does not follow on, turns the whole batch into one reset.
        if (change.Kind == TTableChange::CurrentChanged)
            FMovedWhileDisabled = true;
        else if (appended && !FChangedWhileDisabled)
            FAppendedFirst = FAppendedCount++ == 0 ? change.Row : FAppendedFirst;
        else
            FChangedWhileDisabled = true;
        return;
    }
    for (auto& [id, listener] : FListeners)
        listener(change);
}

// This and the three getters below read stored rows directly: no range check, no edit buffer and
// no conversion. The caller must match the getter to the column's type, as a text column has no
// numbers and the others have no texts.
bool TDataTable::IsNull(std::size_t row, std::size_t column) const {
    return FColumns[column].Nulls[row];
}
// Meant for date-time and float columns, whose numbers hold the bits of a double. IntegerAt gives
// the stored number itself, which for money is in ten-thousandths.
double TDataTable::NumberAt(std::size_t row, std::size_t column) const {
    return BitsDouble(FColumns[column].Numbers[row]);
}
std::int64_t TDataTable::IntegerAt(std::size_t row, std::size_t column) const {
    return FColumns[column].Numbers[row];
}
// The reference points into the column, so adding, removing or sorting rows can leave it dangling.
const std::string& TDataTable::TextAt(std::size_t row, std::size_t column) const {
    return FColumns[column].Texts[row];
}

// An estimate built from capacities, so reserved but unused room counts too. Null flags take one
// bit each. A string with a capacity of 15 or less is taken to sit inside its std::string object,
// which is already counted.
std::size_t TDataTable::MemoryBytes() const {
    std::size_t bytes = sizeof(*this);
    for (const auto& col : FColumns) {
        bytes += col.Numbers.capacity() * sizeof(std::int64_t) + col.Nulls.capacity() / 8;
        bytes += col.Texts.capacity() * sizeof(std::string);
        for (const auto& t : col.Texts)
            if (t.capacity() > 15)
                bytes += t.capacity() + 1;
    }
    return bytes;
}

// ---- row changes

void TDataTable::LogRowChanges(bool on, std::size_t limit) {
    // Turning the log on or off drops what it held, so it describes changes from this call on.
    // `limit` is in bytes of row text.
    FRowLogOn = on;
    FRowLogLimit = limit;
    ClearRowChanges();
}

void TDataTable::ClearRowChanges() {
    FRowLog.clear();
    FRowLogBytes = 0;
    // Clearing also lifts the broken mark, and logging starts afresh from the rows as they stand.
    // Changes not yet taken from the log are gone from it, so the caller must have stored them by
    // then.
    FRowLogBroken = false;
}

void TDataTable::LogRow(TRowChange change) {
    if (FRowLogBroken)
        return; // written whole anyway
    // Counted before the move on the next line empties the texts.
    FRowLogBytes += change.Row.size() + change.NewRow.size();
    FRowLog.push_back(std::move(change));
    // Past the limit the whole log goes, since part of the changes would be no use without the
    // rest. With a limit of 100 bytes, rows of 60 and 50 bring it to 110, and both are dropped.
    if (FRowLogBytes > FRowLogLimit) {
        FRowLogBroken = true;
        FRowLog.clear();
        FRowLogBytes = 0;
    }
}

void TDataTable::ApplyRowChanges(const std::vector<TRowChange>& changes) {
    if (changes.empty())
        return;
    // The rows that come in are read as a file of this table's columns would be: the same checks, the same errors.
    TDataTable incoming(FDefs);
    // The empty table's XML supplies the schema, and the new rows are put in front of its closing
    // data tag. Whatever does not read throws from the parse, before this table has been touched.
    incoming.CreateDataSet();
    std::string xml = incoming.ToXml();
    std::string rows;
    // A removed row brings nothing in. The others add one row each, in order, and the main loop
    // below counts on that to pair changes with rows of `incoming`.
    for (const TRowChange& change : changes)
        if (change.Kind != TRowChange::Removed)
            rows += (change.Kind == TRowChange::Added ? change.Row : change.NewRow) + '\n';
    xml.insert(xml.rfind("</rs:data>"), rows);
    incoming.FromXmlInPlace(xml);

    const bool wasLogging = FRowLogOn;
    FRowLogOn = false; // what is applied is already written down where it came from
    std::vector<std::string> texts; // each row's file form, made at the first look-up
    bool textsMade = false;
    // Rows have no key, so one is found by its exact file text. Among identical rows the first is
    // taken; FRowCount means there is none. The texts cost a pass over the whole table, which
    // changes that only add rows do not need.
    auto find = [&](const std::string& row) -> std::size_t {
        if (!textsMade) {
            const std::vector<std::string> starts = RowStarts();
            texts.resize(FRowCount);
            for (std::size_t r = 0; r < FRowCount; ++r)
                AppendRowXml(texts[r], r, starts);
            textsMade = true;
        }
        return static_cast<std::size_t>(std::find(texts.begin(), texts.end(), row) - texts.begin());
    };
    auto copyRow = [&](std::size_t from, std::size_t to) {
        for (std::size_t c = 0; c < FDefs.size(); ++c) {
            FColumns[c].Nulls[to] = incoming.FColumns[c].Nulls[from];
            if (IsText(c))
                FColumns[c].Texts[to] = incoming.FColumns[c].Texts[from];
            else
                FColumns[c].Numbers[to] = incoming.FColumns[c].Numbers[from];
        }
    };
    std::size_t next = 0; // the next row of `incoming`
    for (const TRowChange& change : changes) {
        switch (change.Kind) {
        case TRowChange::Added:
            InsertRowAt(FRowCount);
            copyRow(next++, FRowCount - 1);
            // Once made, `texts` must keep step with the rows, or later look-ups would give wrong
            // positions. If it is not made yet, the first look-up will include this row.
            if (textsMade)
                texts.push_back(change.Row);
            break;
        case TRowChange::Removed:
        case TRowChange::Replaced: {
            const std::size_t at = find(change.Row);
            // The incoming row is used up even when its old row is not found. With "add A, replace
            // B by B2, add C" the incoming rows are A, B2, C; if B is missing, C must still be
            // read from place 2.
            const std::size_t from = change.Kind == TRowChange::Replaced ? next++ : 0;
            // A row that is not in the table is passed over without an error, and the changes
            // after it still apply.
            if (at == FRowCount)
                break;
            if (change.Kind == TRowChange::Replaced) {
                copyRow(from, at);
                texts[at] = change.NewRow;
                break;
            }
            EraseRowAt(at);
            texts.erase(texts.begin() + static_cast<std::ptrdiff_t>(at));
            break;
        }
        }
    }
    FRowLogOn = wasLogging;
    FCurrent = 0;
    FEof = FBof = FRowCount == 0;
    ++FChanges;
    ++FRewrites;
    Notify({TTableChange::Reset, -1});
}

// ---- files

// Rows name their columns as the schema does, in UTF-8: ` Name="` for each.
std::vector<std::string> TDataTable::RowStarts() const {
    std::vector<std::string> starts;
    starts.reserve(FDefs.size());
    for (const auto& def : FDefs)
        starts.push_back(' ' + Win1251ToUtf8(def.Name) + "=\"");
    return starts;
}

// Null cells are left out, which is how the reader knows them from empty text. Tabs and line ends
// inside values are escaped, so a row is a single line without tabs, as the journal's format
// needs. `starts` comes from RowStarts and is passed in so that it is built once for many rows.
void TDataTable::AppendRowXml(std::string& out, std::size_t row, const std::vector<std::string>& starts) const {
    char number[64];
    out += "<z:row";
    for (std::size_t c = 0; c < FDefs.size(); ++c) {
        const TColumn& col = FColumns[c];
        if (col.Nulls[row])
            continue;
        out += starts[c];
        // Stays at the start of the buffer for text columns, which go straight to `out`; the
        // append after the switch then adds nothing.
        char* end = number;
        switch (FDefs[c].Type) {
        case TFieldType::String:
        case TFieldType::Memo:
            AppendEscaped(out, col.Texts[row]);
            break;
        case TFieldType::DateTime:
            end = PutIsoDate(number, BitsDouble(col.Numbers[row]));
            break;
        case TFieldType::Float:
            end = std::to_chars(number, number + sizeof number, BitsDouble(col.Numbers[row])).ptr;
            break;
        case TFieldType::Integer:
            end = std::to_chars(number, number + sizeof number, col.Numbers[row]).ptr;
            break;
        case TFieldType::Currency:
            end = PutCurrency(number, col.Numbers[row]);
            break;
        }
        out.append(number, end);
        out += '"';
    }
    out += "/>";
}

std::string TDataTable::RowXml(std::size_t row) const {
    std::string out;
    AppendRowXml(out, row, RowStarts());
    return out;
}

std::string TDataTable::ToXml() const {
    std::string out;
    // Only a guess that saves regrowth: 1000 rows of four columns reserve 1024 + 96000 bytes. The
    // string still grows if the rows need more.
    out.reserve(1024 + FRowCount * 48 * std::max<std::size_t>(1, FDefs.size()) / 2);
    out += "<xml xmlns:s=\"uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882\"\n"
           "\txmlns:dt=\"uuid:C2F41010-65B3-11d1-A29F-00AA00C14882\"\n"
           "\txmlns:rs=\"urn:schemas-microsoft-com:rowset\"\n"
           "\txmlns:z=\"#RowsetSchema\">\n"
           "<s:Schema id=\"RowsetSchema\">\n"
           "\t<s:ElementType name=\"row\" content=\"eltOnly\" rs:updatable=\"true\">\n";
    for (std::size_t c = 0; c < FDefs.size(); ++c) {
        out += "\t\t<s:AttributeType name=\"";
        AppendEscaped(out, FDefs[c].Name);
        out += "\" rs:number=\"" + std::to_string(c + 1) + "\" rs:nullable=\"true\" rs:write=\"true\">\n\t\t\t";
        // FromXmlInPlace tells the types apart by these attributes: a memo from a string by
        // rs:long or the length, money from a float by rs:dbtype. A change here needs its
        // counterpart there, or a saved column comes back as another type.
        switch (FDefs[c].Type) {
        case TFieldType::DateTime:
            out += "<s:datatype dt:type=\"dateTime\" rs:dbtype=\"variantdate\" dt:maxLength=\"16\" "
                   "rs:fixedlength=\"true\"/>";
            break;
        case TFieldType::String:
            out += "<s:datatype dt:type=\"string\" rs:dbtype=\"str\" dt:maxLength=\"255\"/>";
            break;
        case TFieldType::Memo:
            out += "<s:datatype dt:type=\"string\" rs:dbtype=\"str\" dt:maxLength=\"2147483647\" rs:long=\"true\"/>";
            break;
        case TFieldType::Integer:
            out += "<s:datatype dt:type=\"int\" dt:maxLength=\"4\" rs:precision=\"10\" rs:fixedlength=\"true\"/>";
            break;
        case TFieldType::Float:
            out += "<s:datatype dt:type=\"float\" dt:maxLength=\"8\" rs:precision=\"15\" rs:fixedlength=\"true\"/>";
            break;
        case TFieldType::Currency:
            out += "<s:datatype dt:type=\"number\" rs:dbtype=\"currency\" dt:maxLength=\"8\" rs:precision=\"19\" "
                   "rs:fixedlength=\"true\"/>";
            break;
        }
        out += "\n\t\t</s:AttributeType>\n";
    }
    out += "\t\t<s:extends type=\"rs:rowbase\"/>\n\t</s:ElementType>\n</s:Schema>\n<rs:data>\n";
    const std::vector<std::string> starts = RowStarts();
    for (std::size_t row = 0; row < FRowCount; ++row) {
        out += '\t';
        AppendRowXml(out, row, starts);
        out += '\n';
    }
    out += "</rs:data>\n</xml>\n";
    return out;
}

void TDataTable::FromXml(std::string_view xml) {
    // The parser writes into its buffer, so the caller's text is copied first.
    std::string copy(xml);
    FromXmlInPlace(copy);
}

// `xml` is altered by the parse and is not to be used as text afterwards. Names and values of the
// document point into it, so it has to stay alive and unchanged until the end of this method.
void TDataTable::FromXmlInPlace(std::string& xml) {
    pugi::xml_document doc;
    // Parsed in place: a long history is not copied once more.
    const pugi::xml_parse_result parsed =
        doc.load_buffer_inplace(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!parsed)
        throw EDataFileError(std::string("not XML: ") + parsed.description() + " at offset " +
                             std::to_string(parsed.offset));
    const pugi::xml_node root = doc.document_element();
    const pugi::xml_node elementType = Child(Child(root, "Schema"), "ElementType");
    const pugi::xml_node data = Child(root, "data");
    // Missing parts come back as empty nodes from Child, so one test covers a missing schema,
    // element type or data section.
    if (LocalName(root.name()) != "xml" || !elementType || !data)
        throw EDataFileError("not a saved table: no schema or no data section");

    std::vector<TFieldDef> defs;
    for (pugi::xml_node attr : elementType.children()) {
        if (LocalName(attr.name()) != "AttributeType")
            continue;
        const std::string name = attr.attribute("name").value();
        const pugi::xml_node type = Child(attr, "datatype");
        const std::string_view dtType = Attribute(type, "type");
        const std::string_view dbType = Attribute(type, "dbtype");
        const std::string_view isLong = Attribute(type, "long");
        // Order matters in the tests that follow: "number" with the currency dbtype has to be
        // caught first, because "number" alone means a float. A string is a memo when it is marked
        // long or allows more than 255 characters.
        TFieldDef def{Utf8ToWin1251(name), TFieldType::String};
        // Currency is "number" in the platform's own files and "i8" in the ones this program wrote before.
        if (dbType == "currency" && (dtType == "number" || dtType == "i8"))
            def.Type = TFieldType::Currency;
        else if (dtType == "dateTime" || dtType == "date" || dtType == "dateTime.tz")
            def.Type = TFieldType::DateTime;
        else if (dtType == "string")
            def.Type = isLong == "true" || std::atoll(std::string(Attribute(type, "maxLength")).c_str()) > 255
                           ? TFieldType::Memo
                           : TFieldType::String;
        else if (dtType == "int" || dtType == "i4" || dtType == "i2" || dtType == "i1" || dtType == "ui1" ||
                 dtType == "ui2")
            def.Type = TFieldType::Integer;
        else if (dtType == "float" || dtType == "r8" || dtType == "r4" || dtType == "number")
            def.Type = TFieldType::Float;
        else
            throw EDataFileError("column '" + name + "' has a type this table cannot hold: '" + std::string(dtType) +
                                 "'");
        if (name.empty())
            throw EDataFileError("a column without a name");
        // The rows of a saved file name the column again: it needs a name that comes back the same.
        if (Win1251ToUtf8(def.Name) != name)
            throw EDataFileError("column '" + name + "' has a name this table cannot hold");
        defs.push_back(std::move(def));
    }

    // Rows are read into a new table first: a damaged file leaves this one as it was.
    TDataTable loaded(defs);
    loaded.ResetRows(0);
    std::size_t rowNumber = 0;
    // Rows name their columns the same way again and again, mostly in the same order: the name met at the same place
    // in the row before is tried first, then every name met so far; only a new name is looked up in the table.
    std::vector<std::pair<std::string, int>> seen;
    std::vector<std::size_t> seenAtPlace;
    // Gives the column for the attribute at `place`, or -1 if the table has none. If one row holds
    // DateTime and Name and the next only Name, place 0 misses, the search finds Name, and place 0
    // then points to it. Indexes are kept, not pointers, because `seen` can move as it grows.
    auto columnAt = [&](std::size_t place, const char* attrName) {
        if (place < seenAtPlace.size() && SameName(seen[seenAtPlace[place]].first, attrName))
            return seen[seenAtPlace[place]].second;
        std::size_t i = 0;
        while (i < seen.size() && !SameName(seen[i].first, attrName))
            ++i;
        if (i == seen.size())
            seen.emplace_back(attrName, loaded.FieldIndex(Utf8ToWin1251(attrName)));
        if (place >= seenAtPlace.size())
            seenAtPlace.resize(place + 1);
        seenAtPlace[place] = i;
        return seen[i].second;
    };
    // Only rows directly under the data section are counted. Those inside insert and update blocks
    // are not, and the vectors simply grow for them.
    std::size_t expected = 0;
    for (pugi::xml_node child : data.children())
        expected += LocalName(child.name()) == "row";
    for (std::size_t c = 0; c < defs.size(); ++c) {
        if (loaded.IsText(c))
            loaded.FColumns[c].Texts.reserve(expected);
        else
            loaded.FColumns[c].Numbers.reserve(expected);
        loaded.FColumns[c].Nulls.reserve(expected);
    }
    auto readRow = [&](pugi::xml_node row) {
        ++rowNumber;
        // The row starts empty in every column; its cells are then read straight into place.
        const std::size_t at = loaded.FRowCount++;
        for (std::size_t c = 0; c < defs.size(); ++c) {
            auto& col = loaded.FColumns[c];
            if (loaded.IsText(c))
                col.Texts.emplace_back();
            else
                col.Numbers.push_back(0);
            col.Nulls.push_back(true);
        }
        std::size_t place = 0;
        for (pugi::xml_attribute a : row.attributes()) {
            const char* attrName = a.name();
            if (std::strncmp(attrName, "rs:", 3) == 0)
                continue; // the platform's own bookkeeping
            // Skipped "rs:" attributes do not advance `place`, so they do not disturb the match
            // with the row before.
            const int c = columnAt(place++, attrName);
            if (c < 0)
                throw EDataFileError("row " + std::to_string(rowNumber) + ": unknown column '" + attrName + "'");
            const std::size_t column = static_cast<std::size_t>(c);
            TColumn& col = loaded.FColumns[column];
            const char* value = a.value();
            const std::size_t length = std::strlen(value);
            bool ok = true;
            switch (defs[column].Type) {
            case TFieldType::String:
                ReadText(value, length, kStringLimit, col.Texts[at]);
                break;
            case TFieldType::Memo:
                ReadText(value, length, std::string::npos, col.Texts[at]);
                break;
            case TFieldType::DateTime: {
                double d = 0;
                ok = ParseIsoDate(value, d);
                col.Numbers[at] = DoubleBits(d);
                break;
            }
            case TFieldType::Float: {
                double d = 0;
                auto r = std::from_chars(value, value + length, d);
                // The whole value has to be used up, so "1.5x" fails. from_chars also accepts
                // "inf" and "nan", which are turned down here.
                ok = r.ec == std::errc() && r.ptr == value + length && std::isfinite(d);
                col.Numbers[at] = DoubleBits(d);
                break;
            }
            case TFieldType::Integer: {
                std::int32_t n = 0;
                ok = TryStrToInt(std::string_view(value, length), n);
                col.Numbers[at] = n;
                break;
            }
            case TFieldType::Currency:
                ok = ReadCurrency(value, length, col.Numbers[at]);
                break;
            }
            if (!ok)
                throw EDataFileError("row " + std::to_string(rowNumber) + ": '" + value + "' is not a valid " +
                                     TypeName(defs[column].Type) + " for " + attrName);
            // An attribute that is present makes the cell not null even when its text is empty.
            col.Nulls[at] = false;
        }
    };
    for (pugi::xml_node child : data.children()) {
        if (child.type() != pugi::node_element)
            continue;
        const std::string_view kind = LocalName(child.name());
        if (kind == "row") {
            readRow(child);
        } else if (kind == "insert") {
            for (pugi::xml_node row : child.children())
                if (LocalName(row.name()) == "row")
                    readRow(row);
        } else if (kind == "update") {
            for (pugi::xml_node row : child.children())
                if (LocalName(row.name()) == "row")
                    readRow(row); // the changed row; the original sits inside rs:original
        }
        // rs:delete and anything else: not part of the table
    }

    // Everything has been read by now, so the new content takes over at once. An edit in progress
    // is dropped with its buffer, and the rows stand in the file's order with no sort set.
    FDefs = std::move(loaded.FDefs);
    FColumns = std::move(loaded.FColumns);
    FRowCount = loaded.FRowCount;
    FCurrent = 0;
    FEof = FBof = FRowCount == 0;
    FState = TState::Browse;
    FBuffer.clear();
    FSort.clear();
    ++FChanges;
    ++FRewrites;
    Notify({TTableChange::Reset, -1});
}

void TDataTable::LoadFromFile(const std::string& fileName) {
    std::string bytes;
    // errno is read right after the failed call, before anything else can change it. A file that
    // cannot be read and one that reads but is no valid table throw different types, so callers
    // can tell them apart.
    if (!ReadWholeFile(fileName, bytes))
        throw EDataFileReadError(std::strerror(errno));
    FromXmlInPlace(bytes);
}

// Holds one file name; a later call replaces it. The name is compared as text, so it must be
// spelled as it will be passed to SaveToFile.
void TDataTable::NeverOverwrite(std::string fileName, std::function<void(const std::string&)> skipped) {
    FKeptFile = std::move(fileName);
    FKeptFileSkipped = std::move(skipped);
}

void TDataTable::SaveToFile(const std::string& fileName) const {
    // The kept file is skipped without an exception. The callback, if there is one, is how the
    // program learns that nothing was written.
    if (!FKeptFile.empty() && fileName == FKeptFile) {
        if (FKeptFileSkipped)
            FKeptFileSkipped(fileName);
        return;
    }
    std::string error;
    if (!WriteFileAtomically(fileName, ToXml(), &error))
        throw std::runtime_error("Cannot write " + fileName + ": " + error);
}

} // namespace zentik
