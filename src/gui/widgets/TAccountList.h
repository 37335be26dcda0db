// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QComboBox>

namespace zentik {

class TZentik;

// The list of the subscriber's accounts: an account is only chosen from the list, keys typed into it are dropped.
class TAccountList : public QComboBox {
    Q_OBJECT
public:
    explicit TAccountList(QWidget* parent = nullptr);
    // Fills the list with the cabinet's accounts, the first one chosen.
    void Fill(TZentik& zentik);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

} // namespace zentik
