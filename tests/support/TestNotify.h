// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace zentik::test {

// The socket a service manager listens on for NOTIFY_SOCKET messages: a datagram socket bound to `name`, a path or
// '@' and a name in the abstract namespace. Closed when the object goes.
class TNotifyListener {
public:
    TNotifyListener(const std::string& name, int timeoutSeconds);
    ~TNotifyListener();
    TNotifyListener(const TNotifyListener&) = delete;
    TNotifyListener& operator=(const TNotifyListener&) = delete;

    bool Bound() const { return FBound; }
    // The next message; empty when none comes within the time-out.
    std::string Receive() const;
    // The next message that holds `state`; false when none does within the time-out of each wait.
    bool WaitFor(const std::string& state) const;

private:
    int FFd = -1;
    bool FBound = false;
};

} // namespace zentik::test
