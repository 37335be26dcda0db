// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/selfupdate/UpdaterInstall.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/base/AtomicFile.h"

namespace zentik {

// Waits for a process to end, puts new files in place of old ones and reads files up to a size
// limit. The wait uses a process descriptor, or repeated kill probes where none can be had, and
// calls onIdle about every 50 ms so the caller can stay responsive. CopyFileReplacing reads the
// whole source, then leaves folder, permissions and the atomic write to WriteFileReplacing. The
// file functions return false on failure and put the reason in `error`.
TWaitResult WaitForProcessEnd(std::uint32_t pid, int timeoutMs, const std::function<void()>& onIdle) {
    // To kill, 0 means the caller's own process group and a negative number another group, which
    // larger values would become in the cast.
    if (pid == 0 || pid > 0x7FFFFFFFu)
        return TWaitResult::NothingToWaitFor;
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    if (fd < 0) {
        if (errno == ESRCH)
            return TWaitResult::NothingToWaitFor;
        // Without process descriptors: look for the process until it is gone.
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            return TWaitResult::NothingToWaitFor;
        while (std::chrono::steady_clock::now() < deadline) {
            // Only ESRCH proves the process gone; EPERM means it exists but belongs to another
            // user.
            if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
                return TWaitResult::Ended;
            if (onIdle)
                onIdle();
            ::usleep(50'000);
        }
        return TWaitResult::StillRunning;
    }
    TFileDescriptor process(fd);
    for (;;) {
        // Worked out anew on each pass, so early wake-ups do not stretch the timeout: 120 ms left
        // is polled as about 50, 50 and 20.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return TWaitResult::StillRunning;
        // A process descriptor becomes readable when its process ends, child or not, and a reused
        // number cannot mislead it.
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 50)));
        if (ready > 0)
            return TWaitResult::Ended;
        // An interrupting signal counts as an idle pass.
        if (ready < 0 && errno != EINTR)
            return TWaitResult::NothingToWaitFor;
        if (onIdle)
            onIdle();
    }
}

bool CopyFileReplacing(const std::string& source, const std::string& dest, std::string& error, unsigned mode) {
    std::string bytes;
    if (!ReadWholeFile(source, bytes)) {
        error = "cannot read " + source;
        return false;
    }
    return WriteFileReplacing(dest, bytes, error, mode);
}

bool WriteFileReplacing(const std::string& dest, std::string_view bytes, std::string& error, unsigned mode) {
    const std::filesystem::path target(dest);
    std::error_code ec;
    // The result in `ec` is not looked at: a folder that could not be made shows up as a failure
    // of the write below.
    if (target.has_parent_path())
        std::filesystem::create_directories(target.parent_path(), ec);
    // The rename replaces whatever holds the name, a link included, and never writes through it; only a file of its
    // own hands on its permissions (a link's own are 0777).
    struct stat existing {};
    // An installed program with mode 0755 stays executable even when the caller passes 0644; the
    // mask drops the file type bits.
    if (::lstat(dest.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
        mode = existing.st_mode & 07777;
    return WriteFileAtomically(dest, bytes, &error, mode);
}

bool ReadFileBounded(const std::string& path, std::int64_t maxBytes, std::string& bytes, std::string& error) {
    // Use `bytes` only after true is returned: a read error midway leaves the part read so far.
    bytes.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    TFileDescriptor file(fd);
    // Read up to one byte past the bound, whatever the file's size said when it was opened.
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = "cannot read " + path + ": " + std::strerror(errno);
            return false;
        }
        if (got == 0)
            return true;
        // Tested before appending, so `bytes` never exceeds the bound. With a bound of 100000, a
        // read of 65536 and then 34464 passes exactly; one byte more is refused.
        if (static_cast<std::int64_t>(bytes.size()) + got > maxBytes) {
            error = path + " is larger than " + std::to_string(maxBytes) + " bytes";
            bytes.clear();
            return false;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

} // namespace zentik
