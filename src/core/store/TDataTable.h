// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/base/Currency.h"
#include "core/base/TDateTime.h"

namespace zentik {

enum class TFieldType { DateTime, String, Memo, Integer, Float, Currency };

struct TFieldDef {
    std::string Name;
    TFieldType Type;
};

// A table operation that the table's state does not allow, or an unknown column.
class EDatabaseError : public std::runtime_error {
public:
    explicit EDatabaseError(const std::string& message) : std::runtime_error(message) {}
};

// A table file that cannot be read: not XML, cut short, another schema, or a value of the wrong type.
class EDataFileError : public std::runtime_error {
public:
    explicit EDataFileError(const std::string& message) : std::runtime_error(message) {}
};

// A table file that exists but could not be read at all (permissions, an I/O error, a folder in its place): nothing
// is known of what it holds, unlike a file that was read and found damaged.
class EDataFileReadError : public EDataFileError {
public:
    explicit EDataFileReadError(const std::string& message) : EDataFileError(message) {}
};

class TDataTable;

// One column of the current row (or of the row being inserted or edited). Empty values read as 0 or "".
class TField {
public:
    TField(TDataTable& table, std::size_t column) : FTable(table), FColumn(column) {}
    const TFieldDef& Def() const;
    bool IsNull() const;
    TDateTime AsDateTime() const;
    std::string AsString() const; // a string or memo column; numbers in their file form
    std::int32_t AsInteger() const;
    double AsFloat() const;
    Currency AsCurrency() const;
    void SetAsDateTime(TDateTime value);
    void SetAsString(std::string_view value); // a string column keeps the first 255 characters
    void SetAsInteger(std::int32_t value);
    void SetAsFloat(double value);
    void SetAsCurrency(Currency value);
    void Clear();

private:
    TDataTable& FTable;
    std::size_t FColumn;
};

// What a view bound to the table needs to follow it.
struct TTableChange {
    enum TKind { Reset, RowInserted, RowChanged, RowRemoved, CurrentChanged };
    TKind Kind;
    int Row;       // 0-based row (the first of rows inserted together), -1 when the kind names none
    int Count = 1; // RowInserted: the rows inserted from Row on
};

// One change of the rows as a file holds them, for a journal of the rows a table gained, lost or had changed since it
// was last written whole: each row in the file's row form (`<z:row .../>`, UTF-8, on one line).
struct TRowChange {
    enum TKind { Added, Removed, Replaced };
    TKind Kind;
    std::string Row;    // the row added or removed; the row as it was before a replacement
    std::string NewRow; // Replaced: the row as it is now
};

// An in-memory table with typed, nullable columns, a current row and an order, saved to and loaded from files in
// the XML persistence form of the platform's recordsets (an s:Schema with one s:AttributeType per column, then
// rs:data with one z:row per row, empty columns left out). Rows are kept column by column, so a long history costs
// little memory.
class TDataTable {
public:
    enum class TState { Inactive, Browse, Edit, Insert };

    explicit TDataTable(std::vector<TFieldDef> fieldDefs = {});

    const std::vector<TFieldDef>& FieldDefs() const { return FDefs; }
    // Adds a column after the others, empty in every row: a file saved before the column existed still loads. Throws
    // EDatabaseError when the name is taken or a row is being edited.
    void AddField(const TFieldDef& def);
    TState State() const { return FState; }
    bool Active() const { return FState != TState::Inactive; }

    // Creates the table empty with its column definitions (no order).
    void CreateDataSet();
    // Replaces columns and rows by the file's; throws EDataFileReadError for a file that cannot be read and
    // EDataFileError for one that is damaged (the table is then left as it was).
    void LoadFromFile(const std::string& fileName);
    // Writes the whole table, atomically; throws std::runtime_error when the file cannot be written.
    void SaveToFile(const std::string& fileName) const;
    // From now on a save to `fileName` writes nothing and calls `skipped` with the name instead: the file could not
    // be read and may hold what no other copy has.
    void NeverOverwrite(std::string fileName, std::function<void(const std::string&)> skipped);
    std::string ToXml() const;
    void FromXml(std::string_view xml);
    void FromXmlInPlace(std::string& xml); // the text is used up

    int RecordCount() const { return static_cast<int>(FRowCount); }
    // 1-based number of the current row; 0 for an empty table.
    int RecNo() const { return FRowCount == 0 ? 0 : static_cast<int>(FCurrent) + 1; }
    void First();
    void Last();
    void Next();
    void Prior();
    void MoveTo(int recNo);
    bool Eof() const { return FEof; }
    bool Bof() const { return FBof; }
    bool IsEmpty() const { return FRowCount == 0; }

    void Insert();
    void Append();
    void Edit();
    void Post();
    void Cancel();
    void Delete();

    TField FieldByName(std::string_view name);
    int FieldIndex(std::string_view name) const; // -1 when there is no such column
    // Exact match on one column; false, and no move, when no row matches.
    bool Locate(std::string_view column, TDateTime value);
    bool Locate(std::string_view column, std::string_view value);
    bool Locate(std::string_view column, std::int32_t value);
    // The values of a date or number column, empty cells left out: what Locate would find, for many look-ups at once
    // (a row's duplicate among thousands, without a scan per row). The current row stays.
    std::unordered_set<double> NumberSet(std::string_view column) const;

