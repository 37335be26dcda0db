// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QWidget>

#include "gui/pages/TPage.h"

namespace zentik {

class TLocalSettingsFile;
class TRequestRunner;
class TUserInterface;
class TZentik;
struct TFormatSettings;
struct TLocalSettings;

// The settings page: the profile (login, password and its change), the program's behaviour and web root, the monitor
// settings and the About page. Applying changed settings saves them and logs in with them.
class TSettingsPage : public TPage {
    Q_OBJECT
public:
    // Works on the context's settings, kept in its settings file.
    explicit TSettingsPage(const TPageContext& context, QWidget* parent = nullptr);

    // The controls show the settings in force; edits not applied are dropped.
    void SettingsToControls();
    void Shown() override { SettingsToControls(); }
    void LELoginChange();
    void ButtonSettingApplyClick();
    void ButtonSettingCancelClick();
    void LEditChangePasswordOldChange();
    void ActionChangePasswordExecute();
    void TSAboutShow();
    // Apply and Cancel follow whether there are edits to apply.
    void SetEditsPending(bool pending);
    void ShowPasswordPlace();

    QTabWidget* PageControlSetting = nullptr;
    QWidget *TSProfile = nullptr, *TSInterface = nullptr, *TSReactions = nullptr, *TSMonitorSetting = nullptr,
            *TSAbout = nullptr;
    QLineEdit* LEWEBRoot = nullptr;
    QSpinBox* SpinLowBalanceDays = nullptr;
    QLineEdit* LELowBalanceSum = nullptr;
    QLineEdit *LELogin = nullptr, *LEPassword = nullptr;
    QLineEdit *LEditChangePasswordOld = nullptr, *LEditChangePasswordNew = nullptr, *LEditChangePasswordNew2 = nullptr;
    QCheckBox *CBSavePassword = nullptr, *CBAutoRun = nullptr, *CBMinimize = nullptr, *CBOnInternetOnOpen = nullptr,
              *CBOffInternetOnClose = nullptr, *CBShowMonitorOnRun = nullptr;
    QLabel* LabelWebRootChange = nullptr;
    QLabel* LabelPasswordPlace = nullptr;      // where a saved password rests: the keyring, or the file and why
    QLabel* LabelCabinetUnprotected = nullptr; // shown while the cabinet's address is plain http
    QSlider* TBMonitorBlend = nullptr;
    QPushButton* ButtonChangePassword = nullptr;
    QAction* ActionChangePassword = nullptr;
    QLabel* LabelVersion = nullptr;
    QPushButton *ButtonSettingApply = nullptr, *ButtonSettingCancel = nullptr;

signals:
    // Applied settings logged in: the program runs with them.
    void LoggedIn();

private:
    void LogIn();
    void ChangePassword();

    TZentik& FZentik;
    TRequestRunner& FRunner;
    TUserInterface& FUi;
    TLocalSettings& FSettings;
    TLocalSettingsFile& FFile;
    const TFormatSettings& FFormatSettings;
};

} // namespace zentik
