// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/widgets/TAccountList.h"

#include <QKeyEvent>

#include "core/cabinet/UnitZentik.h"

namespace zentik {

// Offers the accounts as text items, rebuilt by Fill, with typing shut out.
TAccountList::TAccountList(QWidget* parent) : QComboBox(parent) {}

void TAccountList::Fill(TZentik& zentik) {
    clear();
    const int count = zentik.GetAccountCount();
    for (int i = 1; i <= count; ++i) {
        // Rows count from 1; one that cannot be read is skipped.
        TUserAccount account;
        if (zentik.GetAccountRow(i, account))
            addItem(QString::number(account.Account));
    }
    setCurrentIndex(this->count() > 0 ? 0 : -1);
}

void TAccountList::keyPressEvent(QKeyEvent* event) {
    // Printable keys would start the combo box's search by typing; arrows still pass.
    if (!event->text().isEmpty() && event->text().front().isPrint()) {
        event->accept();
        return;
    }
    QComboBox::keyPressEvent(event);
}

} // namespace zentik
