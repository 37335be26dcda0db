// The account actions of the main window: topping up with a prepaid card, activating a credit and changing the
// cabinet password.
#include <QElapsedTimer>
#include <QFormLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/base/Conversions.h"
#include "core/base/StringUtils.h"
#include "core/cabinet/UnitZentikMoney.h"
#include "core/platform/TAutorun.h"
#include "gui/widgets/QtText.h"
#include "gui/widgets/TWaitCursor.h"
#include "gui/app/UnitFormMain.h"

namespace zentik {

namespace {

// Keys typed into an account list are dropped: an account is only chosen from the list.
class TDiscardTypedKeys : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const QString text = static_cast<QKeyEvent*>(event)->text();
            if (!text.isEmpty() && text.front().isPrint())
                return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

Currency WholePart(Currency value) {
    return Currency::FromRaw(value.Value / Currency::kScale * Currency::kScale);
}

} // namespace

void TFormMain::BuildAccountPages() {
    auto* discard = new TDiscardTypedKeys(this);

    TSPayment = new QWidget;
    TSPayment->setObjectName("TSPayment");
    PageControlInfo->addTab(TSPayment, QStringLiteral("Пополнить счет"));
    auto* payment = new QFormLayout(TSPayment);
    CBAccount = new QComboBox(TSPayment);
    CBAccount->setObjectName("CBAccount");
    CBAccount->installEventFilter(discard);
    LECardNumber = new QLineEdit(TSPayment);
    LECardNumber->setObjectName("LECardNumber");
    LECardPIN = new QLineEdit(TSPayment);
    LECardPIN->setObjectName("LECardPIN");
    LECardPIN->setEchoMode(QLineEdit::Password);
    LECardPIN->setStyleSheet("lineedit-password-character: 42"); // "*" for each character
    ActionPayment = new QAction(QStringLiteral("Пополнить"), this);
    ActionPayment->setObjectName("ActionPayment");
    connect(ActionPayment, &QAction::triggered, this, [this] { ActionPaymentExecute(); });
    Button2 = new QPushButton(ActionPayment->text(), TSPayment);
    Button2->setObjectName("Button2");
    connect(Button2, &QPushButton::clicked, ActionPayment, &QAction::trigger);
    payment->addRow(QStringLiteral("Лицевой счет"), CBAccount);
    payment->addRow(QStringLiteral("Номер карты"), LECardNumber);
    payment->addRow(QStringLiteral("PIN код"), LECardPIN);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addWidget(Button2);
    buttonRow->addStretch();
    payment->addRow(QString(), buttonRow);

    TSCredit = new QWidget;
    TSCredit->setObjectName("TSCredit");
    PageControlInfo->addTab(TSCredit, QStringLiteral("Активация кредита"));
    auto* credit = new QVBoxLayout(TSCredit);
    LabelCreditMessage = new QLabel(TSCredit);
    LabelCreditMessage->setObjectName("LabelCreditMessage");
    LabelCreditMessage->setWordWrap(true);
    LabelCreditMessage->setMinimumSize(425, 49);
    QFont bold = LabelCreditMessage->font();
    bold.setBold(true);
    LabelCreditMessage->setFont(bold);
    credit->addWidget(LabelCreditMessage);
    auto* form = new QFormLayout;
    CBAccountCredit = new QComboBox(TSCredit);
    CBAccountCredit->setObjectName("CBAccountCredit");
    CBAccountCredit->installEventFilter(discard);
    LabelMaxCreditSum = new QLabel(TSCredit);
    LabelMaxCreditSum->setObjectName("LabelMaxCreditSum");
    auto* accountRow = new QHBoxLayout;
    accountRow->addWidget(CBAccountCredit);
    accountRow->addWidget(LabelMaxCreditSum, 1);
    auto* accountCaption =
        new QLabel(QStringLiteral("Максимально возможная сумма кредита для лицевого счета"), TSCredit);
    accountCaption->setWordWrap(true);
    form->addRow(accountCaption, accountRow);
    CurrencyEditCredit = new TCurrencyEdit(FFormatSettings, TSCredit);
    CurrencyEditCredit->setObjectName("CurrencyEditCredit");
    SpeedButtonMaxCredit = new QToolButton(TSCredit);
    SpeedButtonMaxCredit->setObjectName("SpeedButtonMaxCredit");
    SpeedButtonMaxCredit->setText(QStringLiteral("MAX"));
    SpeedButtonMaxCredit->setToolTip(QStringLiteral("Установить максимально возможный кредит"));
    auto* amountRow = new QHBoxLayout;
    amountRow->addWidget(CurrencyEditCredit);
    amountRow->addWidget(SpeedButtonMaxCredit);
    amountRow->addStretch();
    form->addRow(QStringLiteral("Сумма кредита"), amountRow);
    credit->addLayout(form);
    ButtonSetCredit = new QPushButton(QStringLiteral("Установить кредит"), TSCredit);
    ButtonSetCredit->setObjectName("ButtonSetCredit");
    ButtonSetCredit->setEnabled(false);
    auto* setRow = new QHBoxLayout;
    setRow->addWidget(ButtonSetCredit);
    setRow->addStretch();
    credit->addLayout(setRow);
    credit->addStretch();

    connect(CBAccountCredit, &QComboBox::activated, this, [this] { CBAccountCreditChange(); });
    connect(SpeedButtonMaxCredit, &QToolButton::clicked, this, [this] { SpeedButtonMaxCreditClick(); });
    connect(CurrencyEditCredit, &TCurrencyEdit::ValueChanged, this, [this] { CurrencyEditCreditChange(); });
    connect(ButtonSetCredit, &QPushButton::clicked, this, [this] { ButtonSetCreditClick(); });
    connect(ActionChangePassword, &QAction::triggered, this, [this] { ActionChangePasswordExecute(); });
    connect(PageControlInfo, &QTabWidget::currentChanged, this, [this](int index) {
        if (PageControlInfo->widget(index) == TSPayment)
            TSPaymentShow();
        else if (PageControlInfo->widget(index) == TSCredit)
            TSCreditShow();
    });
}

void TFormMain::FillAccounts(QComboBox* list) {
    list->clear();
    const int count = Zentik->GetAccountCount();
    for (int i = 1; i <= count; ++i) {
        TUserAccount account;
        Zentik->GetAccountRow(i, account);
        list->addItem(QString::number(account.Account));
    }
    list->setCurrentIndex(list->count() > 0 ? 0 : -1);
}

void TFormMain::TSPaymentShow() {
    if (!Zentik || Deferred(TSPayment, [this] { TSPaymentShow(); }))
        return;
    FillAccounts(CBAccount);
}

void TFormMain::ActionPaymentExecute() {
    if (!Zentik || Deferred(ActionPayment, [this] { ActionPaymentExecute(); }))
        return;
    const std::string number = Trim(W(LECardNumber->text()));
    const std::string secret = Trim(W(LECardPIN->text()));
    std::int32_t numberValue = 0;
    std::int64_t secretValue = 0;
    if (!TryStrToInt(number, numberValue)) {
        FUserInterface->ShowMessage(QStringLiteral("В номере карты должны присутствовать только цифры"),
                                    QStringLiteral("Ошибка"), true);
        return;
    }
    if (!TryStrToInt64(secret, secretValue)) {
        FUserInterface->ShowMessage(QStringLiteral("В PIN карты должны присутствовать только цифры"),
                                    QStringLiteral("Ошибка"), true);
        return;
    }
    TPaymentResult result;
    {
        TWaitCursor wait;
        Zentik->UserReplenish(W(CBAccount->currentText()), number, secret, result);
    }
    const QString text = result.Success ? QStringLiteral("Платеж по карте ") + Q(result.CardNumber) +
                                              QStringLiteral(" на сумму ") + Q(Money(result.Sum)) +
                                              QStringLiteral(" успешно проведен.")
                                        : QStringLiteral("Ошибка ") + Q(result.ErrorText);
    FUserInterface->ShowMessage(text, QStringLiteral("Информация"), !result.Success);
}

std::unique_ptr<TZentikMoney> TFormMain::NewCreditClient(std::int32_t readTimeout) const {
    auto money = std::make_unique<TZentikMoney>(FFormatSettings);
    money->Login = Zentik->Login;
    money->Password = Zentik->Password;
    money->ReadTimeout = readTimeout;
    money->HTTPMoneyURL = FConfig.HTTPMoneyURL;
    money->HTTPMoneyPort = FConfig.HTTPMoneyPort;
    money->SetIdleHook([] { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); });
    return money;
}

