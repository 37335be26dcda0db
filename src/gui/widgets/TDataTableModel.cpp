// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/widgets/TDataTableModel.h"

#include "core/base/Conversions.h"
#include "core/base/StringUtils.h"
#include "gui/widgets/QtText.h"

namespace zentik {

// Presents a table's rows to Qt views, with chosen fields as columns, and turns cell text back
// into typed values when editing is on. Nothing is cached: each cell is read from the table when a
// view asks. Table changes arrive through one subscription and become model signals, then the
// selection is moved to the table's current row. Selection changes travel the other way through
// TrackSelection, and FSyncing keeps the two directions from answering each other. The table must
// outlive the model.
TDataTableModel::TDataTableModel(TDataTable& table, std::vector<TGridColumn> columns, const TFormatSettings& fs,
                                 QObject* parent)
    : QAbstractTableModel(parent), FTable(table), FColumns(std::move(columns)), FFormat(fs) {
    for (const auto& c : FColumns) {
        const int index = FTable.FieldIndex(c.Field);
        // Thrown before the subscription is made: the destructor does not run for a half-built
        // object, so nothing would withdraw it.
        if (index < 0)
            throw EDatabaseError("Field '" + c.Field + "' not found");
        FFieldIndex.push_back(index);
    }
    FSubscription = FTable.Subscribe([this](const TTableChange& change) { OnTableChange(change); });
}

TDataTableModel::~TDataTableModel() {
    FTable.Unsubscribe(FSubscription);
}

int TDataTableModel::rowCount(const QModelIndex& parent) const {
    // A table has no child rows, so Qt's convention asks for 0 under any valid parent.
    return parent.isValid() ? 0 : FTable.RecordCount();
}

int TDataTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(FColumns.size());
}

QString TDataTableModel::CellText(int row, int column) const {
    const std::size_t r = static_cast<std::size_t>(row);
    // View columns follow FColumns, not the table's field order: if column 0 shows field 4,
    // FFieldIndex[0] is 4.
    const std::size_t c = static_cast<std::size_t>(FFieldIndex[static_cast<std::size_t>(column)]);
    if (FTable.IsNull(r, c))
        return {};
    switch (FTable.FieldDefs()[c].Type) {
    case TFieldType::String:
    case TFieldType::Memo:
        return Q(FTable.TextAt(r, c));
    case TFieldType::Integer:
        return QString::number(FTable.IntegerAt(r, c));
    case TFieldType::Currency:
        // Money is stored as a raw integer, so it is rebuilt with FromRaw rather than read as a
        // plain number.
        return Q(FormatCurrency(Currency::FromRaw(FTable.IntegerAt(r, c)), FFormat, 2));
    case TFieldType::Float:
        return Q(FormatFloatFixed(FTable.NumberAt(r, c), 3, FFormat));
    default:
        return Q(FormatDateTime("c", TDateTime{FTable.NumberAt(r, c)}, FFormat));
    }
}

// Differs from CellText for money, which is given as a plain number that setData can parse with
// the same FFormat. Types without a form of their own here fall back to the display text.
QString TDataTableModel::EditText(int row, int column) const {
    const std::size_t r = static_cast<std::size_t>(row);
    const std::size_t c = static_cast<std::size_t>(FFieldIndex[static_cast<std::size_t>(column)]);
    if (FTable.IsNull(r, c))
        return {};
    switch (FTable.FieldDefs()[c].Type) {
    case TFieldType::Currency:
        return Q(CurrToStr(Currency::FromRaw(FTable.IntegerAt(r, c)), FFormat));
    case TFieldType::Float:
        return Q(FormatFloatFixed(FTable.NumberAt(r, c), 3, FFormat));
    default:
        return CellText(row, column);
    }
}

Qt::ItemFlags TDataTableModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    if (FEditable && index.isValid())
        flags |= Qt::ItemIsEditable;
    return flags;
}

bool TDataTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    // A table already inserting or editing refuses the change, so that a cell edit does not
    // disturb the row in progress.
    if (!FEditable || role != Qt::EditRole || !index.isValid() || index.row() >= FTable.RecordCount() ||
        FTable.State() != TDataTable::TState::Browse)
        return false;
    const std::string text = W(value.toString());
    const std::size_t c = static_cast<std::size_t>(FFieldIndex[static_cast<std::size_t>(index.column())]);
    const TFieldType type = FTable.FieldDefs()[c].Type;
    Currency money;
    double number = 0;
    std::int32_t integer = 0;
    TDateTime moment;
    const bool empty = IsBlank(text);
    // All parsing comes before the table is touched: text that does not fit the field's type
    // returns false with the current row and the data unchanged. Blank text passes for every type.
    const bool valid = empty || type == TFieldType::String || type == TFieldType::Memo ||
                       (type == TFieldType::Currency && TryStrToCurr(text, money, FFormat)) ||
                       (type == TFieldType::Float && TryStrToFloat(text, number, FFormat)) ||
                       (type == TFieldType::Integer && TryStrToInt(text, integer)) ||
                       (type == TFieldType::DateTime && TryStrToDateTime(text, moment, FFormat));
    if (!valid)
        return false;
    // The edit works on the current row, so the move comes first; the value is set between Edit
    // and Post, which stores it.
    FTable.MoveTo(index.row() + 1);
    FTable.Edit();
    TField field = FTable.FieldByName(FTable.FieldDefs()[c].Name);
    // Blank input makes a number, amount or date null, while in text fields it is kept as the
    // string typed.
    if (empty && type != TFieldType::String && type != TFieldType::Memo)
        field.Clear();
    else if (type == TFieldType::Currency)
        field.SetAsCurrency(money);
    else if (type == TFieldType::Float)
        field.SetAsFloat(number);
    else if (type == TFieldType::Integer)
        field.SetAsInteger(integer);
    else if (type == TFieldType::DateTime)
        field.SetAsDateTime(moment);
    else
        field.SetAsString(text);
    FTable.Post();
    return true;
}

