// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/pages/TCreditPage.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "core/base/Conversions.h"
#include "core/cabinet/UnitZentik.h"
#include "core/cabinet/UnitZentikMoney.h"
#include "core/config/TRemoteConfig.h"
#include "gui/requests/TRequestRunner.h"
#include "gui/widgets/QtText.h"
#include "gui/widgets/TAccountList.h"
#include "gui/widgets/TCurrencyEdit.h"
#include "gui/widgets/TWaitCursor.h"

namespace zentik {

namespace {

// Integer division of the raw value drops the fraction toward zero, so 150.70 becomes 150.00. It
// never rounds up, which keeps a cut limit from exceeding the real one.
Currency WholePart(Currency value) {
    return Currency::FromRaw(value.Value / Currency::kScale * Currency::kScale);
}

} // namespace

// Only builds the widgets and connections. The message text arrives with ApplyConfig and the limit
// with TSCreditShow. The services from the context are held by reference, so they must outlive the
// page.
TCreditPage::TCreditPage(const TPageContext& context, QWidget* parent)
    : TPage(context, parent), FZentik(context.Zentik), FRunner(context.Runner), FUi(context.Ui),
      FConfig(context.Config), FFormatSettings(context.FormatSettings) {
    setObjectName("TSCredit");
    auto* credit = new QVBoxLayout(this);
    LabelCreditMessage = new QLabel(this);
    LabelCreditMessage->setObjectName("LabelCreditMessage");
    LabelCreditMessage->setWordWrap(true);
    LabelCreditMessage->setMinimumSize(425, 49);
    QFont bold = LabelCreditMessage->font();
    bold.setBold(true);
    LabelCreditMessage->setFont(bold);
    credit->addWidget(LabelCreditMessage);
    auto* form = new QFormLayout;
    CBAccountCredit = new TAccountList(this);
    CBAccountCredit->setObjectName("CBAccountCredit");
    LabelMaxCreditSum = new QLabel(this);
    LabelMaxCreditSum->setObjectName("LabelMaxCreditSum");
    auto* accountRow = new QHBoxLayout;
    accountRow->addWidget(CBAccountCredit);
    accountRow->addWidget(LabelMaxCreditSum, 1);
    auto* accountCaption = new QLabel(QStringLiteral("Максимально возможная сумма кредита для лицевого счета"), this);
    accountCaption->setWordWrap(true);
    form->addRow(accountCaption, accountRow);
    CurrencyEditCredit = new TCurrencyEdit(FFormatSettings, this);
    CurrencyEditCredit->setObjectName("CurrencyEditCredit");
    SpeedButtonMaxCredit = new QToolButton(this);
    SpeedButtonMaxCredit->setObjectName("SpeedButtonMaxCredit");
    SpeedButtonMaxCredit->setText(QStringLiteral("MAX"));
    SpeedButtonMaxCredit->setToolTip(QStringLiteral("Установить максимально возможный кредит"));
    auto* amountRow = new QHBoxLayout;
    amountRow->addWidget(CurrencyEditCredit);
    amountRow->addWidget(SpeedButtonMaxCredit);
    amountRow->addStretch();
    form->addRow(QStringLiteral("Сумма кредита"), amountRow);
    credit->addLayout(form);
    ButtonSetCredit = new QPushButton(QStringLiteral("Установить кредит"), this);
    ButtonSetCredit->setObjectName("ButtonSetCredit");
    // The button starts disabled because no limit is known yet. Each change of its enabled state
    // on this page goes through FRunner, not through the button itself.
    FRunner.SetEnabled(ButtonSetCredit, false);
    auto* setRow = new QHBoxLayout;
    setRow->addWidget(ButtonSetCredit);
    setRow->addStretch();
    credit->addLayout(setRow);
    credit->addStretch();

    // The activated signal comes only from a choice made by the user, so filling the list in
    // TSCreditShow does not start a second request.
    connect(CBAccountCredit, &QComboBox::activated, this, [this] { CBAccountCreditChange(); });
    connect(SpeedButtonMaxCredit, &QToolButton::clicked, this, [this] { SpeedButtonMaxCreditClick(); });
    connect(CurrencyEditCredit, &TCurrencyEdit::ValueChanged, this, [this] { CurrencyEditCreditChange(); });
    connect(ButtonSetCredit, &QPushButton::clicked, this, [this] { ButtonSetCreditClick(); });
}

// The label holds a copy of the text, so this has to be called again whenever the configuration
// changes.
void TCreditPage::ApplyConfig() {
    LabelCreditMessage->setText(Q(FConfig.CreditMessage));
}

// Builds a fresh client for each operation, owned by the caller, with the login and address
// current at that moment. The caller picks the read timeout: 500 for reading the limit, the
// configured session maximum for setting a credit.
std::unique_ptr<TZentikMoney> TCreditPage::NewCreditClient(std::int32_t readTimeout) const {
    auto money = std::make_unique<TZentikMoney>(FFormatSettings);
    money->Login = FZentik.Login;
    money->Password = FZentik.Password;
    money->ReadTimeout = readTimeout;
    money->HTTPMoneyURL = FConfig.HTTPMoneyURL;
    money->HTTPMoneyPort = FConfig.HTTPMoneyPort;
    // Each call of the hook handles pending events for at most 5 ms, so this page's own slots may
    // run before the client's call returns.
    money->SetIdleHook([] { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); });
    return money;
}

void TCreditPage::ShowMaxCreditSum() {
    LabelMaxCreditSum->setText(Q(FormatCurrency(FMaxCreditSum, FFormatSettings, 0)));
}

