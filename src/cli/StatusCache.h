// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/TickCount.h"
#include "core/cabinet/UnitZentik.h"

// The status line's memory between two polls of a status bar: the last figures of one subscriber, when and how the
// latest look at the cabinet went, and a lock so that one poll at a time asks the cabinet. Figures only: no password
// or session key is ever put in it.
namespace zentik::cli {

struct TStatusRecord {
    std::int64_t AttemptMs = 0;     // when the latest look at the cabinet began (ms since 1970); 0: never
    bool Pending = false;           // that look was still running when this was written
    int Result = 0;                 // how the latest finished look ended: 0 with figures, else its exit status
    std::string Error;              // its message when it failed (UTF-8)
    std::int32_t ReadTimeoutMs = 0; // the cabinet client's read time-out as the latest look reported it; 0: unknown
    std::int64_t FetchedMs = 0;     // when the figures below were read; 0: there are none
    TUserReport Report;
    std::vector<TUserAccount> Accounts;
};

// One record as lines of "key value"; texts keep their Windows-1251 bytes with "\\", "\n" and "\r" escaped.
std::string SerializeStatus(const TStatusRecord& record);
// False (and `record` unspecified) for anything that is not a whole record of this form.
[[nodiscard]] bool ParseStatus(std::string_view text, TStatusRecord& record);

// The folder for the cache: $XDG_RUNTIME_DIR/zentik when $XDG_RUNTIME_DIR is the user's own folder that no one else
// may enter, else ${XDG_CACHE_HOME:-$HOME/.cache}/zentik. Created 0700; empty when neither can be had as a folder
// of the user's alone.
std::string StatusCacheFolder();

// The cache file and lock file of one subscriber (`owner`) in `folder`: named after a hash of the owner, so that the
// name tells nothing of the login.
class TStatusCache {
public:
    TStatusCache(const std::string& folder, const std::string& owner);
    ~TStatusCache();
    TStatusCache(const TStatusCache&) = delete;
    TStatusCache& operator=(const TStatusCache&) = delete;

    const std::string& Path() const { return FPath; }
    // False when there is no record, or none that reads.
    [[nodiscard]] bool Read(TStatusRecord& record) const;
    // Atomically, mode 0600.
    [[nodiscard]] bool Write(const TStatusRecord& record) const;

    // The lock of the one poll that asks the cabinet: taken without waiting; false when another holds it, true also
    // when there is no lock file to be had.
    [[nodiscard]] bool TryLock();
    // Waits for the lock another holds, at most until `deadlineMs` (steady clock ms), and lets it go again at once:
    // it only tells that the other has ended. True when it ended in time.
    bool WaitForOthers(std::int64_t deadlineMs);
    // The descriptor that holds the lock, for a child process that keeps the lock after this one lets go; -1 when
    // not locked.
    int LockDescriptor() const { return FLocked ? FLock : -1; }
    // Lets go of this process's descriptor of the lock (a child that shares it keeps the lock).
    void CloseLock();

private:
    bool OpenLock();

    std::string FPath;
    std::string FLockPath;
    int FLock = -1;
    bool FLocked = false;
};

} // namespace zentik::cli