QVariant TDataTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= FTable.RecordCount())
        return {};
    // The whole text also as the tooltip: a column narrower than its text shows it cut.
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        return CellText(index.row(), index.column());
    }
    if (role == Qt::EditRole)
        return EditText(index.row(), index.column());
    if (role == Qt::TextAlignmentRole) {
        const auto type =
            FTable.FieldDefs()[static_cast<std::size_t>(FFieldIndex[static_cast<std::size_t>(index.column())])].Type;
        if (type == TFieldType::Currency || type == TFieldType::Float || type == TFieldType::Integer)
            return int(Qt::AlignRight | Qt::AlignVCenter);
    }
    return {};
}

QVariant TDataTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && (role == Qt::DisplayRole || role == Qt::ToolTipRole) && section >= 0 &&
        section < static_cast<int>(FColumns.size()))
        return FColumns[static_cast<std::size_t>(section)].Title;
    return QAbstractTableModel::headerData(section, orientation, role);
}

void TDataTableModel::OnTableChange(const TTableChange& change) {
    switch (change.Kind) {
    case TTableChange::RowInserted:
        // Qt wants the last row included: 3 rows inserted at row 5 are announced as 5 to 7.
        beginInsertRows({}, change.Row, change.Row + change.Count - 1);
        endInsertRows();
        break;
    case TTableChange::RowRemoved:
        beginRemoveRows({}, change.Row, change.Row);
        endRemoveRows();
        break;
    case TTableChange::RowChanged:
        emit dataChanged(index(change.Row, 0), index(change.Row, columnCount() - 1));
        break;
    case TTableChange::Reset:
        beginResetModel();
        endResetModel();
        break;
    case TTableChange::CurrentChanged:
        break;
    }
    // Moving the current row alters no data, so totals are not recomputed for it.
    if (change.Kind != TTableChange::CurrentChanged)
        emit TotalsChanged();
    ShowCurrentRow();
}

void TDataTableModel::ShowCurrentRow() {
    if (FSelection && !FSyncing && FTable.RecordCount() > 0) {
        // Setting the current index fires currentRowChanged at once; the flag makes the handler in
        // TrackSelection ignore it instead of moving the table again.
        FSyncing = true;
        FSelection->setCurrentIndex(index(FTable.RecNo() - 1, 0),
                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        FSyncing = false;
    }
}

void TDataTableModel::TrackSelection(QItemSelectionModel* selection) {
    FSelection = selection;
    connect(selection, &QItemSelectionModel::currentRowChanged, this, [this](const QModelIndex& current) {
        if (FSyncing || !current.isValid())
            return;
        // While the table moves, its notification may reach ShowCurrentRow; the flag keeps that
        // from setting the selection back to column 0 during the view's own change.
        FSyncing = true;
        FTable.MoveTo(current.row() + 1); // a click moves the table's current row
        FSyncing = false;
    });
}

double TDataTableModel::Sum(const std::string& field) const {
    const int c = FTable.FieldIndex(field);
    double sum = 0;
    // An unknown field has index -1, so the loop never starts and the sum is 0. Null cells are
    // left out.
    for (int r = 0; c >= 0 && r < FTable.RecordCount(); ++r)
        if (!FTable.IsNull(static_cast<std::size_t>(r), static_cast<std::size_t>(c)))
            sum +=
                FTable.FieldDefs()[static_cast<std::size_t>(c)].Type == TFieldType::Float
                    ? FTable.NumberAt(static_cast<std::size_t>(r), static_cast<std::size_t>(c))
                    : static_cast<double>(FTable.IntegerAt(static_cast<std::size_t>(r), static_cast<std::size_t>(c)));
    return sum;
}

Currency TDataTableModel::SumCurrency(const std::string& field) const {
    const int c = FTable.FieldIndex(field);
    // Raw amounts are added as 64-bit integers, which avoids the rounding that a sum of doubles
    // could bring.
    std::int64_t sum = 0;
    for (int r = 0; c >= 0 && r < FTable.RecordCount(); ++r)
        if (!FTable.IsNull(static_cast<std::size_t>(r), static_cast<std::size_t>(c)))
            sum += FTable.IntegerAt(static_cast<std::size_t>(r), static_cast<std::size_t>(c));
    return Currency::FromRaw(sum);
}

} // namespace zentik
