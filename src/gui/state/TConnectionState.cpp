// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/state/TConnectionState.h"

#include "core/base/TickCount.h"
#include "core/base/Win1251.h"
#include "core/cabinet/LinkState.h"

namespace zentik {

namespace {

// None shares the answer of Unavailable, so a failure without a stated reason still gives a state
// of being down. The return after the switch serves a value outside the enumerators.
TConnectionState::TState StateOf(TLinkFault fault) {
    using S = TConnectionState::TState;
    switch (fault) {
    case TLinkFault::None:
    case TLinkFault::Unavailable:
        return S::ProviderUnavailable;
    case TLinkFault::NoConfiguration:
        return S::NoConfiguration;
    case TLinkFault::NoNetwork:
        return S::NoNetwork;
    case TLinkFault::Portal:
        return S::PortalSignIn;
    case TLinkFault::Refused:
        return S::LoginRefused;
    }
    return S::ProviderUnavailable;
}

} // namespace

TConnectionState::TConnectionState(std::function<void(const std::string&)> log, QObject* parent)
    : QObject(parent), FLog(std::move(log)) {}

void TConnectionState::Reached() {
    const TState before = FState;
    FState = TState::Connected;
    FFault = TLinkFault::None;
    FLastGood = Now();
    FLastGoodTick = GetTickCount();
    // Before the first failure there is no loss to report. The unsigned difference stays right
    // when the tick counter wraps once: lost at 5000 and back at 65000 logs 60 s.
    if (before != TState::Connected && before != TState::Starting && FLog)
        FLog("Connection back after " + std::to_string((FLastGoodTick - FLostTick) / 1000) + " s");
    // Sent even when already connected, because the time of the last good reading has moved.
    emit Changed();
}

void TConnectionState::Failed(TLinkFault fault, const std::string& detail) {
    if (fault == TLinkFault::None)
        fault = TLinkFault::Unavailable;
    const TState state = StateOf(fault);
    // Retries that fail in the same way end here, without a log line or a signal.
    if (state == FState)
        return;
    // Chosen while FState still holds the previous state, which tells a loss from a first failure
    // or a change of reason.
    const char* what = FState == TState::Connected  ? "WARNING Connection lost: "
                       : FState == TState::Starting ? "WARNING No connection: "
                                                    : "WARNING Connection still down: ";
    // Going from one failed state to another keeps the first tick, so the duration logged by
    // Reached covers the whole outage.
    if (FState == TState::Connected || FState == TState::Starting)
        FLostTick = GetTickCount();
    FState = state;
    FFault = fault;
    if (FLog)
        FLog(std::string(what) + LinkFaultLogText(fault) + (detail.empty() ? "" : " (" + detail + ")"));
    emit Changed();
}

bool TConnectionState::FiguresCurrent(std::int64_t refreshMs) const {
    // False before the first good reading. The age is passed by the wall clock and by the tick
    // counter, as the wall clock can be set while the program runs.
    return FLastGood && zentik::FiguresCurrent(*FLastGood, Now(), GetTickCount() - FLastGoodTick, refreshMs);
}

QString TConnectionState::Text() const {
    return QString::fromStdString(Win1251ToUtf8(LinkFaultText(FFault)));
}

QString TConnectionState::ShortText() const {
    return QString::fromStdString(Win1251ToUtf8(LinkFaultShortText(FFault)));
}

} // namespace zentik
