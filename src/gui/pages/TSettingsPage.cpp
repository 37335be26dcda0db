// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/pages/TSettingsPage.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

#include "core/base/AppVersion.h"
#include "core/base/Conversions.h"
#include "core/base/StringUtils.h"
#include "core/cabinet/UnitZentik.h"
#include "core/config/TLocalSettingsFile.h"
#include "core/config/TRemoteConfig.h"
#include "core/platform/TAutorun.h"
#include "gui/requests/TRequestRunner.h"
#include "gui/widgets/QtText.h"
#include "gui/widgets/TActionButton.h"
#include "gui/widgets/TWaitCursor.h"

namespace zentik {

namespace {

// Builds the settings page and carries values between its controls, the running FZentik, the
// settings record and the settings file. SettingsToControls fills the controls whenever the page
// is shown or Cancel is pressed, and user edits then enable Apply and Cancel. Apply copies only
// what differs, saves the file and hands the login to the request runner, which may run it at once
// or later. Changing the password is a separate path with its own fields and action, and it saves
// the new password without touching other pending edits. Both paths must keep FZentik and
// FSettings holding the same password.
QWidget* Page(const char* name) {
    auto* page = new QWidget;
    page->setObjectName(name);
    return page;
}

} // namespace

// Only creates and wires the controls; their values come later from SettingsToControls. The edit
// fields have to exist before the findChildren loop near the end, since that loop connects Enter
// just for the fields it finds at that moment.
TSettingsPage::TSettingsPage(const TPageContext& context, QWidget* parent)
    : TPage(context, parent), FZentik(context.Zentik), FRunner(context.Runner), FUi(context.Ui),
      FSettings(context.Settings), FFile(context.SettingsFile), FFormatSettings(context.FormatSettings) {
    setObjectName("TSSetting");
    auto* settingLayout = new QVBoxLayout(this);
    PageControlSetting = new QTabWidget(this);
    PageControlSetting->setObjectName("PageControlSetting");
    TSProfile = Page("TSProfile");
    TSInterface = Page("TSInterface");
    TSReactions = Page("TSReactions");
    TSMonitorSetting = Page("TSMonitorSetting");
    TSAbout = Page("TSAbout");
    PageControlSetting->addTab(TSProfile, QStringLiteral("Профиль"));
    PageControlSetting->addTab(TSInterface, QStringLiteral("Программа"));
    PageControlSetting->addTab(TSReactions, QStringLiteral("Поведение"));
    PageControlSetting->addTab(TSMonitorSetting, QStringLiteral("Настройки монитора"));
    PageControlSetting->addTab(TSAbout, QStringLiteral("О программе"));
    // Index 2 is TSReactions, the third tab added above; inserting a tab before it means changing
    // this number.
    PageControlSetting->setTabVisible(2, false);
    // Disabling the page locks its controls for the user, but code can still set them:
    // SettingsToControls fills CBShowMonitorOnRun and Apply reads the same value back, so the
    // stored setting survives.
    TSMonitorSetting->setEnabled(false);
    auto edit = [](QWidget* parent, const char* name, bool secret) {
        auto* e = new QLineEdit(parent);
        e->setObjectName(name);
        if (secret) {
            e->setEchoMode(QLineEdit::Password);
            e->setStyleSheet("lineedit-password-character: 42"); // "*" for each character
        }
        return e;
    };
    auto check = [](QWidget* parent, const char* name, const QString& caption) {
        auto* c = new QCheckBox(caption, parent);
        c->setObjectName(name);
        return c;
    };
    auto* profile = new QFormLayout(TSProfile);
    LELogin = edit(TSProfile, "LELogin", false);
    LEPassword = edit(TSProfile, "LEPassword", true);
    CBSavePassword = check(TSProfile, "CBSavePassword", QStringLiteral("Запомнить пароль"));
    profile->addRow(QStringLiteral("Логин"), LELogin);
    profile->addRow(QStringLiteral("Пароль"), LEPassword);
    profile->addRow(QString(), CBSavePassword);
    LabelPasswordPlace = new QLabel(TSProfile);
    LabelPasswordPlace->setObjectName("LabelPasswordPlace");
    LabelPasswordPlace->setWordWrap(true);
    profile->addRow(QString(), LabelPasswordPlace);
    LabelCabinetUnprotected = new QLabel(
        QStringLiteral("Соединение с кабинетом не защищено (http): пароль передается открытым текстом."), TSProfile);
    LabelCabinetUnprotected->setObjectName("LabelCabinetUnprotected");
    LabelCabinetUnprotected->setWordWrap(true);
    LabelCabinetUnprotected->setStyleSheet("color: #b00000");
    // Stays hidden until SettingsToControls has looked at the cabinet's address.
    LabelCabinetUnprotected->setVisible(false);
    profile->addRow(QString(), LabelCabinetUnprotected);
    auto* change = new QGroupBox(QStringLiteral("Смена пароля"), TSProfile);
    auto* changeLayout = new QFormLayout(change);
    LEditChangePasswordOld = edit(change, "LEditChangePasswordOld", true);
    LEditChangePasswordNew = edit(change, "LEditChangePasswordNew", true);
    LEditChangePasswordNew2 = edit(change, "LEditChangePasswordNew2", true);
    changeLayout->addRow(QStringLiteral("Старый пароль"), LEditChangePasswordOld);
    changeLayout->addRow(QStringLiteral("Новый пароль"), LEditChangePasswordNew);
    changeLayout->addRow(QStringLiteral("Повторить новый пароль"), LEditChangePasswordNew2);
    ActionChangePassword = new QAction(QStringLiteral("Сменить пароль"), this);
    ActionChangePassword->setObjectName("ActionChangePassword");
    // Goes through the runner instead of setEnabled, because the runner disables the action while
    // its job waits or runs and needs to know which state to bring back afterwards.
    FRunner.SetEnabled(ActionChangePassword, false);
    connect(ActionChangePassword, &QAction::triggered, this, [this] { ActionChangePasswordExecute(); });
    ButtonChangePassword = new TActionButton(ActionChangePassword, change);
    ButtonChangePassword->setObjectName("ButtonChangePassword");
    changeLayout->addRow(QString(), ButtonChangePassword);
    profile->addRow(change);

    auto* interfaceLayout = new QVBoxLayout(TSInterface);
    CBAutoRun = check(TSInterface, "CBAutoRun", QStringLiteral("Запускаться при старте системы"));
    CBMinimize = check(TSInterface, "CBMinimize", QStringLiteral("Запускаться в свернутом виде"));
    CBOnInternetOnOpen = check(TSInterface, "CBOnInternetOnOpen", QStringLiteral("Включать интернет при старте"));
    CBOffInternetOnClose = check(TSInterface, "CBOffInternetOnClose", QStringLiteral("Выключать интернет при выходе"));
    for (QCheckBox* c : {CBAutoRun, CBMinimize, CBOnInternetOnOpen, CBOffInternetOnClose})
        interfaceLayout->addWidget(c);
    interfaceLayout->addWidget(new QLabel(QStringLiteral("WEBRoot"), TSInterface));
    LEWEBRoot = edit(TSInterface, "LEWEBRoot", false);
    interfaceLayout->addWidget(LEWEBRoot);
    LabelWebRootChange = new QLabel(TSInterface);
    LabelWebRootChange->setObjectName("LabelWebRootChange");
    LabelWebRootChange->setStyleSheet("color: red; font-weight: bold;");
    LabelWebRootChange->setWordWrap(true);
    interfaceLayout->addWidget(LabelWebRootChange);
    // A warning in the tray when the money is about to run out.
    auto* warning = new QGroupBox(QStringLiteral("Предупреждать о низком балансе"), TSInterface);
    auto* warningLayout = new QFormLayout(warning);
    SpinLowBalanceDays = new QSpinBox(warning);
    SpinLowBalanceDays->setObjectName("SpinLowBalanceDays");
    SpinLowBalanceDays->setRange(0, 99);
    // Qt shows this text in place of the number at the minimum of the range, so 0 reads as no
    // warning while 5 reads "5 дн.".
    SpinLowBalanceDays->setSpecialValueText(QStringLiteral("не предупреждать"));
    SpinLowBalanceDays->setSuffix(QStringLiteral(" дн."));
    LELowBalanceSum = edit(warning, "LELowBalanceSum", false);
    LELowBalanceSum->setPlaceholderText(QStringLiteral("не задан"));
    // Takes an optional minus, up to nine digits and up to two decimals after a point or a comma:
    // "-150,50" can be typed, a third decimal cannot. An empty field is accepted too and means
    // that no sum is set.
    LELowBalanceSum->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("-?[0-9]{0,9}([.,][0-9]{0,2})?")), warning));
    warningLayout->addRow(QStringLiteral("Денег осталось меньше чем на"), SpinLowBalanceDays);
    warningLayout->addRow(QStringLiteral("Баланс ниже"), LELowBalanceSum);
    interfaceLayout->addWidget(warning);
    interfaceLayout->addStretch();

    auto* monitor = new QVBoxLayout(TSMonitorSetting);
    CBShowMonitorOnRun = check(TSMonitorSetting, "CBShowMonitorOnRun", QStringLiteral("Показывать при запуске"));
    monitor->addWidget(CBShowMonitorOnRun);
    monitor->addWidget(new QLabel(QStringLiteral("Прозрачность"), TSMonitorSetting));
    TBMonitorBlend = new QSlider(Qt::Horizontal, TSMonitorSetting);
    TBMonitorBlend->setObjectName("TBMonitorBlend");
    // The slider clamps what it is given to this range, so a stored 30 would be shown as 55.
    TBMonitorBlend->setRange(55, 255);
    TBMonitorBlend->setTickInterval(10);
    TBMonitorBlend->setTickPosition(QSlider::TicksBelow);
    monitor->addWidget(TBMonitorBlend);
    monitor->addStretch();

    // Any edit enables Apply and Cancel.
    for (QLineEdit* e : {LELogin, LEPassword, LEWEBRoot, LELowBalanceSum})
        connect(e, &QLineEdit::textChanged, this, [this] { LELoginChange(); });
    connect(SpinLowBalanceDays, &QSpinBox::valueChanged, this, [this] { LELoginChange(); });
    // clicked comes only from the user, not from setChecked, so filling the check boxes does not
    // count as an edit; the text fields, the spin box and the slider do signal when code changes
    // them.
    for (QCheckBox* c :
         {CBSavePassword, CBMinimize, CBAutoRun, CBOffInternetOnClose, CBOnInternetOnOpen, CBShowMonitorOnRun})
        connect(c, &QCheckBox::clicked, this, [this] { LELoginChange(); });
    connect(TBMonitorBlend, &QSlider::valueChanged, this, [this] { LELoginChange(); });
    // These fields have a handler of their own: typing a new password here does not make the
    // settings pending and does not enable Apply.
    for (QLineEdit* e : {LEditChangePasswordOld, LEditChangePasswordNew, LEditChangePasswordNew2})
        connect(e, &QLineEdit::textChanged, this, [this] { LEditChangePasswordOldChange(); });
    auto* aboutLayout = new QVBoxLayout(TSAbout);
    LabelVersion = new QLabel(TSAbout);
    LabelVersion->setObjectName("LabelVersion");
    aboutLayout->addWidget(LabelVersion);
    aboutLayout->addWidget(new QLabel(QStringLiteral("Zentik — программа для абонентов провайдера"), TSAbout));
    aboutLayout->addStretch();
    // Compares the page widget rather than the index, so moving the About tab does not break it.
    // The version text is set when the tab is opened.
    connect(PageControlSetting, &QTabWidget::currentChanged, this, [this](int index) {
        if (PageControlSetting->widget(index) == TSAbout)
            TSAboutShow();
    });
    settingLayout->addWidget(PageControlSetting);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    ButtonSettingApply = new QPushButton(QStringLiteral("Применить"), this);
    ButtonSettingApply->setObjectName("ButtonSettingApply");
    ButtonSettingApply->setDefault(true);
    FRunner.SetEnabled(ButtonSettingApply, false);
    ButtonSettingCancel = new QPushButton(QStringLiteral("Отмена"), this);
    ButtonSettingCancel->setObjectName("ButtonSettingCancel");
    // Cancel is set directly since it starts no request and the runner does not hold it.
    ButtonSettingCancel->setEnabled(false);
    buttons->addWidget(ButtonSettingApply);
    buttons->addWidget(ButtonSettingCancel);
    connect(ButtonSettingApply, &QPushButton::clicked, this, [this] { ButtonSettingApplyClick(); });
    // "Применить" is the page's default button: Enter in any of its fields applies, as in a dialog. click() does
    // nothing while the button is disabled (nothing to apply, or the last apply's login still under way).
    for (QLineEdit* e : findChildren<QLineEdit*>())
        connect(e, &QLineEdit::returnPressed, ButtonSettingApply, &QPushButton::click);
    connect(ButtonSettingCancel, &QPushButton::clicked, this, [this] { ButtonSettingCancelClick(); });
    settingLayout->addLayout(buttons);
}

