// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/widgets/TDBGrid.h"

#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

#include "core/base/Conversions.h"
#include "gui/widgets/QtText.h"

namespace zentik {

namespace {

class TCellColorDelegate : public QStyledItemDelegate {
public:
    TCellColorDelegate(QTableView* view, TDBGrid::TCellColor color)
        : QStyledItemDelegate(view), FView(view), FColor(std::move(color)) {}

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        const bool currentRow = FView->currentIndex().isValid() && FView->currentIndex().row() == index.row();
        const bool focusedCell = (option->state & QStyle::State_HasFocus) && FView->hasFocus();
        const QColor color = FColor(index.row(), index.column(), currentRow, focusedCell);
        if (!color.isValid())
            return;
        option->state &= ~QStyle::State_Selected;
        option->backgroundBrush = color;
        option->palette.setColor(QPalette::Text, Qt::black); // readable on the light colours pages choose
    }

private:
    QTableView* FView;
    TDBGrid::TCellColor FColor;
};

// A table whose columns, sized to their contents, also fit the footer's text under them.
class TFooterFitView : public QTableView {
public:
    TFooterFitView(std::function<int(int)> footerWidth, QWidget* parent)
        : QTableView(parent), FFooterWidth(std::move(footerWidth)) {}

    int sizeHintForColumn(int column) const override {
        return std::max(QTableView::sizeHintForColumn(column), FFooterWidth(column));
    }

private:
    std::function<int(int)> FFooterWidth;
};

} // namespace

TDBGrid::TDBGrid(TDataTableModel* model, std::vector<TFooterKind> footers, QWidget* parent)
    : QWidget(parent), FModel(model), FFooters(std::move(footers)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    FView = new TFooterFitView([this](int column) { return FooterWidth(column); }, this);
    FView->setObjectName("Grid");
    FView->setModel(model);
    FView->setSelectionBehavior(QAbstractItemView::SelectRows);
    FView->setSelectionMode(QAbstractItemView::SingleSelection);
    FView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FView->verticalHeader()->setDefaultSectionSize(FView->fontMetrics().height() + 6);
    FView->horizontalHeader()->setSectionsClickable(true);
    // A column sized to its contents measures twenty rows (a screenful, from the top of the view) and its footer, not a
    // thousand: a grid of thousands of payments fills in one go, and a wider text further down is cut, whole in its
    // tooltip. (Qt's 0, the rows in view alone, measures every row of a grid not yet shown.)
    FView->horizontalHeader()->setResizeContentsPrecision(20);
    model->TrackSelection(FView->selectionModel());
    layout->addWidget(FView);

    FFooterRow = new QWidget(this);
    FFooterRow->setObjectName("Footer");
    FFooterRow->setFixedHeight(FView->fontMetrics().height() + 8);
    for (int c = 0; c < model->columnCount(); ++c) {
        auto* cell = new QLabel(FFooterRow);
        cell->setObjectName(QString("FooterCell%1").arg(c));
        cell->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        cell->setStyleSheet(
            "QLabel { background: palette(button); border-top: 1px solid palette(mid); padding: 0 3px; }");
        FFooterCells.push_back(cell);
    }
    layout->addWidget(FFooterRow);
    FFooterRow->setVisible(
        std::any_of(FFooters.begin(), FFooters.end(), [](TFooterKind kind) { return kind != TFooterKind::None; }));
    FMarkers.assign(static_cast<std::size_t>(model->columnCount()), TSortMarker::smNoneEh);

    connect(FView->horizontalHeader(), &QHeaderView::sectionClicked, this, &TDBGrid::TitleClicked);
    connect(FView->horizontalHeader(), &QHeaderView::sectionResized, this, [this] { PlaceFooter(); });
    connect(FView->horizontalHeader(), &QHeaderView::geometriesChanged, this, [this] { PlaceFooter(); });
    connect(FView->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { PlaceFooter(); });
    connect(model, &TDataTableModel::TotalsChanged, this, [this] {
        UpdateFooter();
        // Columns sized to their contents follow new and changed rows too, once the changes are done.
        if (!FResizePending) {
            FResizePending = true;
            QTimer::singleShot(0, this, [this] {
                FResizePending = false;
                QHeaderView* header = FView->horizontalHeader();
                for (int c = 0; c < header->count(); ++c)
                    if (header->sectionResizeMode(c) == QHeaderView::ResizeToContents)
                        FView->resizeColumnToContents(c);
            });
        }
    });
    UpdateFooter();
}

TDBGrid::~TDBGrid() {
    // The children outlive this part of the object while they are taken down: no more footer updates.
    disconnect(FView->horizontalHeader(), nullptr, this, nullptr);
    disconnect(FView->horizontalScrollBar(), nullptr, this, nullptr);
    disconnect(FModel, nullptr, this, nullptr);
}

