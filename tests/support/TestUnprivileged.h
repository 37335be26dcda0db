// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>

namespace zentik::test {

// The user and group a test run by root becomes where it needs files it cannot read ("nobody", "nogroup").
inline constexpr uid_t kUnprivilegedId = 65534;

// Makes this process (a forked child) that user for good; false when it cannot.
inline bool DropToUnprivileged() {
    return ::setgroups(0, nullptr) == 0 && ::setgid(kUnprivilegedId) == 0 && ::setuid(kUnprivilegedId) == 0 &&
           ::geteuid() != 0;
}

// Runs `body` as a user whom the test's unreadable files (mode 000) really stop. A normal user runs it in this
// process. Root reads everything, so `folder` and all in it are given to the unprivileged user and `body` runs in a
// forked child that has become that user; the child's failures (printed by the child) fail this test. The test
// checks what the child left behind after this returns, as root.
inline void RunUnprivileged(const std::filesystem::path& folder, const std::function<void()>& body) {
    if (::geteuid() != 0) {
        body();
        return;
    }
    ASSERT_EQ(::lchown(folder.c_str(), kUnprivilegedId, kUnprivilegedId), 0);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        ASSERT_EQ(::lchown(entry.path().c_str(), kUnprivilegedId, kUnprivilegedId), 0) << entry.path();
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!DropToUnprivileged()) {
            std::fprintf(stderr, "cannot become user %u\n", static_cast<unsigned>(kUnprivilegedId));
            std::fflush(nullptr);
            ::_exit(2);
        }
        if (::access(folder.c_str(), R_OK | W_OK | X_OK) != 0) {
            // A temporary folder inside one that only root may enter (TMPDIR).
            std::fprintf(stderr, "user %u cannot reach %s\n", static_cast<unsigned>(kUnprivilegedId), folder.c_str());
            std::fflush(nullptr);
            ::_exit(2);
        }
        try {
            body();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "unexpected exception: " << e.what();
        }
        std::fflush(nullptr);
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the part run as user " << kUnprivilegedId << " failed (its messages are above)";
}

} // namespace zentik::test
