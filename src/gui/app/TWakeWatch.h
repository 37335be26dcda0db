// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>

namespace zentik {

// Tells when the figures may have gone old at once and a new reading is worth it: the system woke from sleep, or the
// desktop says the network is back. Sleep is heard from logind on the system bus where there is one; elsewhere a
// resume shows as the wall clock moving away from the monotonic one, which stands still while the machine sleeps.
// The network is heard from Qt's network information, where a backend is present.
class TWakeWatch : public QObject {
    Q_OBJECT
public:
    using TClock = std::function<std::int64_t()>; // milliseconds
    // The clocks are the system's when empty (tests give their own).
    explicit TWakeWatch(QObject* parent = nullptr, TClock wall = {}, TClock monotonic = {});

    bool HearsLogind() const { return FLogind; }
    // Compares the clocks now (the check also runs by itself every half minute where logind is not heard).
    void CheckClocks();

signals:
    void Woke();
    void NetworkBack();

private slots:
    void PrepareForSleep(bool sleeping);

private:
    void WatchNetwork();

    TClock FWall, FMonotonic;
    QTimer* FClockTimer = nullptr;
    std::int64_t FOffset = 0; // wall clock minus monotonic clock at the last look
    bool FLogind = false;
    bool FReachable = true;
};

} // namespace zentik
