#pragma once

#include <QLabel>
#include <QTreeWidget>
#include <QWidget>

#include <string>

#include "core/base/Currency.h"
#include "core/base/TFormatSettings.h"
#include "core/store/TrafficObservation.h"

namespace zentik {

class TDM;
class TRemoteConfig;
class TZentik;

// The account information page: the summary of the basic account and the service tree, whose reading of the watched
// traffic classes adds to the traffic history. Its handlers run inside a job of the request runner.
class TInfoPage : public QWidget {
    Q_OBJECT
public:
    // `session` and `balance` are the run's traffic figures and last balance, which the window shows too.
    TInfoPage(TZentik& zentik, TDM& dm, const TRemoteConfig& config, const TFormatSettings& formatSettings,
              TSessionCounters& session, Currency& balance, QWidget* parent = nullptr);

    // The whole page: the summary, the service tree, then Refreshed.
    void ActionInfoShowExecute();
    // The summary labels.
    void ActionUserReportShowExecute();
    // The service tree, unless the list read last is still fresh.
    void ActionServiceListShowExecute();
    bool IsVisibleTrafficClass(const std::string& name) const;
    bool IsMonitorTrafficClass(const std::string& name) const;

    QLabel *LabelFullName = nullptr, *LabelLogin = nullptr, *LabelAccountNumber = nullptr, *LabelBalance = nullptr,
           *LabelCredit = nullptr, *LabelBlockType = nullptr, *LabelInternetStatus = nullptr;
    QTreeWidget* TreeView = nullptr;

signals:
    // The page has been read: the window's own display follows.
    void Refreshed();

private:
    TZentik& FZentik;
    TDM& FDM;
    const TRemoteConfig& FConfig;
    const TFormatSettings& FFormatSettings;
    TSessionCounters& FSession;
    Currency& FBalance;
};

} // namespace zentik
