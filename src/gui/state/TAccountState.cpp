// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/state/TAccountState.h"

#include "core/base/TDateTime.h"
#include "core/store/UnitDM.h"

namespace zentik {

TAccountState::TAccountState(TDM& store, QObject* parent)
    : QObject(parent), FStore(store), FConnection(new TConnectionState({}, this)) {
    connect(FConnection, &TConnectionState::Changed, this, &TAccountState::Changed);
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
    FConnection->Reached();
    const TDateTime now = Now();
    if (RecordBalance(FStore.ADODSBalanceHistory, report.BasicAccount, report.Balance, report.Credit, now))
        FStore.ADODSBalanceHistory.SaveToFile(FStore.FBalanceHistoryFileName);
    FForecast = MakeForecast(BalancePoints(FStore.ADODSBalanceHistory, report.BasicAccount), now);
    emit Changed();
    return true;
}

void TAccountState::ObserveTraffic(const std::string& trafficClass, double count) {
    if (zentik::ObserveTraffic(FSession, FStore.ADODSTrafficHistory, trafficClass, count, Balance(), Now()))
        FStore.ADODSTrafficHistory.SaveToFile(FStore.FTrafficHistoryFileName);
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
