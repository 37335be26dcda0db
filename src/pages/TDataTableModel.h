#pragma once

#include <QAbstractTableModel>
#include <QItemSelectionModel>

#include <functional>
#include <vector>

#include "base/TFormatSettings.h"
#include "pages/TDataTable.h"

namespace zentik {

// One column of a grid: the table's column and its title. Values are written in the locale's form: date-times as
// the short date and long time, money with its currency, volumes with three decimals.
struct TGridColumn {
    std::string Field;
    QString Title;
};

// A Qt model over one table of the report store: it follows the table's changes, and selecting a row moves the
// table's current row (and a move of the table selects the row) through TrackSelection.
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

    TDataTable& Table() { return FTable; }
    const TGridColumn& Column(int index) const { return FColumns[static_cast<std::size_t>(index)]; }
    // Keeps a view's selection and the table's current row together, both ways.
    void TrackSelection(QItemSelectionModel* selection);

    // Footer values: the number of rows, and the sum of a column.
    int RowCount() const { return FTable.RecordCount(); }
    double Sum(const std::string& field) const;
    Currency SumCurrency(const std::string& field) const;

signals:
    void TotalsChanged();

private:
    void OnTableChange(const TTableChange& change);
    QString CellText(int row, int column) const;

    TDataTable& FTable;
    std::vector<TGridColumn> FColumns;
    std::vector<int> FFieldIndex;
    TFormatSettings FFormat;
    int FSubscription = 0;
    QItemSelectionModel* FSelection = nullptr;
    bool FSyncing = false;
};

} // namespace zentik
