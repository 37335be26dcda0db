// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace zentik {

enum class TWaitResult { Ended, StillRunning, NothingToWaitFor };

// Waits up to `timeoutMs` for the process `pid` to end, calling `onIdle` about every 50 ms. A number that names no
// process (or one this user may not watch) is nothing to wait for.
TWaitResult WaitForProcessEnd(std::uint32_t pid, int timeoutMs, const std::function<void()>& onIdle = {});

// Copies `source` over `dest`, creating the folders on the way: the destination holds its old or its whole new
// content, never a part. An existing destination keeps its permissions; a new one gets `mode`. False with the
// reason in `error` when the source cannot be read or the destination not written.
bool CopyFileReplacing(const std::string& source, const std::string& dest, std::string& error, unsigned mode = 0644);

// Writes `bytes` over `dest` as CopyFileReplacing does, so what is installed is exactly what was checked in memory.
bool WriteFileReplacing(const std::string& dest, std::string_view bytes, std::string& error, unsigned mode = 0644);

// Reads the whole file at `path` into `bytes` when it holds at most `maxBytes` bytes. False with the reason in
// `error` when it cannot be read or is larger.
bool ReadFileBounded(const std::string& path, std::int64_t maxBytes, std::string& bytes, std::string& error);

} // namespace zentik
