// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/StatusCache.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "core/base/AtomicFile.h"
#include "core/base/UserFolders.h"

namespace zentik::cli {
namespace {

constexpr std::string_view kHeader = "zentik-status 1";

std::string Escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

bool Unescape(std::string_view text, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size())
            return false;
        if (text[i] == '\\')
            out += '\\';
        else if (text[i] == 'n')
            out += '\n';
        else if (text[i] == 'r')
            out += '\r';
        else
            return false;
    }
    return true;
}

template <typename T> bool ReadNumber(std::string_view text, T& value) {
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

bool ReadFlag(std::string_view text, bool& value) {
    if (text != "0" && text != "1")
        return false;
    value = text == "1";
    return true;
}

// FNV-1a: a file name per subscriber, not a secret's protection (the owner holds no secret).
std::string OwnerKey(std::string_view owner) {
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : owner) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    char buffer[17];
    std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(hash));
    return buffer;
}

// A folder of the user's alone: a directory (not a link) owned by the user that no one else may enter. `make`
// creates it and takes away what others may do.
bool PrivateFolder(const std::string& path, bool make) {
    if (make && !MakePrivateFolders(path))
        return false;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    return (st.st_mode & 077) == 0 || (make && ::chmod(path.c_str(), 0700) == 0);
}

} // namespace

std::string SerializeStatus(const TStatusRecord& r) {
    std::string out(kHeader);
    out += "\n";
    auto line = [&out](std::string_view key, const std::string& value) {
        out.append(key).append(" ").append(value).append("\n");
    };
    line("attempt", std::to_string(r.AttemptMs));
    line("pending", r.Pending ? "1" : "0");
    line("result", std::to_string(r.Result));
    line("error", Escape(r.Error));
    line("readTimeoutMs", std::to_string(r.ReadTimeoutMs));
    line("fetched", std::to_string(r.FetchedMs));
    line("userId", std::to_string(r.Report.UserId));
    line("login", Escape(r.Report.Login));
    line("fullName", Escape(r.Report.FullName));
    line("basicAccount", std::to_string(r.Report.BasicAccount));
    line("balance", std::to_string(r.Report.Balance.Value));
    line("credit", std::to_string(r.Report.Credit.Value));
    line("blocked", r.Report.Blocked ? "1" : "0");
    line("internetOn", r.Report.InternetOn ? "1" : "0");
    for (const TUserAccount& a : r.Accounts)
        line("account",
             std::to_string(a.Account) + " " + std::to_string(a.Balance.Value) + " " + std::to_string(a.Credit.Value));
    out += "end\n";
    return out;
}

bool ParseStatus(std::string_view text, TStatusRecord& r) {
    r = TStatusRecord{};
    std::size_t at = 0;
    bool first = true;
    while (at < text.size()) {
        const std::size_t eol = text.find('\n', at);
        if (eol == std::string_view::npos)
            return false; // a record always ends with a line end: this one was cut
        const std::string_view line = text.substr(at, eol - at);
        at = eol + 1;
        if (first) {
            if (line != kHeader)
                return false;
            first = false;
            continue;
        }
        if (line == "end")
            return at == text.size();
        const std::size_t space = line.find(' ');
        if (space == std::string_view::npos)
            return false;
        const std::string_view key = line.substr(0, space);
        const std::string_view value = line.substr(space + 1);
        bool ok = true;
        if (key == "attempt") {
            ok = ReadNumber(value, r.AttemptMs);
        } else if (key == "pending") {
            ok = ReadFlag(value, r.Pending);
        } else if (key == "result") {
            ok = ReadNumber(value, r.Result);
        } else if (key == "error") {
            ok = Unescape(value, r.Error);
        } else if (key == "readTimeoutMs") {
            ok = ReadNumber(value, r.ReadTimeoutMs);
        } else if (key == "fetched") {
            ok = ReadNumber(value, r.FetchedMs);
        } else if (key == "userId") {
            ok = ReadNumber(value, r.Report.UserId);
        } else if (key == "login") {
            ok = Unescape(value, r.Report.Login);
        } else if (key == "fullName") {
            ok = Unescape(value, r.Report.FullName);
        } else if (key == "basicAccount") {
            ok = ReadNumber(value, r.Report.BasicAccount);
        } else if (key == "balance") {
            ok = ReadNumber(value, r.Report.Balance.Value);
        } else if (key == "credit") {
            ok = ReadNumber(value, r.Report.Credit.Value);
        } else if (key == "blocked") {
            ok = ReadFlag(value, r.Report.Blocked);
        } else if (key == "internetOn") {
            ok = ReadFlag(value, r.Report.InternetOn);
        } else if (key == "account") {
            TUserAccount a;
            const std::size_t s1 = value.find(' ');
            const std::size_t s2 = s1 == std::string_view::npos ? s1 : value.find(' ', s1 + 1);
            ok = s2 != std::string_view::npos && ReadNumber(value.substr(0, s1), a.Account) &&
                 ReadNumber(value.substr(s1 + 1, s2 - s1 - 1), a.Balance.Value) &&
                 ReadNumber(value.substr(s2 + 1), a.Credit.Value);
            r.Accounts.push_back(a);
        }
        // A key this version does not know is passed over: a newer program may have written it.
        if (!ok)
            return false;
    }
    return false;
}

std::string StatusCacheFolder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime && runtime[0] == '/' && PrivateFolder(runtime, false)) {
        const std::string own = std::string(runtime) + "/zentik";
        if (PrivateFolder(own, true))
            return own;
    }
    std::string cache;
    if (const char* value = std::getenv("XDG_CACHE_HOME"); value && value[0] == '/')
        cache = value;
    else if (const std::string home = HomeFolder(); !home.empty())
        cache = home + "/.cache";
    if (cache.empty())
        return {};
    const std::string own = cache + "/zentik";
    return PrivateFolder(own, true) ? own : std::string();
}

TStatusCache::TStatusCache(const std::string& folder, const std::string& owner) {
    const std::string base = folder + "/status-" + OwnerKey(owner);
    FPath = base + ".cache";
    FLockPath = base + ".lock";
}

TStatusCache::~TStatusCache() {
    CloseLock();
}

bool TStatusCache::Read(TStatusRecord& record) const {
    std::string bytes;
    return ReadWholeFile(FPath, bytes) && ParseStatus(bytes, record);
}

bool TStatusCache::Write(const TStatusRecord& record) const {
    return WriteFileAtomically(FPath, SerializeStatus(record), nullptr, 0600);
}

bool TStatusCache::OpenLock() {
    if (FLock < 0)
        FLock = ::open(FLockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    return FLock >= 0;
}

bool TStatusCache::TryLock() {
    if (!OpenLock())
        return true; // no lock to be had: this poll asks unguarded rather than never
    int locked;
    do
        locked = ::flock(FLock, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    FLocked = locked == 0;
    return FLocked;
}

bool TStatusCache::WaitForOthers(std::int64_t deadlineMs) {
    if (!OpenLock())
        return false;
    for (;;) {
        if (::flock(FLock, LOCK_SH | LOCK_NB) == 0) {
            ::flock(FLock, LOCK_UN);
            return true;
        }
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        if (SteadyClockMs() >= deadlineMs)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void TStatusCache::CloseLock() {
    if (FLock >= 0)
        ::close(FLock);
    FLock = -1;
    FLocked = false;
}

} // namespace zentik::cli