void TCreditPage::TSCreditShow() {
    // An empty address means there is no credit service to ask; the account change and the button
    // click stop on the same test.
    if (FConfig.HTTPMoneyURL.empty())
        return;
    FRunner.RunOnce(this, [this] {
        const auto money = NewCreditClient(500);
        money->LogFileName = FZentik.LogFileName;
        money->DebugLevel = FZentik.DebugLevel;
        // The list must be filled before the request below, which takes the account number from
        // its current text.
        CBAccountCredit->Fill(FZentik);
        // Zeroed before the request, so that a failed read leaves no earlier limit in force: with
        // a limit of zero, CurrencyEditCreditChange accepts no amount.
        FMaxCreditSum = Currency{};
        Currency most;
        {
            TWaitCursor wait;
            most = money->GetMaxCreditSum(StrToInt(W(CBAccountCredit->currentText())));
        }
        // Leaves only the lambda, with the limit still zero.
        if (!money->LastError.empty()) {
            FUi.ShowMessage(Q(money->LastError), QStringLiteral("Ошибка!"), true);
            return;
        }
        // A negative answer counts as no credit, so -20 gives 0. A fraction is kept here, and the
        // users of the limit cut it themselves.
        FMaxCreditSum = most < Currency{} ? Currency{} : most;
        ShowMaxCreditSum();
    });
}

void TCreditPage::CBAccountCreditChange() {
    if (FConfig.HTTPMoneyURL.empty())
        return;
    FRunner.Run(CBAccountCredit, [this] {
        const auto money = NewCreditClient(500);
        Currency most;
        {
            TWaitCursor wait;
            most = money->GetMaxCreditSum(StrToInt(W(CBAccountCredit->currentText())));
        }
        FMaxCreditSum = WholePart(most < Currency{} ? Currency{} : most);
        ShowMaxCreditSum();
    });
}

void TCreditPage::SpeedButtonMaxCreditClick() {
    // The limit may still carry a fraction from TSCreditShow, and only whole units can be
    // requested.
    CurrencyEditCredit->SetValue(WholePart(FMaxCreditSum));
}

void TCreditPage::CurrencyEditCreditChange() {
    const Currency amount = CurrencyEditCredit->Value();
    // With a limit of 150.70 the highest accepted amount is 150; 150.50 and 151 leave the button
    // disabled, as does zero.
    FRunner.SetEnabled(ButtonSetCredit, amount > Currency{} && amount <= WholePart(FMaxCreditSum));
}

void TCreditPage::ButtonSetCreditClick() {
    if (FConfig.HTTPMoneyURL.empty())
        return;
    FRunner.Run(ButtonSetCredit, [this] { SetCredit(); });
}

// Limits the amount, sends it, settles the outcome and reports it, then resets the form whatever
// happened.
void TCreditPage::SetCredit() {
    {
        TWaitCursor wait;
        const auto money = NewCreditClient(FConfig.WebSessionTimeoutMax);
        Currency amount = CurrencyEditCredit->Value();
        if (amount > FMaxCreditSum)
            amount = FMaxCreditSum;
        // Cut after the limiting, since the limit itself may have a fraction: 200 entered against
        // 150.70 becomes 150.70, then 150, and 150 units are sent.
        amount = WholePart(amount);
        // An amount under one unit, such as 0.50, is zero by now and sends no request.
        if (amount > Currency{}) {
            const auto units = static_cast<std::int32_t>(amount.Value / Currency::kScale);
            const std::int32_t account = StrToInt(W(CBAccountCredit->currentText()));
            // What the account holds before: should the answer be lost, only a credit that was not there already tells
            // that the request set it.
            const std::optional<Currency> before = FZentik.ReadCredit(account);
            // NotDone stands when the request fails although an answer came; only a lost answer
            // calls for the check against the cabinet.
            TActionOutcome outcome = TActionOutcome::NotDone;
            if (money->SetCredit(account, units))
                outcome = TActionOutcome::Done;
            else if (money->AnswerLost())
                outcome = FZentik.CheckCredit(account, amount, before); // the account's credit in the cabinet tells
            switch (outcome) {
            case TActionOutcome::Done: {
                FUi.ShowMessage(QStringLiteral("Кредит в размере ") + Q(CurrToStr(amount, FFormatSettings)) +
                                    QStringLiteral(" успешно установлен"),
                                QStringLiteral("Информация"), false);
                // A short pause for the cabinet to take the credit, the window painting meanwhile.
                QElapsedTimer pause;
                pause.start();
                // A pass with nothing pending returns at once, so the timer ends the loop, not the
                // number of passes. User input is handled here too.
                while (pause.elapsed() < 200)
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
                // Emitted only for a confirmed credit, and after the pause, so that listeners
                // reading the account again find the new figures.
                emit CreditSet();
                break;
            }
            case TActionOutcome::NotDone:
                FUi.ShowMessage(QStringLiteral("Не удалось установить кредит"), QStringLiteral("Ошибка"), true);
                break;
            case TActionOutcome::Unknown:
                FUi.ShowMessage(QStringLiteral("Ответ на установку кредита не пришел, и узнать, установлен ли кредит, "
                                               "не удалось. Проверьте кредит на странице «Информация», прежде чем "
                                               "устанавливать его снова."),
                                QStringLiteral("Ошибка"), true);
                break;
            }
        }
    }
    CurrencyEditCredit->SetValue(Currency{});
    // Disabled explicitly, so the result does not depend on SetValue reporting a change.
    FRunner.SetEnabled(ButtonSetCredit, false);
}

} // namespace zentik
