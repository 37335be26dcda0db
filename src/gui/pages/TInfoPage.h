// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLabel>
#include <QTreeWidget>
#include <QWidget>

#include <string>

#include "core/base/TFormatSettings.h"
#include "gui/pages/TPage.h"

namespace zentik {

class TAccountState;
class TRemoteConfig;
class TZentik;

// The account information page: the summary of the basic account with the forecast of its balance history, as the
// account state has them, and the service tree, whose reading of the watched traffic classes goes to the account
// state. Its handlers run inside a job of the request runner.
class TInfoPage : public TPage {
    Q_OBJECT
public:
    explicit TInfoPage(const TPageContext& context, QWidget* parent = nullptr);

    // The whole page: the summary, the service tree, then Refreshed.
    void ActionInfoShowExecute();
    // Reads the summary; the labels keep what they show when it cannot be read.
    void ActionUserReportShowExecute();
    // The service tree, unless the list read last is still fresh.
    void ActionServiceListShowExecute();
    bool IsVisibleTrafficClass(const std::string& name) const;
    bool IsMonitorTrafficClass(const std::string& name) const;

    QLabel *LabelFullName = nullptr, *LabelLogin = nullptr, *LabelAccountNumber = nullptr, *LabelBalance = nullptr,
           *LabelCredit = nullptr, *LabelBlockType = nullptr, *LabelInternetStatus = nullptr, *LabelForecast = nullptr;
    QLabel* LabelDataAge = nullptr; // when the figures shown were read, while they are not the current ones
    QTreeWidget* TreeView = nullptr;

signals:
    // The page has been read: the window's own display follows.
    void Refreshed();

private:
    // The labels and the forecast, from the account state's last summary.
    void ShowSummary();

    TZentik& FZentik;
    const TRemoteConfig& FConfig;
    const TFormatSettings& FFormatSettings;
    TAccountState& FAccount;
};

} // namespace zentik