// Login and password are read from FZentik, which logs in with them, and the rest from FSettings.
// The password change fields are left as they are.
void TSettingsPage::SettingsToControls() {
    LELogin->setText(Q(FZentik.Login));
    LEPassword->setText(Q(FZentik.Password));
    CBSavePassword->setChecked(FSettings.SavePassword);
    CBMinimize->setChecked(FSettings.StartupWindowsMinimize);
    CBAutoRun->setChecked(FSettings.AutoRun);
    CBOffInternetOnClose->setChecked(FSettings.OffInternetOnClose);
    CBOnInternetOnOpen->setChecked(FSettings.OnInternetOnOpen);
    LEWEBRoot->setText(Q(FSettings.WEBRoot));
    CBShowMonitorOnRun->setChecked(FSettings.ShowMonitorOnRun);
    TBMonitorBlend->setValue(FSettings.MonitorBlend);
    SpinLowBalanceDays->setValue(FSettings.LowBalanceDays);
    // No value means no threshold is set, and the field is then left empty so that its placeholder
    // shows.
    const std::optional<Currency> sum = LowBalanceSum(FSettings);
    LELowBalanceSum->setText(sum ? Q(FormatFloatFixed(sum->ToDouble(), 2, FFormatSettings)) : QString());
    ShowPasswordPlace();
    // Follows the address FZentik is using, not the text in the WEBRoot field, so editing that
    // field does not move the warning.
    LabelCabinetUnprotected->setVisible(IsUnprotectedAddress(FZentik.HTTPNativeURL));
    // Last: filling the controls fires their change handlers, which enable the buttons.
    SetEditsPending(false);
}

