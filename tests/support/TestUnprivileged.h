// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "TestSandbox.h"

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

// Gives `path` and everything in it to the unprivileged user.
inline void GiveToUnprivileged(const std::filesystem::path& path) {
    const auto give = [](const std::filesystem::path& p) {
        if (::lchown(p.c_str(), kUnprivilegedId, kUnprivilegedId) != 0)
            throw std::runtime_error("cannot give " + p.string() + " to user " + std::to_string(kUnprivilegedId));
    };
    give(path);
    if (std::filesystem::is_directory(path))
        for (const auto& entry : std::filesystem::recursive_directory_iterator(path))
            give(entry.path());
}

// A folder `name` of the sandbox that the unprivileged user owns and can reach: the sandbox (made private) lets
// others pass through and no more.
inline std::filesystem::path UnprivilegedFolder(const TSandbox& box, const std::string& name) {
    namespace fs = std::filesystem;
    fs::permissions(box.Path(), fs::perms::others_exec, fs::perm_options::add);
    const fs::path folder = box.Path() / name;
    fs::create_directories(folder);
    GiveToUnprivileged(folder);
    return folder;
}

// A copy of the build's `program` for the unprivileged user to run, in a folder of the sandbox that is that user's:
// the build tree may lie where only its owner may go (a clone in root's home, mode 0700). The shared objects beside
// the program go with it, as it may load them from its own folder.
inline std::string CopyForUnprivileged(const TSandbox& box, const std::string& program) {
    namespace fs = std::filesystem;
    const fs::path from(program);
    const fs::path folder = UnprivilegedFolder(box, "programs");
    const auto copy = [&folder](const fs::path& file) {
        fs::copy_file(file, folder / file.filename(), fs::copy_options::overwrite_existing);
        fs::permissions(folder / file.filename(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                      fs::perms::others_read | fs::perms::others_exec);
    };
    copy(from);
    for (const auto& entry : fs::directory_iterator(from.parent_path()))
        if (entry.is_regular_file() && entry.path().filename().string().find(".so") != std::string::npos)
            copy(entry.path());
    GiveToUnprivileged(folder);
    return (folder / from.filename()).string();
}

// The locales of this run when they come from a folder of the build tree (LOCPATH), copied for the unprivileged user
// likewise; empty when the system's are used.
inline std::string LocalesForUnprivileged(const TSandbox& box) {
    const char* from = std::getenv("LOCPATH");
    if (!from || !*from)
        return {};
    const std::filesystem::path folder = UnprivilegedFolder(box, "locale");
    std::filesystem::copy(from, folder,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    GiveToUnprivileged(folder);
    return folder.string();
}

} // namespace zentik::test
