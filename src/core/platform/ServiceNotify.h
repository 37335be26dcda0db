// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace zentik {

// The service manager's readiness message (the NOTIFY_SOCKET datagram of a Type=notify service, which a program
// that starts this one may also listen on): the socket named at start, taken out of the environment so that no
// program started from here answers in this one's place.
class TServiceNotify {
public:
    TServiceNotify() {
        if (const char* socket = std::getenv("NOTIFY_SOCKET"))
            FSocket = socket;
        ::unsetenv("NOTIFY_SOCKET");
    }

    // Sends `state` ("READY=1", "STATUS=...") once; false without a socket or when it cannot be sent.
    bool Send(std::string_view state) const {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // An absolute path, or '@' for a name in the abstract namespace.
        if (FSocket.size() < 2 || FSocket.size() > sizeof address.sun_path || (FSocket[0] != '/' && FSocket[0] != '@'))
            return false;
        std::memcpy(address.sun_path, FSocket.data(), FSocket.size());
        if (FSocket[0] == '@')
            address.sun_path[0] = '\0';
        const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + FSocket.size());
        const bool sent =
            ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address),
                     length) == static_cast<ssize_t>(state.size());
        ::close(fd);
        return sent;
    }

private:
    std::string FSocket;
};

} // namespace zentik