    // "Column ASC|DESC", the name optionally in brackets; "" for the stored order. Setting it reorders the rows.
    const std::string& Sort() const { return FSort; }
    // Counts what changes the rows a file holds (a row posted or deleted, a column added, the table made or loaded
    // anew); the order and the current row do not count. A table whose count is what it was at its last save has
    // nothing new to write.
    std::uint64_t Changes() const { return FChanges; }
    // Counts what may change rows other than the last ones, or their order: every change but rows appended at the
    // end. Rows read up to some point are still those rows while this count stays.
    std::uint64_t Rewrites() const { return FRewrites; }
    // Reorders the rows; asking again for the order in force, with no row changed since, costs nothing.
    void SetSort(const std::string& expression);

    // While on, every row posted, changed or deleted is kept as a TRowChange until ClearRowChanges; a change that rows
    // cannot tell (a column added, the table made or loaded anew), or rows past `limit` bytes, mark the log incomplete
    // instead: only writing the whole table then stores it.
    void LogRowChanges(bool on, std::size_t limit = SIZE_MAX);
    const std::vector<TRowChange>& RowChanges() const { return FRowLog; }
    bool RowChangesComplete() const { return FRowLogOn && !FRowLogBroken; }
    std::size_t RowChangesBytes() const { return FRowLogBytes; }
    void ClearRowChanges();
    // Applies changes a log kept (of a table with these columns) to the rows: rows added go at the end, a removed or
    // replaced row is the first one equal to it in every column. A change whose row is not there is skipped. Views get
    // one Reset. Throws EDataFileError, and changes nothing, when a row does not read.
    void ApplyRowChanges(const std::vector<TRowChange>& changes);
    // A row in the file's row form.
    std::string RowXml(std::size_t row) const;

    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const { return FDisabled > 0; }

    // Sent before the current row moves to another row.
    std::function<void()> BeforeScroll;
    // Views follow the table through these. While controls are disabled they hear nothing; at the end, rows that were
    // only appended come as one RowInserted of them all, any other change as one Reset.
    int Subscribe(std::function<void(const TTableChange&)> listener);
    void Unsubscribe(int id);

    // Direct reads for views and readers (0-based physical row).
    bool IsNull(std::size_t row, std::size_t column) const;
    double NumberAt(std::size_t row, std::size_t column) const;        // date-time, float
    std::int64_t IntegerAt(std::size_t row, std::size_t column) const; // integer, currency (raw)
    const std::string& TextAt(std::size_t row, std::size_t column) const;
    std::size_t MemoryBytes() const;

private:
    friend class TField;

    struct TColumn {
        std::vector<std::int64_t> Numbers; // every type but text: doubles stored by their bits
        std::vector<std::string> Texts;
        std::vector<bool> Nulls;
    };
    struct TCell {
        bool Null = true;
        std::int64_t Number = 0;
        std::string Text;
    };

    bool IsText(std::size_t column) const;
    const TCell& BufferCell(std::size_t column) const;
    TCell& WritableCell(std::size_t column);
    void StoreRow(std::size_t row, std::vector<TCell>& cells); // the cells' texts are moved in
    void InsertRowAt(std::size_t row);
    void EraseRowAt(std::size_t row);
    void SetCurrent(std::size_t row);
    void Notify(TTableChange change);
    bool LocateWith(std::string_view column, const std::function<bool(std::size_t, std::size_t)>& match);
    void ResetRows(std::size_t count);
    void AppendRowXml(std::string& out, std::size_t row, const std::vector<std::string>& starts) const;
    std::vector<std::string> RowStarts() const;
    void LogRow(TRowChange change);

    std::vector<TFieldDef> FDefs;
    std::vector<TColumn> FColumns;
    std::size_t FRowCount = 0;
    std::size_t FCurrent = 0;
    bool FEof = true;
    bool FBof = true;
    TState FState = TState::Inactive;
    std::vector<TCell> FBuffer; // the row being inserted or edited
    std::size_t FInsertAt = 0;
    std::string FSort;
    std::string FKeptFile;
    std::function<void(const std::string&)> FKeptFileSkipped;
    int FDisabled = 0;
    bool FChangedWhileDisabled = false;
    bool FMovedWhileDisabled = false;
    int FAppendedFirst = 0; // rows appended while controls were disabled: the first, and how many
    int FAppendedCount = 0;
    std::map<int, std::function<void(const TTableChange&)>> FListeners;
    int FNextListener = 1;
    std::uint64_t FChanges = 0;
    std::uint64_t FRewrites = 0;
    // The column and direction the rows were last sorted by, and FChanges then: no row changed since, they are so still.
    std::uint64_t FSortedAt = 0;
    int FSortedColumn = -1;
    bool FSortedDescending = false;
    bool FRowLogOn = false;
    bool FRowLogBroken = false;
    std::size_t FRowLogBytes = 0;
    std::size_t FRowLogLimit = SIZE_MAX;
    std::vector<TRowChange> FRowLog;
};

// Views of the table hear nothing while it lives, then one notification of all it did (DisableControls).
class TControlsDisabled {
public:
    explicit TControlsDisabled(TDataTable& table) : FTable(table) { FTable.DisableControls(); }
    ~TControlsDisabled() { FTable.EnableControls(); }
    TControlsDisabled(const TControlsDisabled&) = delete;
    TControlsDisabled& operator=(const TControlsDisabled&) = delete;

private:
    TDataTable& FTable;
};

} // namespace zentik
