#pragma once

#include <string>
#include <string_view>

namespace zentik {

// Writes `bytes` to `path` so that the file holds either its old or its whole new content, never a part: a
// temporary file beside it (mode 0600), flushed to disk, then renamed over it. Missing folders are created (0700).
// On failure returns false with the reason in `error` and leaves the old file as it was.
[[nodiscard]] bool WriteFileAtomically(const std::string& path, std::string_view bytes, std::string* error = nullptr);

// The whole file; false when it cannot be opened (`missing` tells whether it does not exist).
[[nodiscard]] bool ReadWholeFile(const std::string& path, std::string& bytes, bool* missing = nullptr);

} // namespace zentik