void TDBGrid::SetCellColor(TCellColor cellColor) {
    FView->setItemDelegate(new TCellColorDelegate(FView, std::move(cellColor)));
    // The current row's look depends on which row is current and on the focus.
    connect(FView->selectionModel(), &QItemSelectionModel::currentRowChanged, FView->viewport(),
            qOverload<>(&QWidget::update), Qt::UniqueConnection);
}

TSortMarker TDBGrid::SortMarker(int column) const {
    if (column < 0 || column >= static_cast<int>(FMarkers.size()))
        return TSortMarker::smNoneEh;
    return FMarkers[static_cast<std::size_t>(column)];
}

void TDBGrid::SetSortMarker(int column, TSortMarker marker) {
    if (column < 0 || column >= static_cast<int>(FMarkers.size()))
        return;
    FMarkers[static_cast<std::size_t>(column)] = marker;
    QHeaderView* header = FView->horizontalHeader();
    if (marker == TSortMarker::smNoneEh) {
        if (header->sortIndicatorSection() == column)
            header->setSortIndicatorShown(false);
        return;
    }
    // The header draws an ascending order with the arrow pointing down.
    header->setSortIndicator(column, marker == TSortMarker::smDownEh ? Qt::AscendingOrder : Qt::DescendingOrder);
    header->setSortIndicatorShown(true);
}

void TDBGrid::FollowSortMarker() {
    QHeaderView* header = FView->horizontalHeader();
    if (!header->isSortIndicatorShown())
        return;
    const int column = header->sortIndicatorSection();
    const TSortMarker marker = SortMarker(column);
    if (marker == TSortMarker::smNoneEh)
        return;
    FModel->Table().SetSort("[" + FModel->Column(column).Field + "]" +
                            (marker == TSortMarker::smUpEh ? " DESC" : " ASC"));
}

QString TDBGrid::FooterText(int column) const {
    if (column < 0 || column >= static_cast<int>(FFooters.size()))
        return {};
    switch (FFooters[static_cast<std::size_t>(column)]) {
    case TFooterKind::Count:
        return QString::number(FModel->RowCount());
    case TFooterKind::Sum: {
        const std::string& field = FModel->Column(column).Field;
        const int index = FModel->Table().FieldIndex(field);
        const TFieldType type = FModel->Table().FieldDefs()[static_cast<std::size_t>(index)].Type;
        static const TFormatSettings fs = FormatSettingsFromLocale(QLocale::system());
        if (type == TFieldType::Currency)
            return Q(FormatCurrency(FModel->SumCurrency(field), fs, 2));
        return Q(FormatFloatFixed(FModel->Sum(field), type == TFieldType::Float ? 3 : 0, fs));
    }
    default:
        return {};
    }
}

int TDBGrid::FooterWidth(int column) const {
    if (column < 0 || column >= static_cast<int>(FFooterCells.size()) || column >= static_cast<int>(FFooters.size()) ||
        FFooters[static_cast<std::size_t>(column)] == TFooterKind::None)
        return 0;
    QLabel* cell = FFooterCells[static_cast<std::size_t>(column)];
    cell->ensurePolished(); // the style sheet's padding and border count
    return cell->sizeHint().width();
}

void TDBGrid::UpdateFooter() {
    for (int c = 0; c < static_cast<int>(FFooterCells.size()); ++c)
        FFooterCells[static_cast<std::size_t>(c)]->setText(FooterText(c));
    // A total wider than its column widens the column: a cut total shows other figures than the sum.
    QHeaderView* header = FView->horizontalHeader();
    for (int c = 0; c < header->count() && c < static_cast<int>(FFooterCells.size()); ++c) {
        const int width = FooterWidth(c);
        if (width <= header->sectionSize(c))
            continue;
        if (header->sectionResizeMode(c) == QHeaderView::ResizeToContents)
            FView->resizeColumnToContents(c);
        else if (header->sectionResizeMode(c) != QHeaderView::Stretch)
            header->resizeSection(c, width);
    }
}

void TDBGrid::PlaceFooter() {
    // The footer's cells stand under their columns, past the row headers.
    QHeaderView* header = FView->horizontalHeader();
    const int left = FView->verticalHeader()->isVisible() ? FView->verticalHeader()->width() : 0;
    for (int c = 0; c < static_cast<int>(FFooterCells.size()); ++c) {
        QLabel* cell = FFooterCells[static_cast<std::size_t>(c)];
        cell->setGeometry(left + FView->frameWidth() + header->sectionViewportPosition(c), 0, header->sectionSize(c),
                          FFooterRow->height());
    }
}

} // namespace zentik
