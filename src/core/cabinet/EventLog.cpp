// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/cabinet/EventLog.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>

#include "core/base/TDateTime.h"

namespace zentik {

namespace {

// The log's name is easy to guess, so what is found under it is never trusted: a link is not followed, and an existing
// file takes lines only when it is this user's own regular file with no other name (a hard link planted to another
// file). A missing one is created, and only by this open: never a file someone put there a moment before.
int OpenLogForAppending(const std::string& fileName) {
    constexpr int kAppend = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Every line but a run's first finds the file: one open and one fstat. O_NONBLOCK: a FIFO never holds it up.
        int fd = ::open(fileName.c_str(), kAppend | O_NONBLOCK);
        if (fd >= 0) {
            struct stat st {};
            if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1)
                return fd;
            ::close(fd);
            return -1;
        }
        if (errno != ENOENT)
            return -1;
        fd = ::open(fileName.c_str(), kAppend | O_CREAT | O_EXCL, 0600);
        if (fd >= 0 || errno != EEXIST)
            return fd;
        // Another program of this user created it in between: append to it as to any existing log.
    }
    return -1;
}

} // namespace

void WriteLogLine(const std::string& fileName, int debugLevel, std::string_view msg, const TFormatSettings& fs) {
    if (debugLevel == 0)
        return;
    std::string line = FormatDateTime("dd.mm.yyyy hh:nn:ss.zzz", Now(), fs);
    line += ' ';
    line += msg;
    line += "\r\n";
    const int fd = OpenLogForAppending(fileName);
    if (fd < 0)
        return;
    std::size_t written = 0;
    while (written < line.size()) {
        ssize_t n = ::write(fd, line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

namespace {

constexpr std::string_view kMask = "*****";
constexpr std::array<std::string_view, 5> kSecretKeys = {"password", "secret", "old_password", "new_password",
                                                         "new_password_ret"};

// Replaces [from, end of value) with the mask; a value ends at the next "&" or at the end of the address.
void MaskValueAt(std::string& text, std::size_t from) {
    std::size_t end = text.find('&', from);
    if (end == std::string::npos)
        end = text.size();
    text.replace(from, end - from, kMask);
}

} // namespace

std::string MaskAddress(std::string_view address) {
    std::string out(address);
    std::size_t session = out.find("user5?");
    if (session != std::string::npos) {
        std::size_t eq = out.find('=', session);
        std::size_t amp = out.find('&', session);
        if (eq != std::string::npos && (amp == std::string::npos || eq < amp))
            MaskValueAt(out, eq + 1);
    }
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i] != '?' && out[i] != '&')
            continue;
        for (std::string_view key : kSecretKeys) {
            std::string_view rest = std::string_view(out).substr(i + 1);
            if (rest.size() > key.size() && rest.substr(0, key.size()) == key && rest[key.size()] == '=') {
                MaskValueAt(out, i + 1 + key.size() + 1);
                break;
            }
        }
    }
    return out;
}

std::string EscapeForLog(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            out += "\\\\";
        } else if (byte < 0x20 || byte == 0x7F) {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        } else {
            out += c;
        }
    }
    return out;
}

std::string LoggedPage(std::string_view page) {
    if (page.size() <= kLoggedPageBytes)
        return std::string(page);
    return std::string(page.substr(0, kLoggedPageBytes)) + "\r\n[... the page is " + std::to_string(page.size()) +
           " bytes long; its first " + std::to_string(kLoggedPageBytes) + " are logged]";
}

namespace {

// "zentik" + "yyyymmdd_hhnn" + ".log", exactly.
bool IsOwnLogName(std::string_view name) {
    constexpr std::string_view kPrefix = "zentik", kSuffix = ".log";
    if (name.size() != kPrefix.size() + 13 + kSuffix.size() || name.substr(0, kPrefix.size()) != kPrefix ||
        name.substr(name.size() - kSuffix.size()) != kSuffix)
        return false;
    const std::string_view stamp = name.substr(kPrefix.size(), 13);
    for (std::size_t i = 0; i < stamp.size(); ++i) {
        const bool digit = stamp[i] >= '0' && stamp[i] <= '9';
        if (i == 8 ? stamp[i] != '_' : !digit)
            return false;
    }
    return true;
}

} // namespace

std::vector<std::string> RemoveOldLogs(const std::string& folder, int maxAgeDays) {
    return RemoveOldLogs(folder, maxAgeDays, std::time(nullptr));
}

std::vector<std::string> RemoveOldLogs(const std::string& folder, int maxAgeDays, std::time_t now) {
    std::vector<std::string> removed;
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return removed;
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return removed;
    }
    struct TLog {
        std::string Name;
        timespec Written;
    };
    std::vector<TLog> logs;
    const uid_t me = ::geteuid();
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (!IsOwnLogName(name))
            continue;
        struct stat st {};
        if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) && st.st_uid == me)
            logs.push_back({std::string(name), st.st_mtim});
    }
    // Newest first; names carry the time they were started, so the later name is the newer among equal times.
    std::sort(logs.begin(), logs.end(), [](const TLog& a, const TLog& b) {
        if (a.Written.tv_sec != b.Written.tv_sec)
            return a.Written.tv_sec > b.Written.tv_sec;
        if (a.Written.tv_nsec != b.Written.tv_nsec)
            return a.Written.tv_nsec > b.Written.tv_nsec;
        return a.Name > b.Name;
    });
    const std::time_t oldest = now - static_cast<std::time_t>(maxAgeDays) * 86400;
    for (std::size_t i = kLogKeepNewest; i < logs.size(); ++i)
        if (logs[i].Written.tv_sec < oldest && ::unlinkat(dirFd, logs[i].Name.c_str(), 0) == 0)
            removed.push_back(logs[i].Name);
    ::closedir(dir);
    return removed;
}

} // namespace zentik
