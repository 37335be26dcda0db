// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAbstractTableModel>
#include <QItemSelectionModel>

#include <functional>
#include <vector>

#include "core/base/TFormatSettings.h"
#include "core/store/TDataTable.h"

namespace zentik {

// One column of a grid: the table's column and its title. Values are written in the locale's form: date-times as
// the short date and long time, money with its currency, volumes with three decimals.
struct TGridColumn {
    std::string Field;
    QString Title;
};

// A Qt model over one table of the report store: it follows the table's changes, and selecting a row moves the
// table's current row (and a move of the table selects the row) through TrackSelection. Read-only unless made
// editable; an edit is typed in the plain form of the column (numbers and money without thousands separators or
// currency, the locale's decimal separator).
class TDataTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    TDataTableModel(TDataTable& table, std::vector<TGridColumn> columns, const TFormatSettings& fs,
                    QObject* parent = nullptr);
    ~TDataTableModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // An edited cell is stored in its row at once; text that does not fit the column's type is refused.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    void SetEditable(bool editable) { FEditable = editable; }

    TDataTable& Table() { return FTable; }
    const TGridColumn& Column(int index) const { return FColumns[static_cast<std::size_t>(index)]; }
    // Keeps a view's selection and the table's current row together, both ways: each change of the table selects
    // the current row again.
    void TrackSelection(QItemSelectionModel* selection);
    // Selects the table's current row now, as for a view made over a table that has not changed since.
    void ShowCurrentRow();

    // Footer values: the number of rows, and the sum of a column.
    int RowCount() const { return FTable.RecordCount(); }
    double Sum(const std::string& field) const;
    Currency SumCurrency(const std::string& field) const;

signals:
    void TotalsChanged();

private:
    void OnTableChange(const TTableChange& change);
    QString CellText(int row, int column) const;
    QString EditText(int row, int column) const;

    TDataTable& FTable;
    std::vector<TGridColumn> FColumns;
    std::vector<int> FFieldIndex;
    TFormatSettings FFormat;
    int FSubscription = 0;
    QItemSelectionModel* FSelection = nullptr;
    bool FSyncing = false;
    bool FEditable = false;
};

} // namespace zentik
