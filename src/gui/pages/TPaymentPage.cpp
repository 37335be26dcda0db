// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/pages/TPaymentPage.h"

#include <QFormLayout>
#include <QHBoxLayout>

#include "core/base/Conversions.h"
#include "core/base/Currency.h"
#include "core/base/StringUtils.h"
#include "core/cabinet/UnitZentik.h"
#include "gui/requests/TRequestRunner.h"
#include "gui/widgets/QtText.h"
#include "gui/widgets/TAccountList.h"
#include "gui/widgets/TActionButton.h"
#include "gui/widgets/TWaitCursor.h"

namespace zentik {

// Takes an account, a card number and a PIN, and asks the cabinet client to credit the card to
// that account. Showing the page fills the account list; the button's action goes through the
// runner to Pay, which checks both fields, sends the request and tells the outcome in a message
// box. Nothing is sent unless both fields parse as numbers.
TPaymentPage::TPaymentPage(const TPageContext& context, QWidget* parent)
    : TPage(context, parent), FZentik(context.Zentik), FRunner(context.Runner), FUi(context.Ui),
      FFormatSettings(context.FormatSettings) {
    setObjectName("TSPayment");
    auto* payment = new QFormLayout(this);
    CBAccount = new TAccountList(this);
    CBAccount->setObjectName("CBAccount");
    LECardNumber = new QLineEdit(this);
    LECardNumber->setObjectName("LECardNumber");
    LECardPIN = new QLineEdit(this);
    LECardPIN->setObjectName("LECardPIN");
    LECardPIN->setEchoMode(QLineEdit::Password);
    LECardPIN->setStyleSheet("lineedit-password-character: 42"); // "*" for each character
    ActionPayment = new QAction(QStringLiteral("Пополнить"), this);
    ActionPayment->setObjectName("ActionPayment");
    connect(ActionPayment, &QAction::triggered, this, [this] { ActionPaymentExecute(); });
    Button2 = new TActionButton(ActionPayment, this);
    Button2->setObjectName("Button2");
    payment->addRow(QStringLiteral("Лицевой счет"), CBAccount);
    payment->addRow(QStringLiteral("Номер карты"), LECardNumber);
    payment->addRow(QStringLiteral("PIN код"), LECardPIN);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addWidget(Button2);
    buttonRow->addStretch();
    payment->addRow(QString(), buttonRow);
}

void TPaymentPage::TSPaymentShow() {
    FRunner.RunOnce(this, [this] { CBAccount->Fill(FZentik); });
}

// Handing the action to the runner ties the payment to the control that started it, so the button
// is held while the request runs.
void TPaymentPage::ActionPaymentExecute() {
    FRunner.Run(ActionPayment, [this] { Pay(); });
}

void TPaymentPage::Pay() {
    const std::string number = Trim(W(LECardNumber->text()));
    const std::string secret = Trim(W(LECardPIN->text()));
    // The parsed values serve only as a check; the request carries the trimmed text. A card number
    // typed as 0012 parses as 12 but is sent as 0012, its leading zeros kept.
    std::int32_t numberValue = 0;
    std::int64_t secretValue = 0;
    if (!TryStrToInt(number, numberValue)) {
        FUi.ShowMessage(QStringLiteral("В номере карты должны присутствовать только цифры"), QStringLiteral("Ошибка"),
                        true);
        return;
    }
    // Parsed in 64 bits because a long PIN can exceed the 32-bit limit of 2147483647, which has
    // just ten digits.
    if (!TryStrToInt64(secret, secretValue)) {
        FUi.ShowMessage(QStringLiteral("В PIN карты должны присутствовать только цифры"), QStringLiteral("Ошибка"),
                        true);
        return;
    }
    TPaymentResult result;
    {
        // The inner block ends the wait cursor before the message box opens, so the subscriber
        // doesn't answer it under a busy pointer.
        TWaitCursor wait;
        FZentik.UserReplenish(W(CBAccount->currentText()), number, secret, result);
    }
    // A card whose answer was lost and that is neither booked nor refused yet may still be credited: a retry would
    // only be told that the card is used.
    const QString text =
        result.Success ? QStringLiteral("Платеж по карте ") + Q(result.CardNumber) + QStringLiteral(" на сумму ") +
                             Q(FormatCurrency(result.Sum, FFormatSettings, 2)) + QStringLiteral(" успешно проведен.")
        : result.Unknown ? QStringLiteral("Ответ на оплату картой ") + Q(result.CardNumber) +
                               QStringLiteral(" не пришел, и платежа по ней пока нет. Проверьте платежи позже, "
                                              "прежде чем вводить карту снова.")
                         : QStringLiteral("Ошибка ") + Q(result.ErrorText);
    // The last argument is true for an unknown outcome as well as a refusal, the same value the
    // two input errors above pass; only a confirmed payment passes false.
    FUi.ShowMessage(text, QStringLiteral("Информация"), !result.Success);
}

} // namespace zentik