// Speaks of the setting in force, not of the check box: ticking CBSavePassword changes this text
// only after Apply. When the file names no place, the label is left empty.
void TSettingsPage::ShowPasswordPlace() {
    const std::string place = FFile.PasswordPlace();
    LabelPasswordPlace->setText(!FSettings.SavePassword ? QStringLiteral("Пароль не сохраняется")
                                : place.empty()         ? QString()
                                                : QStringLiteral("Пароль хранится ") + QString::fromStdString(place));
}

// During a login started by Apply, a new edit enables Cancel at once, but Apply only when that
// login ends: the runner remembers the wanted state and puts it into effect on release.
void TSettingsPage::SetEditsPending(bool pending) {
    FRunner.SetEnabled(ButtonSettingApply, pending); // held while the login of the last apply waits or runs
    ButtonSettingCancel->setEnabled(pending);
}

// Does not compare with the stored values. Typing a letter and deleting it still leaves Apply
// enabled; pressing it then finds no difference and only disables the buttons.
void TSettingsPage::LELoginChange() {
    SetEditsPending(true);
}

// Needs no reset of its own, as the refill ends by disabling both buttons.
void TSettingsPage::ButtonSettingCancelClick() {
    SettingsToControls();
}

void TSettingsPage::LEditChangePasswordOldChange() {
    // Only a change with all three fields filled can be sent; emptied after a change, the fields disable it again.
    const bool filled = !LEditChangePasswordOld->text().isEmpty() && !LEditChangePasswordNew->text().isEmpty() &&
                        !LEditChangePasswordNew2->text().isEmpty();
    // The connection is looked at only when one of the fields changes, so ChangePassword tests it
    // again when its turn comes.
    FRunner.SetEnabled(ActionChangePassword, FZentik.Connected && filled);
}

