// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include "core/base/TFormatSettings.h"
#include "gui/pages/TPage.h"

namespace zentik {

class TAccountList;
class TRequestRunner;
class TUserInterface;
class TZentik;

// Topping up an account with a prepaid card: the account, the card's number and its PIN.
class TPaymentPage : public TPage {
    Q_OBJECT
public:
    explicit TPaymentPage(const TPageContext& context, QWidget* parent = nullptr);

    void Shown() override { TSPaymentShow(); }

    void TSPaymentShow();
    void ActionPaymentExecute();

    TAccountList* CBAccount = nullptr;
    QLineEdit *LECardNumber = nullptr, *LECardPIN = nullptr;
    QAction* ActionPayment = nullptr;
    QPushButton* Button2 = nullptr;

private:
    void Pay();

    TZentik& FZentik;
    TRequestRunner& FRunner;
    TUserInterface& FUi;
    const TFormatSettings& FFormatSettings;
};

} // namespace zentik
