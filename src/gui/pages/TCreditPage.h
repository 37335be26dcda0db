// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>

#include <cstdint>
#include <memory>

#include "core/base/Currency.h"
#include "core/base/TFormatSettings.h"
#include "gui/pages/TPage.h"

namespace zentik {

class TAccountList;
class TCurrencyEdit;
class TRemoteConfig;
class TRequestRunner;
class TUserInterface;
class TZentik;
class TZentikMoney;

// Activating a credit through the provider's credit service: the largest credit of the chosen account and the sum to
// take, in whole units.
class TCreditPage : public TPage {
    Q_OBJECT
public:
    explicit TCreditPage(const TPageContext& context, QWidget* parent = nullptr);

    void Shown() override { TSCreditShow(); }

    // The provider's text above the form.
    void ApplyConfig();
    void TSCreditShow();
    void CBAccountCreditChange();
    void SpeedButtonMaxCreditClick();
    void CurrencyEditCreditChange();
    void ButtonSetCreditClick();

    QLabel *LabelCreditMessage = nullptr, *LabelMaxCreditSum = nullptr;
    TAccountList* CBAccountCredit = nullptr;
    TCurrencyEdit* CurrencyEditCredit = nullptr;
    QToolButton* SpeedButtonMaxCredit = nullptr;
    QPushButton* ButtonSetCredit = nullptr;
    Currency FMaxCreditSum; // the largest credit of the chosen account, as last read

signals:
    // A credit was set: the account's figures have changed.
    void CreditSet();

private:
    std::unique_ptr<TZentikMoney> NewCreditClient(std::int32_t readTimeout) const;
    void ShowMaxCreditSum();
    void SetCredit();

    TZentik& FZentik;
    TRequestRunner& FRunner;
    TUserInterface& FUi;
    const TRemoteConfig& FConfig;
    const TFormatSettings& FFormatSettings;
};

} // namespace zentik
