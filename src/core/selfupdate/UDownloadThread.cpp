// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/selfupdate/UDownloadThread.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "core/base/AtomicFile.h"
#include "core/cabinet/THttpClient.h"

namespace zentik {

// Fetches a list of addresses in order into temporary files on a worker thread and tells the
// window about it through calls queued with Post. The constructor starts Run; progress, errors and
// the finish go through Synchronize, which blocks the worker until the window's thread has run the
// call or the destructor has set WindowGone. Queued calls may outlive the object, so the flags and
// the lock they need live in the shared TShared, and they check WindowGone before touching
// anything else. File names come from a rotate-and-xor hash, and TempFileNames settles collisions.
std::uint32_t URLHash(std::string_view text) {
    std::uint32_t h = 0;
    for (const char c : text) {
        // "ab" gives 0x61 after the first byte; rotated that is 0x184, and xor 0x62 makes 0x1E6,
        // so the file is File000001E6.tmp.
        h = (h << 2) | (h >> 30);
        h ^= static_cast<unsigned char>(c);
    }
    return h;
}

std::string TempFileName(const std::string& folder, const std::string& address) {
    char name[24];
    std::snprintf(name, sizeof name, "File%08X.tmp", static_cast<unsigned>(URLHash(address)));
    return folder + "/" + name;
}

std::vector<std::string> TempFileNames(const std::string& folder, const std::vector<std::string>& addresses) {
    std::vector<std::string> files;
    std::map<std::string, std::string> owner; // file name -> the address it belongs to
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        std::string file = TempFileName(folder, addresses[i]);
        const auto it = owner.find(file);
        // The same address listed twice is no collision: both entries get one name, and the later
        // download replaces the earlier file.
        if (it != owner.end() && it->second != addresses[i]) {
            file.insert(file.size() - 4, "-" + std::to_string(i)); // File000007FB-1.tmp
        }
        // emplace leaves an existing owner in place, so a third address with the same hash is
        // still compared with the first and gets its own suffix.
        owner.emplace(file, addresses[i]);
        files.push_back(file);
    }
    return files;
}

