// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zentik {

// The updater's name for a text: a 32-bit value rotated left by 2 bits and combined with each byte by exclusive or.
std::uint32_t URLHash(std::string_view text);
// The temporary file of a downloaded address in `folder`: "File" + the hash in 8 upper-case hex digits + ".tmp".
std::string TempFileName(const std::string& folder, const std::string& address);
// The temporary files of a download list, in its order. Two different addresses with one hash get files of their
// own (the later one's name carries its place in the list), so one's content never goes where the other's belongs.
std::vector<std::string> TempFileNames(const std::string& folder, const std::vector<std::string>& addresses);

// The most bytes a downloaded file may hold.
constexpr std::int64_t kMaxDownloadBytes = std::int64_t{256} * 1024 * 1024;

// What bounds a download: a larger file, or a transfer that brings no byte for the time given, fails its address.
struct TDownloadLimits {
    std::int64_t MaxBytes = kMaxDownloadBytes;
    int StallTimeoutMs = 60000;
};

// Where a download stands, for the window.
struct TDownloadProgress {
    std::int64_t FileIndex = 0;    // the address being fetched, from 0
    std::int64_t FileCount = 0;    // addresses in the list
    std::int64_t WorkCount = 0;    // bytes of this transfer so far
    std::int64_t WorkCountMax = 0; // bytes the server announced (0: none announced)
    std::string Address;
};

// Fetches every address of a list, one after the other, into its temporary file, on a thread of its own. Addresses
// are http or https; a redirect is followed only to an https address, so an https download stays https. Each effect
// on the window is handed to the window's thread, the worker waiting until it has run; the end notification comes
// after every run, however it ended.
class TDownloadThread {
public:
    struct TEvents {
        // Queues a call to run on the window's thread (the worker waits for it, unless the window goes first).
        std::function<void(std::function<void()>)> Post;
        std::function<void(const TDownloadProgress&)> UpdateProgress; // not called once asked to stop
        std::function<void(const std::string& address, const std::string& message)> DoError;
        std::function<void()> DoFinish;
        std::function<void()> OnTerminate; // queued, not waited for
    };

    // Starts at once. `files` holds the temporary file of each address.
    TDownloadThread(std::vector<std::string> addresses, std::vector<std::string> files, TEvents events,
                    TDownloadLimits limits = {});
    // Stops, lets the worker end without waiting for the window, and joins it.
    ~TDownloadThread();
    TDownloadThread(const TDownloadThread&) = delete;
    TDownloadThread& operator=(const TDownloadThread&) = delete;

    // From the window's thread: no further file is started and a transfer in progress fails at once.
    void Stop();
    bool Stopped() const { return FShared->Stopped; }
    const std::string& ErrorMessage() const { return FErrorMessage; }

private:
    struct TShared {
        std::atomic<bool> Stopped{false};
        std::atomic<bool> WindowGone{false};
        std::mutex Lock;
        std::condition_variable Done;
    };
    void Run();
    // Runs `call` on the window's thread and waits for it, or for the window to go.
    void Synchronize(std::function<void()> call);
    void Progress();
    // Reports the address being fetched as failed, with `message` as its error.
    void Fail(const std::string& message);

    std::vector<std::string> FAddresses;
    std::vector<std::string> FFiles;
    TEvents FEvents;
    TDownloadLimits FLimits;
    std::shared_ptr<TShared> FShared;
    TDownloadProgress FProgress;
    std::string FErrorMessage;
    std::thread FThread;
};

} // namespace zentik
