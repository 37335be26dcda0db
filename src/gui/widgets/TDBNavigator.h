// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QToolButton>
#include <QWidget>

#include <functional>

#include "core/store/TDataTable.h"

namespace zentik {

// Moves through a table and deletes its current row: first, prior, next, last, delete.
class TDBNavigator : public QWidget {
    Q_OBJECT
public:
    // `confirmDelete` is asked before a row goes; empty: rows go without asking.
    TDBNavigator(TDataTable& table, std::function<bool()> confirmDelete, QWidget* parent = nullptr);
    ~TDBNavigator() override;

    QToolButton *First, *Prior, *Next, *Last, *Delete;

private:
    void UpdateButtons();

    TDataTable& FTable;
    std::function<bool()> FConfirmDelete;
    int FSubscription = 0;
};

} // namespace zentik
