#pragma once

#include <QHeaderView>
#include <QLabel>
#include <QTableView>
#include <QWidget>

#include <optional>
#include <vector>

#include "pages/TDataTableModel.h"

namespace zentik {

enum class TFooterKind { None, Count, Sum };

// A grid over a table model with a sort marker in the titles and a footer row of totals under its columns
// (the number of rows, or the sum of a column), recomputed whenever the table changes.
class TDBGrid : public QWidget {
    Q_OBJECT
public:
    TDBGrid(TDataTableModel* model, std::vector<TFooterKind> footers, QWidget* parent = nullptr);
    ~TDBGrid() override;

    QTableView* View() const { return FView; }
    // The marker of a column's title: ascending, descending, or none.
    void SetSortMarker(int column, std::optional<Qt::SortOrder> order);
    QString FooterText(int column) const;

signals:
    void TitleClicked(int column);

private:
    void UpdateFooter();
    void PlaceFooter();

    TDataTableModel* FModel;
    std::vector<TFooterKind> FFooters;
    QTableView* FView;
    QWidget* FFooterRow;
    std::vector<QLabel*> FFooterCells;
};

} // namespace zentik