void TFormMain::TSCreditShow() {
    if (!Zentik || FConfig.HTTPMoneyURL.empty() || Deferred(TSCredit, [this] { TSCreditShow(); }))
        return;
    const auto money = NewCreditClient(500);
    money->LogFileName = FLogFileName;
    money->DebugLevel = Zentik->DebugLevel;
    FillAccounts(CBAccountCredit);
    FMaxCreditSum = Currency{};
    Currency most;
    {
        TWaitCursor wait;
        most = money->GetMaxCreditSum(StrToInt(W(CBAccountCredit->currentText())));
    }
    if (!money->LastError.empty()) {
        FUserInterface->ShowMessage(Q(money->LastError), QStringLiteral("Ошибка!"), true);
        return;
    }
    FMaxCreditSum = most < Currency{} ? Currency{} : most;
    LabelMaxCreditSum->setText(Q(FormatCurrency(FMaxCreditSum, FFormatSettings, 0)));
}

void TFormMain::CBAccountCreditChange() {
    if (!Zentik || FConfig.HTTPMoneyURL.empty())
        return;
    const auto money = NewCreditClient(500);
    Currency most;
    {
        TWaitCursor wait;
        most = money->GetMaxCreditSum(StrToInt(W(CBAccountCredit->currentText())));
    }
    FMaxCreditSum = WholePart(most < Currency{} ? Currency{} : most);
    LabelMaxCreditSum->setText(Q(FormatCurrency(FMaxCreditSum, FFormatSettings, 0)));
}