namespace {

// A download's temporary file, new (mode 0600), or -1 with errno set. Its name is guessable: whatever holds it (an
// earlier run's file, or a link planted to make the download write elsewhere) is removed, never written through, and
// the file is created by this open or not at all.
int CreateTempFile(const std::string& file) {
    // A missing file is the normal case, so ENOENT is no failure; any other error leaves errno for
    // the caller's message.
    if (::unlink(file.c_str()) != 0 && errno != ENOENT)
        return -1;
    return ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

} // namespace

TDownloadThread::TDownloadThread(std::vector<std::string> addresses, std::vector<std::string> files, TEvents events,
                                 TDownloadLimits limits)
    : FAddresses(std::move(addresses)), FFiles(std::move(files)), FEvents(std::move(events)), FLimits(limits),
      FShared(std::make_shared<TShared>()) {
    FProgress.FileCount = static_cast<std::int64_t>(FAddresses.size());
    // Started last, when every member Run reads has been set.
    FThread = std::thread([this] { Run(); });
}

TDownloadThread::~TDownloadThread() {
    {
        // Set under the lock so that a worker between testing its condition and going to sleep
        // cannot miss the wake-up. Destroy the object on the thread that runs the posted calls;
        // elsewhere, a call past its WindowGone check could still be using it.
        std::lock_guard lock(FShared->Lock);
        FShared->WindowGone = true;
    }
    FShared->Done.notify_all();
    Stop();
    if (FThread.joinable())
        FThread.join();
}

void TDownloadThread::Stop() {
    // Only raises a flag, so it never blocks; Run looks at it before each file and the HTTP client
    // through Cancelled.
    FShared->Stopped = true;
}

void TDownloadThread::Synchronize(std::function<void()> call) {
    // Without Post the call is dropped, not run on the worker; ErrorMessage still holds a
    // failure's text.
    if (!FEvents.Post || FShared->WindowGone)
        return;
    auto shared = FShared;
    // On the heap because the queued call may run after this function has returned, when the
    // window went first.
    auto done = std::make_shared<bool>(false);
    FEvents.Post([shared, done, call = std::move(call)] {
        if (!shared->WindowGone)
            call();
        {
            std::lock_guard lock(shared->Lock);
            *done = true;
        }
        shared->Done.notify_all();
    });
    std::unique_lock lock(FShared->Lock);
    // The condition is tested before sleeping, so a call that has already run costs no wait.
    FShared->Done.wait(lock, [&] { return *done || FShared->WindowGone.load(); });
}

void TDownloadThread::Progress() {
    const TDownloadProgress progress = FProgress;
    Synchronize([this, progress] {
        // Tested again on the window's thread, since Stop may have come while the call was queued.
        if (!FShared->Stopped && FEvents.UpdateProgress)
            FEvents.UpdateProgress(progress);
    });
}

void TDownloadThread::Fail(const std::string& message) {
    // Stored before the window is told, so DoError can already read ErrorMessage. Unlike Progress,
    // this does not look at Stopped: a transfer cut off by Stop is reported too.
    FErrorMessage = message;
    const std::string address = FProgress.Address;
    Synchronize([this, address, message] {
        if (FEvents.DoError)
            FEvents.DoError(address, message);
    });
}

void TDownloadThread::Run() {
    bool failed = false;
    // The first failure ends the whole list; files fetched before it stay on disk.
    for (std::size_t i = 0; i < FAddresses.size(); ++i) {
        if (FShared->Stopped)
            break;
        FProgress.FileIndex = static_cast<std::int64_t>(i);
        FProgress.Address = FAddresses[i];
        const int fd = CreateTempFile(FFiles[i]);
        if (fd < 0) {
            Fail("cannot create " + FFiles[i] + ": " + std::strerror(errno));
            failed = true;
            break;
        }
        TFileDescriptor file(fd);
        bool begun = false;
        THttpOptions options;
        // A connection or a transfer that brings nothing for this long has stalled.
        options.ConnectTimeoutMs = FLimits.StallTimeoutMs;
        options.ReadTimeoutMs = FLimits.StallTimeoutMs;
        options.MaxBodyBytes = FLimits.MaxBytes;
        options.DeadlineMs = 0; // a large file on a slow line may take long; the stall rule ends a dead one
        options.FollowRedirects = true;
        options.RedirectsToHttpsOnly = true;
        options.Cancelled = [shared = FShared] { return shared->Stopped.load(); };
        options.OnBody = [&file](const char* data, std::size_t size) {
            return WriteAll(file.Get(), std::string_view(data, size));
        };
        options.OnProgress = [&](std::int64_t received, std::int64_t total) {
            // The first report sends a zero count with the new maximum, then the real count: 400
            // of 1000 bytes shows as 0/1000, then 400/1000. An unknown total becomes 0.
            if (!begun) {
                begun = true;
                FProgress.WorkCount = 0;
                FProgress.WorkCountMax = total > 0 ? total : 0;
                Progress();
            }
            FProgress.WorkCount = received;
            Progress();
        };
        const THttpResponse answer = THttpClient(options).Get(FAddresses[i]);
        FProgress.WorkCount = 0;
        if (begun)
            Progress();
        // Ok alone is not enough: a 404 is a complete answer, refused here with its status line as
        // the message.
        const bool ok = answer.Ok && answer.Status >= 200 && answer.Status <= 299;
        if (!ok) {
            Fail(answer.Ok ? answer.StatusLine : answer.Error);
            (void)file.Close();
            failed = true;
            break;
        }
        // Some write errors show up only at close, so a file counts as fetched only once this
        // succeeds.
        if (!file.Close()) {
            Fail("The temporary file could not be written");
            failed = true;
            break;
        }
    }
    // An empty list also gets here and finishes at once.
    if (!failed && !FShared->Stopped)
        Synchronize([this] {
            if (FEvents.DoFinish)
                FEvents.DoFinish();
        });
    if (FEvents.Post && !FShared->WindowGone) {
        // The end notice carries copies instead of this, because nobody waits for it and the
        // object may be gone when it runs.
        auto shared = FShared;
        auto notify = FEvents.OnTerminate;
        FEvents.Post([shared, notify] {
            if (!shared->WindowGone && notify)
                notify();
        });
    }
}

} // namespace zentik
