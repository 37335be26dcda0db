// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "TestNotify.h"
#include "TestSandbox.h"
#include "core/platform/ServiceNotify.h"

namespace zentik {
namespace {

// Checks that a readiness line reaches the socket named in NOTIFY_SOCKET, be it a path or a Linux
// abstract name, and that sending reports false when no usable socket is named. The listener is
// bound and the variable set before the notifier is built, because the notifier takes the name out
// of the environment.
TEST(ServiceNotifyTest, ReadinessGoesToTheSocketNamedAtStartAndNoFurther) {
    test::TSandbox box;
    const std::string abstractName = "@zentik-notify-test-" + std::to_string(::getpid());
    // An abstract name has no file in the sandbox, so the process id keeps runs side by side
    // apart.
    for (const std::string& name : {box.File("notify"), abstractName}) {
        SCOPED_TRACE(name);
        const test::TNotifyListener listener(name, 2);
        ASSERT_TRUE(listener.Bound());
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
