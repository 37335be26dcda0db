// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/base/Currency.h"
#include "core/cabinet/UnitZentik.h"
#include "core/store/BalanceHistory.h"
#include "core/store/TrafficObservation.h"
#include "gui/state/TConnectionState.h"

namespace zentik {

class TDM;

// What the program knows of the account in this run, in one place: the last summary read whole, the forecast of
// the balance history, the run's traffic and the new-message flag. The window, its tray and the pages read it and
// update it through its methods, and hear of every change through Changed.
class TAccountState : public QObject {
    Q_OBJECT
public:
    // `store` keeps the balance and traffic histories the account's readings add to.
    explicit TAccountState(TDM& store, QObject* parent = nullptr);

    // How the program stands with the cabinet, and since when its figures are; its changes are changes of this
    // state too.
    TConnectionState& Connection() { return *FConnection; }
    // Where this state and its connection state log.
    void SetLog(std::function<void(const std::string&)> log);
    const TConnectionState& Connection() const { return *FConnection; }

    // Reads the account summary when the cabinet gives a whole one. A failed request or a summary that does not read
    // leaves the last good one, so what is shown stays the last good figures, and the connection state says why. A
    // summary read whole adds to the balance history when the balance or the credit moved and renews the forecast.
    // True when renewed.
    bool ReadSummary(TZentik& zentik);
    const std::optional<TUserReport>& Summary() const { return FSummary; }
    // Of the last summary read whole; zero before the first.
    Currency Balance() const { return FSummary ? FSummary->Balance : Currency{}; }
    Currency Credit() const { return FSummary ? FSummary->Credit : Currency{}; }
    std::int32_t BasicAccount() const { return FSummary ? FSummary->BasicAccount : 0; }
    // From the balance history of the basic account as of the last summary; too little history before the first.
    const TForecast& Forecast() const { return FForecast; }

    // A reading of a watched traffic class: the run's counters follow and the traffic history takes it.
    void ObserveTraffic(const std::string& trafficClass, double count);
    const TSessionCounters& Session() const { return FSession; }
    void SetSession(const TSessionCounters& session);
    // The traffic of the session counts from the next reading on (the Internet switched on, a configuration read).
    void RestartSessionTraffic();

    bool NewMessage() const { return FNewMessage; }
    void SetNewMessage(bool waiting);

signals:
    // Something above changed.
    void Changed();

private:
    TDM& FStore;
    TConnectionState* FConnection;
    std::function<void(const std::string&)> FLog;
    std::optional<TUserReport> FSummary;
    TForecast FForecast;
    // What the forecast was made from: the history's change count, the account and the time.
    static constexpr double kForecastMinutes = 15;
    bool FForecastMade = false;
    std::uint64_t FForecastChanges = 0;
    // The account's readings as the forecast takes them, kept between forecasts: rows appended since are added to
    // them, any other change of the history reads them again.
    std::vector<TBalancePoint> FPoints;
    std::size_t FPointsRows = 0;
    std::uint64_t FPointsRewrites = 0;
    std::int32_t FForecastAccount = 0;
    TDateTime FForecastTime;
    TSessionCounters FSession;
    bool FNewMessage = false;
};

} // namespace zentik