void TSettingsPage::ButtonSettingApplyClick() {
    // Without an open file nothing is taken over, and the edits stay pending.
    if (!FFile.IsOpen())
        return;
    bool changed = false;
    // Copies a value only when it differs and marks its name as edited in the file; one difference
    // is enough to set changed, which decides on the save and the login. Fields left alone are not
    // marked.
    auto take = [&](const char* name, auto& field, const auto& value) {
        if (field != value) {
            field = value;
            FFile.MarkEdited(name);
            changed = true;
        }
    };
    // Login and password go into FZentik first, because Connect is called on it later. Both are
    // trimmed, so "ivan " typed over "ivan" counts as no change.
    take("Login", FZentik.Login, Trim(W(LELogin->text())));
    take("Password", FZentik.Password, Trim(W(LEPassword->text())));
    // take compared with FZentik's fields, so the copies in FSettings are brought level here; Save
    // is given FSettings and would otherwise write the old pair.
    FSettings.Login = FZentik.Login;
    FSettings.Password = FZentik.Password;
    take("SavePassword", FSettings.SavePassword, CBSavePassword->isChecked());
    take("StartupWindowsMinimize", FSettings.StartupWindowsMinimize, CBMinimize->isChecked());
    take("AutoRun", FSettings.AutoRun, CBAutoRun->isChecked());
    take("OffInternetOnClose", FSettings.OffInternetOnClose, CBOffInternetOnClose->isChecked());
    take("OnInternetOnOpen", FSettings.OnInternetOnOpen, CBOnInternetOnOpen->isChecked());
    const std::string webRoot = Trim(W(LEWEBRoot->text()));
    // The outer test is there for the restart notice, which appears only when the root really
    // differs. Nothing on this page clears the notice again.
    if (webRoot != FSettings.WEBRoot) {
        take("WEBRoot", FSettings.WEBRoot, webRoot);
        LabelWebRootChange->setText(QStringLiteral("После изменения WEBRoot обязательно перезапустите приложение!"));
    }
    take("ShowMonitorOnRun", FSettings.ShowMonitorOnRun, CBShowMonitorOnRun->isChecked());
    // The spin box keeps the value within 0 to 99, so the cast loses nothing.
    take("LowBalanceDays", FSettings.LowBalanceDays, static_cast<std::int32_t>(SpinLowBalanceDays->value()));
    // Kept in one form whatever the locale; the field's validator lets only amounts through.
    take("LowBalanceSum", FSettings.LowBalanceSum, LowBalanceSumText(W(LELowBalanceSum->text())).value_or(""));
    // Done before the test of changed, so the buttons go off even when the edits came to nothing.
    SetEditsPending(false);
    if (!changed)
        return;
    // Saved at once; the login waits for its turn when another request is under way.
    FFile.Save(FSettings, RunningExecutablePath());
    // After the save, so that the label tells where the password rests under the settings just
    // written.
    ShowPasswordPlace();
    // The Apply button is the key: it stays disabled while the login waits or runs. When the
    // runner is idle the login has already finished by the time Run returns.
    FRunner.Run(ButtonSettingApply, [this] { LogIn(); });
}

