// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/app/TWakeWatch.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QNetworkInformation>

#include "core/base/TickCount.h"

namespace zentik {

namespace {

// Signals Woke after a sleep and NetworkBack when the connection returns. The constructor
// subscribes to logind and starts the clock timer only if that fails; the network is watched in
// either case. Both sleep paths end in the same signal, so a receiver need not know which one is
// in use.
constexpr int kClockCheckMs = 30000;
// Clocks drift apart by far less in half a minute; a minute apart is a sleep (or the clock set by hand, which also
// makes the figures' age worth a new look).
constexpr std::int64_t kWakeGapMs = 60000;

} // namespace

TWakeWatch::TWakeWatch(QObject* parent, TClock wall, TClock monotonic)
    : QObject(parent), FWall(wall ? std::move(wall) : TClock(WallClockMs)),
      FMonotonic(monotonic ? std::move(monotonic) : TClock(SteadyClockMs)) {
    // The baseline must be taken before the first comparison, or the whole distance between the
    // two clocks would pass for a sleep.
    FOffset = FWall() - FMonotonic();
    QDBusConnection system = QDBusConnection::systemBus();
    if (system.isConnected() && system.interface() &&
        system.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.login1")))
        FLogind = system.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                                 QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
                                 this, SLOT(PrepareForSleep(bool)));
    if (!FLogind) {
        FClockTimer = new QTimer(this);
        FClockTimer->setInterval(kClockCheckMs);
        connect(FClockTimer, &QTimer::timeout, this, &TWakeWatch::CheckClocks);
        FClockTimer->start();
    }
    WatchNetwork();
}

void TWakeWatch::WatchNetwork() {
    if (!QNetworkInformation::instance() && !QNetworkInformation::loadDefaultBackend())
        return;
    QNetworkInformation* info = QNetworkInformation::instance();
    if (!info || !info->supports(QNetworkInformation::Feature::Reachability))
        return;
    // Starting from the present state keeps NetworkBack for a real return. Anything short of
    // Online, such as reaching the local network only, counts as away.
    FReachable = info->reachability() == QNetworkInformation::Reachability::Online;
    connect(info, &QNetworkInformation::reachabilityChanged, this, [this](QNetworkInformation::Reachability r) {
        const bool reachable = r == QNetworkInformation::Reachability::Online;
        const bool back = reachable && !FReachable;
        FReachable = reachable;
        if (back)
            emit NetworkBack();
    });
}

void TWakeWatch::CheckClocks() {
    const std::int64_t offset = FWall() - FMonotonic();
    // After ten minutes asleep the wall clock may have gained 630000 ms and the monotonic one
    // 30000, so moved is 600000, over the 60000 limit.
    const std::int64_t moved = offset - FOffset;
    // Stored at each look, so one jump is told once and slow drift does not add up to a false
    // wake.
    FOffset = offset;
    if (moved > kWakeGapMs || moved < -kWakeGapMs)
        emit Woke();
}

// logind sends true before the sleep and false after it; only the second means a wake.
void TWakeWatch::PrepareForSleep(bool sleeping) {
    if (!sleeping)
        emit Woke();
}

} // namespace zentik
