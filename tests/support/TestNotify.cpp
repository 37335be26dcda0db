// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestNotify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>

namespace zentik::test {

// Receives short text messages on a Unix datagram socket bound to the given name. If the socket
// cannot be made or bound, Receive returns an empty string at once and WaitFor returns false.
TNotifyListener::TNotifyListener(const std::string& name, int timeoutSeconds) {
    FFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (FFd < 0 || name.empty() || name.size() > sizeof address.sun_path)
        return;
    name.copy(address.sun_path, name.size());
    // A leading @ selects Linux's abstract namespace, marked by a zero first byte; the length
    // passed to bind then counts exactly the name's bytes.
    if (name[0] == '@')
        address.sun_path[0] = '\0';
    FBound = ::bind(FFd, reinterpret_cast<const sockaddr*>(&address),
                    static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size())) == 0;
    timeval wait{timeoutSeconds, 0};
    ::setsockopt(FFd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
}

TNotifyListener::~TNotifyListener() {
    if (FFd >= 0)
        ::close(FFd);
}

std::string TNotifyListener::Receive() const {
    char buffer[256];
    const ssize_t n = FBound ? ::recv(FFd, buffer, sizeof buffer, 0) : -1;
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

bool TNotifyListener::WaitFor(const std::string& state) const {
    // The timeout applies to each message, so unrelated ones prolong the wait.
    for (std::string message = Receive(); !message.empty(); message = Receive())
        if (message.find(state) != std::string::npos)
            return true;
    return false;
}

} // namespace zentik::test
