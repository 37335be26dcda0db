// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QHeaderView>
#include <QLabel>
#include <QTableView>
#include <QWidget>

#include <functional>
#include <vector>

#include "gui/widgets/TDataTableModel.h"

namespace zentik {

enum class TFooterKind { None, Count, Sum };

// The marker in a column's title: none, pointing down (the rows ascending), pointing up (descending).
enum class TSortMarker { smNoneEh, smDownEh, smUpEh };

// A grid over a table model with a sort marker in the titles and a footer row of totals under its columns
// (the number of rows, or the sum of a column), recomputed whenever the table changes. Each column keeps its own
// marker; the title shows the one set last. Without any total the footer row is hidden.
class TDBGrid : public QWidget {
    Q_OBJECT
public:
    TDBGrid(TDataTableModel* model, std::vector<TFooterKind> footers, QWidget* parent = nullptr);
    ~TDBGrid() override;

    QTableView* View() const { return FView; }
    TDataTableModel* Model() const { return FModel; }
    TSortMarker SortMarker(int column) const;
    // Paints cells on a background of the page's choosing: given the row, the column, whether the row is the
    // current one and whether the cell is the focused cell of a focused grid, an invalid colour keeps the default.
    using TCellColor = std::function<QColor(int row, int column, bool currentRow, bool focusedCell)>;
    void SetCellColor(TCellColor cellColor);
    void SetSortMarker(int column, TSortMarker marker);
    // Orders the table's rows as the marker in the title shows them (the column whose marker was set last); rows
    // added since the table was last ordered take their places. Nothing changes while no marker is shown.
    void FollowSortMarker();
    QString FooterText(int column) const;

signals:
    void TitleClicked(int column);

private:
    // The width the footer's cell of a column needs to show its whole text; 0 for a column without a total.
    int FooterWidth(int column) const;
    void UpdateFooter();
    void PlaceFooter();

    TDataTableModel* FModel;
    std::vector<TFooterKind> FFooters;
    QTableView* FView;
    QWidget* FFooterRow;
    std::vector<QLabel*> FFooterCells;
    std::vector<TSortMarker> FMarkers;
    bool FResizePending = false;
};

} // namespace zentik
