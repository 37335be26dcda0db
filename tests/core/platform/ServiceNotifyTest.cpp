// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <string>

#include "TestSandbox.h"
#include "core/platform/ServiceNotify.h"

namespace zentik {
namespace {

// A datagram socket bound to `name` (a path, or '@' and a name in the abstract namespace), as a service manager
// listens.
struct TListener {
    int Fd = -1;
    bool Bound = false;
    explicit TListener(const std::string& name) {
        Fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        name.copy(address.sun_path, sizeof address.sun_path - 1);
        if (name[0] == '@')
            address.sun_path[0] = '\0';
        Bound = Fd >= 0 && ::bind(Fd, reinterpret_cast<const sockaddr*>(&address),
                                  static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size())) == 0;
        timeval wait{2, 0};
        ::setsockopt(Fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~TListener() { ::close(Fd); }
    std::string Receive() const {
        char buffer[128];
        const ssize_t n = ::recv(Fd, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    }
};

TEST(ServiceNotifyTest, ReadinessGoesToTheSocketNamedAtStartAndNoFurther) {
    test::TSandbox box;
    const std::string abstractName = "@zentik-notify-test-" + std::to_string(::getpid());
    for (const std::string& name : {box.File("notify"), abstractName}) {
        SCOPED_TRACE(name);
        TListener listener(name);
        ASSERT_TRUE(listener.Bound);
        test::TScopedEnv env("NOTIFY_SOCKET", name);
        const TServiceNotify notify;
        // Taken out of the environment: a program started from here does not answer for this one.
        EXPECT_EQ(std::getenv("NOTIFY_SOCKET"), nullptr);
        EXPECT_TRUE(notify.Send("READY=1"));
        EXPECT_EQ(listener.Receive(), "READY=1");
    }
}

TEST(ServiceNotifyTest, WithoutAUsableSocketNothingIsSent) {
    test::TSandbox box;
    for (const char* name : {"", "relative/notify", "@", "/no/such/folder/notify"}) {
        SCOPED_TRACE(name);
        test::TScopedEnv env("NOTIFY_SOCKET", std::string(name));
        EXPECT_FALSE(TServiceNotify().Send("READY=1"));
    }
    test::TScopedEnv none("NOTIFY_SOCKET", std::nullopt);
    EXPECT_FALSE(TServiceNotify().Send("READY=1"));
}

} // namespace
} // namespace zentik
