// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLabel>

#include <string>

#include "core/store/TDataTable.h"

namespace zentik {

// A label showing one text column of a table's current row, sized to its text.
class TDBText : public QLabel {
    Q_OBJECT
public:
    TDBText(TDataTable& table, std::string field, QWidget* parent = nullptr);
    ~TDBText() override;

private:
    void ShowCurrent();

    TDataTable& FTable;
    int FColumn;
    int FSubscription = 0;
};

} // namespace zentik