void TFormMain::SpeedButtonMaxCreditClick() {
    CurrencyEditCredit->SetValue(WholePart(FMaxCreditSum));
}

void TFormMain::CurrencyEditCreditChange() {
    const Currency amount = CurrencyEditCredit->Value();
    ButtonSetCredit->setEnabled(amount > Currency{} && amount <= WholePart(FMaxCreditSum));
}

void TFormMain::ButtonSetCreditClick() {
    if (!Zentik || FConfig.HTTPMoneyURL.empty())
        return;
    {
        TWaitCursor wait;
        const auto money = NewCreditClient(FConfig.WebSessionTimeoutMax);
        Currency amount = CurrencyEditCredit->Value();
        if (amount > FMaxCreditSum)
            amount = FMaxCreditSum;
        amount = WholePart(amount);
        if (amount > Currency{}) {
            const auto units = static_cast<std::int32_t>(amount.Value / Currency::kScale);
            if (money->SetCredit(StrToInt(W(CBAccountCredit->currentText())), units)) {
                FUserInterface->ShowMessage(QStringLiteral("Кредит в размере ") +
                                                Q(CurrToStr(amount, FFormatSettings)) +
                                                QStringLiteral(" успешно установлен"),
                                            QStringLiteral("Информация"), false);
                // A short pause for the cabinet to take the credit, the window painting meanwhile.
                QElapsedTimer pause;
                pause.start();
                while (pause.elapsed() < 200)
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
                auto refresh = [this] {
                    ActionUserReportShowExecute();
                    UpdateVisuals();
                };
                if (!Deferred(ButtonSetCredit, refresh))
                    refresh();
            } else {
                FUserInterface->ShowMessage(QStringLiteral("Не удалось установить кредит"), QStringLiteral("Ошибка"),
                                            true);
            }
        }
    }
    CurrencyEditCredit->SetValue(Currency{});
    ButtonSetCredit->setEnabled(false);
}

void TFormMain::ActionChangePasswordExecute() {
    if (!Zentik || !Zentik->Connected || Deferred(ActionChangePassword, [this] { ActionChangePasswordExecute(); }))
        return;
    const std::string oldPassword = Trim(W(LEditChangePasswordOld->text()));
    const std::string newPassword = Trim(W(LEditChangePasswordNew->text()));
    const std::string again = Trim(W(LEditChangePasswordNew2->text()));
    if (oldPassword.empty() || newPassword.empty() || again.empty() || oldPassword != Zentik->Password ||
        newPassword != again)
        return;
    bool changed = false;
    {
        TWaitCursor wait;
        changed = Zentik->ChangePassword(newPassword, oldPassword);
        if (changed) {
            Zentik->Password = newPassword;
            FSettings.Password = newPassword;
            const QSignalBlocker quiet(LEPassword); // the settings page shows the password in force, not an edit
            LEPassword->setText(Q(newPassword));
            if (FStore) {
                FStore->MarkEdited("Password");
                FStore->SaveToIniLocal(FSettings, RunningExecutablePath());
                (void)FRegistry->Flush();
            }
            (void)Zentik->Connect();
        }
    }
    if (changed)
        FUserInterface->ShowMessage(QStringLiteral("Пароль успешно изменен."), QStringLiteral("Информация"), false);
    else
        FUserInterface->ShowMessage(QStringLiteral("Ошибка смены пароля."), QStringLiteral("Ошибка!"), true);
    LEditChangePasswordOld->clear();
    LEditChangePasswordNew->clear();
    LEditChangePasswordNew2->clear();
}

} // namespace zentik