// The settings are saved by now whatever the login brings; listeners hear only of a success.
void TSettingsPage::LogIn() {
    if (FZentik.Connect())
        emit LoggedIn();
}

void TSettingsPage::TSAboutShow() {
    LabelVersion->setText(QStringLiteral("Версия ") + Q(GetAppVersion()));
}

void TSettingsPage::ActionChangePasswordExecute() {
    FRunner.Run(ActionChangePassword, [this] { ChangePassword(); });
}

// Runs as a job, possibly well after the click, so it reads the fields and tests its conditions
// afresh. Its three outcomes are a change made, a refusal, and a lost answer that even a trial
// login could not settle.
void TSettingsPage::ChangePassword() {
    if (!FZentik.Connected)
        return;
    const std::string oldPassword = Trim(W(LEditChangePasswordOld->text()));
    const std::string newPassword = Trim(W(LEditChangePasswordNew->text()));
    const std::string again = Trim(W(LEditChangePasswordNew2->text()));
    // The field handler tests the raw text, so three fields of spaces enable the action; trimmed,
    // they are empty and stop here.
    if (oldPassword.empty() || newPassword.empty() || again.empty())
        return;
    // A refusal is told; the fields keep what was typed so that it can be corrected.
    if (oldPassword != FZentik.Password) {
        // The old password is compared with the one in force here, before any request is sent.
        FUi.ShowMessage(QStringLiteral("Старый пароль указан неверно"), QStringLiteral("Ошибка!"), true);
        return;
    }
    if (newPassword != again) {
        FUi.ShowMessage(QStringLiteral("Новые пароли не совпадают"), QStringLiteral("Ошибка!"), true);
        return;
    }
    // Stands for a refusal unless the change succeeds or its answer is lost.
    TActionOutcome outcome = TActionOutcome::NotDone;
    bool loggedIn = false; // the look has logged in with the new password already
    {
        // Lives until the end of this block, so the wait cursor is gone before a message box
        // opens.
        TWaitCursor wait;
        if (FZentik.ChangePassword(newPassword, oldPassword)) {
            outcome = TActionOutcome::Done;
        } else if (FZentik.AnswerLost()) {
            outcome = FZentik.CheckNewPassword(newPassword); // a login with the new password tells
            loggedIn = outcome == TActionOutcome::Done;
        }
        if (outcome == TActionOutcome::Done) {
            // Set before Connect below, so that the new login does not start from the old
            // password.
            FZentik.Password = newPassword;
            FSettings.Password = newPassword;
            // Without the blocker, setText would run LELoginChange and enable Apply and Cancel
            // with nothing to apply.
            const QSignalBlocker quiet(LEPassword); // the settings page shows the password in force, not an edit
            LEPassword->setText(Q(newPassword));
            FFile.MarkEdited("Password");
            // Writes FSettings, not the controls, so edits still pending elsewhere on the page are
            // not saved along.
            FFile.Save(FSettings, RunningExecutablePath());
            // The result is dropped on purpose: the password has changed even if this login fails,
            // and the message below reports the change.
            if (!loggedIn)
                (void)FZentik.Connect();
        }
    }
    switch (outcome) {
    case TActionOutcome::Done:
        FUi.ShowMessage(QStringLiteral("Пароль успешно изменен."), QStringLiteral("Информация"), false);
        break;
    case TActionOutcome::NotDone:
        FUi.ShowMessage(QStringLiteral("Ошибка смены пароля."), QStringLiteral("Ошибка!"), true);
        break;
    // The block for Done was skipped, so FZentik, the settings and the file still hold the old
    // password.
    case TActionOutcome::Unknown:
        FUi.ShowMessage(QStringLiteral("Ответ на смену пароля не пришел, и проверить новый пароль не удалось: кабинет "
                                       "не отвечает. Сохранен прежний пароль; если он перестанет подходить, введите "
                                       "новый в настройках."),
                        QStringLiteral("Ошибка!"), true);
        break;
    }
    // Reached after every attempt that was sent, failed ones included; only the early returns keep
    // the typed text. Clearing also runs the field handler, which leaves the action disabled once
    // the runner releases it.
    LEditChangePasswordOld->clear();
    LEditChangePasswordNew->clear();
    LEditChangePasswordNew2->clear();
}

} // namespace zentik
