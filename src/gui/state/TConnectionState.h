// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/base/TDateTime.h"
#include "core/base/TFormatSettings.h"
#include "core/cabinet/UnitZentik.h"

namespace zentik {

// How the program stands with the provider's cabinet, and since when it has figures: the tray, the status bar and
// the information page say it, and the retries follow it. Its changes are logged once each: the connection lost with
// its reason, its return with how long it lasted.
class TConnectionState : public QObject {
    Q_OBJECT
public:
    enum class TState {
        Starting,            // nothing tried yet
        Connected,           // the last reading was answered by the cabinet
        NoNetwork,           // no server reached
        ProviderUnavailable, // the provider's server answered with an error, cut short, or not at all
        PortalSignIn,        // the network in between wants a sign-in: its answers are not the cabinet's
        LoginRefused,        // the login and password were refused (or there are none)
        NoConfiguration,     // the provider's configuration could not be read
    };

    explicit TConnectionState(std::function<void(const std::string&)> log = {}, QObject* parent = nullptr);

    void SetLog(std::function<void(const std::string&)> log) { FLog = std::move(log); }

    TState State() const { return FState; }
    // The fault behind the state; None while connected or starting.
    TLinkFault Fault() const { return FFault; }
    // A reading the cabinet answered: its figures are the current ones.
    void Reached();
    // A reading that failed, with the cabinet client's fault (a fault of None counts as the provider's) and its text.
    void Failed(TLinkFault fault, const std::string& detail = {});

    // When the last reading the cabinet answered came; none in this run yet.
    std::optional<TDateTime> LastGoodReading() const { return FLastGood; }
    // Its figures may be shown as current: younger than twice the refresh interval, by either clock.
    bool FiguresCurrent(std::int64_t refreshMs) const;
    // The state in the subscriber's words, and in a few of them for the tray; empty while connected or starting.
    QString Text() const;
    QString ShortText() const;

signals:
    void Changed();

private:
    std::function<void(const std::string&)> FLog;
    TState FState = TState::Starting;
    TLinkFault FFault = TLinkFault::None;
    std::optional<TDateTime> FLastGood;
    std::uint32_t FLastGoodTick = 0;
    std::uint32_t FLostTick = 0; // when the connection was lost
};

} // namespace zentik
