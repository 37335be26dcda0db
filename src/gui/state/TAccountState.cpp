// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/state/TAccountState.h"

#include <QSignalBlocker>

#include <cmath>

#include "core/base/TDateTime.h"
#include "core/store/UnitDM.h"

namespace zentik {

TAccountState::TAccountState(TDM& store, QObject* parent)
    : QObject(parent), FStore(store), FConnection(new TConnectionState({}, this)) {
    connect(FConnection, &TConnectionState::Changed, this, &TAccountState::Changed);
}

void TAccountState::SetLog(std::function<void(const std::string&)> log) {
    FLog = log;
    FConnection->SetLog(std::move(log));
}

bool TAccountState::ReadSummary(TZentik& zentik) {
    TUserReport report;
    // A cabinet that forgot the session (its restart, its own time-out) is logged in to again at once: that is no
    // fault of the connection.
    if (!zentik.GetUser_Reports(report) && !(zentik.SessionLost() && zentik.GetUser_Reports(report))) {
        FConnection->Failed(zentik.Connected ? TLinkFault::Unavailable : zentik.Fault, zentik.LastError);
        return false;
    }
    FSummary = report;
    {
        const QSignalBlocker once(FConnection); // the one Changed below tells of both
        FConnection->Reached();
    }
    const TDateTime now = Now();
    if (RecordBalance(FStore.ADODSBalanceHistory, report.BasicAccount, report.Balance, report.Credit, now))
        (void)FStore.Save(FStore.ADODSBalanceHistory); // a failure waits for the next save
    // The forecast is made again only when the history or the account changed, or time moved on; the readings it
    // takes are read again from the history only when more than rows at its end changed.
    TDataTable& history = FStore.ADODSBalanceHistory;
    const std::uint64_t changes = history.Changes();
    if (!FForecastMade || changes != FForecastChanges || report.BasicAccount != FForecastAccount ||
        std::abs(now.Value - FForecastTime.Value) * 24 * 60 >= kForecastMinutes) {
        const std::size_t rows = static_cast<std::size_t>(history.RecordCount());
        const bool appended = FForecastMade && report.BasicAccount == FForecastAccount && rows >= FPointsRows &&
                              history.Rewrites() == FPointsRewrites;
        if (!appended)
            FPoints.clear();
        const std::vector<TBalancePoint> added =
            BalancePoints(history, report.BasicAccount, appended ? FPointsRows : 0);
        FPoints.insert(FPoints.end(), added.begin(), added.end());
        FPointsRows = rows;
        FPointsRewrites = history.Rewrites();
        const int leftOutBefore = FForecast.LeftOut;
        FForecast = MakeForecast(FPoints, now);
        FForecastMade = true;
        FForecastChanges = changes;
        FForecastAccount = report.BasicAccount;
        FForecastTime = now;
        if (FForecast.LeftOut != leftOutBefore && FForecast.LeftOut > 0 && FLog)
            FLog("WARNING " + std::to_string(FForecast.LeftOut) +
                 " balance readings dated more than a day after now are left out of the forecast (the clock was "
                 "ahead when they were read)");
    }
    emit Changed();
    return true;
}

void TAccountState::ObserveTraffic(const std::string& trafficClass, double count) {
    if (zentik::ObserveTraffic(FSession, FStore.ADODSTrafficHistory, trafficClass, count, Balance(), Now()))
        (void)FStore.Save(FStore.ADODSTrafficHistory);
    emit Changed();
}

void TAccountState::SetSession(const TSessionCounters& session) {
    FSession = session;
    emit Changed();
}

void TAccountState::RestartSessionTraffic() {
    FSession.TrafficStart = 0;
    FSession.TrafficLast = 0;
    emit Changed();
}

void TAccountState::SetNewMessage(bool waiting) {
    if (FNewMessage == waiting)
        return;
    FNewMessage = waiting;
    emit Changed();
}

} // namespace zentik
