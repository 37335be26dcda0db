// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/widgets/TDBText.h"

#include "gui/widgets/QtText.h"

namespace zentik {

// Looks the field up once, then redraws the label from the stored row on each relevant table
// change. The subscription is held until destruction, so the table must outlive the label.
TDBText::TDBText(TDataTable& table, std::string field, QWidget* parent)
    : QLabel(parent), FTable(table), FColumn(table.FieldIndex(field)) {
    if (FColumn < 0)
        throw EDatabaseError("Field '" + field + "' not found");
    setTextFormat(Qt::PlainText);
    FSubscription = FTable.Subscribe([this](const TTableChange& change) {
        // Row in a change counts from 0 and RecNo from 1, hence the minus one; changes to other
        // rows are ignored.
        if (change.Kind == TTableChange::RowChanged && change.Row != FTable.RecNo() - 1)
            return;
        ShowCurrent();
    });
    ShowCurrent();
}

TDBText::~TDBText() {
    FTable.Unsubscribe(FSubscription);
}

void TDBText::ShowCurrent() {
    if (FTable.IsEmpty() || FTable.State() == TDataTable::TState::Insert) {
        setText({});
        return;
    }
    const auto row = static_cast<std::size_t>(FTable.RecNo() - 1);
    const auto column = static_cast<std::size_t>(FColumn);
    setText(FTable.IsNull(row, column) ? QString() : Q(FTable.TextAt(row, column)));
    adjustSize();
}

} // namespace zentik
