/*
 * Writes and reads whole files on raw POSIX descriptors. The writer fills a temporary file,
 * flushes it and renames it into place, and the reader loops until end of file. Both retry a call
 * that a signal interrupted.
 */
#include "base/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace zentik {

bool WriteFileAtomically(const std::string& path, std::string_view bytes, std::string* error) {
    const std::filesystem::path target(path);
    if (target.has_parent_path() && !std::filesystem::exists(target.parent_path())) {
        std::error_code ec;
        std::filesystem::create_directories(target.parent_path(), ec);
        ::chmod(target.parent_path().c_str(), 0700);
    }
    // Same folder as the target, because rename replaces atomically only within one file system.
    // mkstemp fills in the X's in place, so temp then holds the real name.
    std::string temp = path + ".XXXXXX";
    int fd = ::mkstemp(temp.data());
    bool ok = fd >= 0;
    std::size_t written = 0;
    while (ok && written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            written += static_cast<std::size_t>(n);
    }
    // Flushed before the rename: otherwise a crash could leave the new name on data that never
    // reached the disk.
    ok = ok && ::fsync(fd) == 0;
    const int savedErrno = errno;
    if (fd >= 0)
        ::close(fd);
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        if (error)
            *error = std::strerror(savedErrno ? savedErrno : errno);
        if (fd >= 0)
            ::unlink(temp.c_str());
    }
    return ok;
}

bool ReadWholeFile(const std::string& path, std::string& bytes, bool* missing) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (missing)
        *missing = fd < 0 && errno == ENOENT;
    if (fd < 0)
        return false;
    bytes.clear();
    struct stat st {};
    // The size is only a hint for the reservation; a file that grows meanwhile is still read to
    // its end.
    if (::fstat(fd, &st) == 0 && st.st_size > 0)
        bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero is the end of the file; a negative result is a read error, with the part read so
        // far left in bytes.
        if (n <= 0) {
            ::close(fd);
            return n == 0;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

} // namespace zentik
