// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLabel>
#include <QTreeWidget>
#include <QWidget>

#include <optional>
#include <string>

#include "core/base/Currency.h"
#include "core/base/TFormatSettings.h"
#include "core/store/BalanceHistory.h"
#include "core/store/TrafficObservation.h"
#include "gui/state/TAccountState.h"

namespace zentik {

class TDM;
class TRemoteConfig;
class TZentik;
struct TUserReport;

// Reads the account summary into `kept` when the cabinet gives a whole one. A failed request or a summary that does
// not read leaves `kept` as it was, so what the window shows stays the last good figures. True when renewed.
bool ReadUserReport(TZentik& zentik, std::optional<TUserReport>& kept);

// The account information page: the summary of the basic account, with the forecast of its balance history, and
// the service tree, whose reading of the watched traffic classes adds to the traffic history. Each summary read
// whole adds to the balance history when the balance or the credit changed. Its handlers run inside a job of the
// request runner.
class TInfoPage : public QWidget {
    Q_OBJECT
public:
    // `account` is what the run knows of the account, which the window and its tray show too.
    TInfoPage(TZentik& zentik, TDM& dm, const TRemoteConfig& config, const TFormatSettings& formatSettings,
              TAccountState& account, QWidget* parent = nullptr);

    // The whole page: the summary, the service tree, then Refreshed.
    void ActionInfoShowExecute();
    // The summary labels; they keep what they show when the summary cannot be read.
    void ActionUserReportShowExecute();
    // A summary read whole, here or by the window: the balance history takes it when the balance or the credit
    // moved, and the forecast follows.
    void NoteBalance(const TUserReport& report);
    // From the balance history of the last summary's basic account; too little history before the first summary.
    TForecast Forecast() const;
    // The service tree, unless the list read last is still fresh.
    void ActionServiceListShowExecute();
    bool IsVisibleTrafficClass(const std::string& name) const;
    bool IsMonitorTrafficClass(const std::string& name) const;

    QLabel *LabelFullName = nullptr, *LabelLogin = nullptr, *LabelAccountNumber = nullptr, *LabelBalance = nullptr,
           *LabelCredit = nullptr, *LabelBlockType = nullptr, *LabelInternetStatus = nullptr, *LabelForecast = nullptr;
    QTreeWidget* TreeView = nullptr;

signals:
    // The page has been read: the window's own display follows.
    void Refreshed();

private:
    void ShowForecast();

    TZentik& FZentik;
    TDM& FDM;
    const TRemoteConfig& FConfig;
    const TFormatSettings& FFormatSettings;
    TAccountState& FAccount;
};

} // namespace zentik
