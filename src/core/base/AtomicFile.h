// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace zentik {

// Writes `bytes` to `path` so that the file holds either its old or its whole new content, never a part: a
// temporary file beside it (with `mode`), flushed to disk, then renamed over it. Missing folders are created (0700).
// On failure returns false with the reason in `error` and leaves the old file as it was.
[[nodiscard]] bool WriteFileAtomically(const std::string& path, std::string_view bytes, std::string* error = nullptr,
                                       unsigned mode = 0600);

// Removes the temporary files of interrupted writes of `path` (its name, a dot and six characters) that were last
// written more than `age` ago: a write in progress, of this program or another, is never that old.
void RemoveStaleTemporaries(const std::string& path, std::chrono::seconds age);

// An open file descriptor, closed when the object goes.
class TFileDescriptor {
public:
    explicit TFileDescriptor(int fd) : FFd(fd) {}
    ~TFileDescriptor();
    TFileDescriptor(const TFileDescriptor&) = delete;
    TFileDescriptor& operator=(const TFileDescriptor&) = delete;
    int Get() const { return FFd; }
    // Closes now and tells whether the close succeeded: a failed close may mean lost data.
    [[nodiscard]] bool Close();

private:
    int FFd;
};

// Creates the missing folders of `folder` with 0700 (settings and keys must not be listable by other users).
[[nodiscard]] bool MakePrivateFolders(const std::string& folder);
// Writes all of `data`, retrying interrupted and partial writes.
[[nodiscard]] bool WriteAll(int fd, std::string_view data);
// Flushes a folder's entries (a rename in it) to disk.
void SyncFolder(const std::string& folder);

// The whole file; false when it cannot be opened (`missing` tells whether it does not exist).
[[nodiscard]] bool ReadWholeFile(const std::string& path, std::string& bytes, bool* missing = nullptr);
// Everything left to read from `fd`; false (errno set) when a read fails.
[[nodiscard]] bool ReadAll(int fd, std::string& bytes);

} // namespace zentik
