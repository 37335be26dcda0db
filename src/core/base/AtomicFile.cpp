// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/base/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

namespace zentik {

// Replaces files whole and reads them back through raw POSIX calls, with the descriptors it opens
// held by TFileDescriptor so that early returns close them too. A write clears old leftovers
// beside the target, creates the folder, fills a temporary file there, syncs and closes it,
// renames it over the target and last syncs the folder. The order matters: if the rename came
// before the sync, a crash could leave the target's name on incomplete data. A failure up to and
// including the rename removes the temporary file and leaves the target untouched.
TFileDescriptor::~TFileDescriptor() {
    if (FFd >= 0)
        ::close(FFd);
}

// The descriptor is forgotten before the close, so that the destructor does not close the same
// number again, which may by then belong to another file. An object holding a negative descriptor
// reports success.
bool TFileDescriptor::Close() {
    const int fd = FFd;
    FFd = -1;
    return fd < 0 || ::close(fd) == 0;
}

bool MakePrivateFolders(const std::string& folder) {
    const std::filesystem::path path(folder);
    std::error_code ec;
    if (path.empty() || std::filesystem::is_directory(path, ec))
        return true;
    // Parents come first, since mkdir makes one level only; has_relative_path ends the recursion
    // at "/", whose parent is itself.
    if (path.has_relative_path() && path.has_parent_path() && !MakePrivateFolders(path.parent_path().string()))
        return false;
    // EEXIST may mean that another process was quicker or that a plain file has the name; the last
    // check tells them apart.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    return std::filesystem::is_directory(path, ec);
}

bool WriteAll(int fd, std::string_view data) {
    std::size_t written = 0;
    while (written < data.size()) {
        ssize_t n = ::write(fd, data.data() + written, data.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += static_cast<std::size_t>(n);
    }
    return true;
}

void SyncFolder(const std::string& folder) {
    TFileDescriptor dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() >= 0)
        ::fsync(dir.Get());
}

void RemoveStaleTemporaries(const std::string& path, std::chrono::seconds age) {
    const std::filesystem::path target(path);
    const std::string prefix = target.filename().string() + ".";
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    const auto now = std::filesystem::file_time_type::clock::now();
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // mkostemp swaps XXXXXX for six characters: beside "keys.ini" a name such as
        // "keys.ini.a1B2c3" matches and "keys.ini.bak" does not.
        if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0)
            continue;
        std::error_code statError;
        if (!it->is_regular_file(statError) || statError)
            continue;
        const auto written = std::filesystem::last_write_time(it->path(), statError);
        if (!statError && now - written > age)
            std::filesystem::remove(it->path(), statError);
    }
}

bool WriteFileAtomically(const std::string& path, std::string_view bytes, std::string* error, unsigned mode) {
    // A write that a kill interrupted left its temporary file; one that old belongs to nobody any more.
    RemoveStaleTemporaries(path, std::chrono::minutes(1));
    const std::string folder = std::filesystem::path(path).parent_path().string();
    auto fail = [&](const std::string& temporary) {
        // errno is read before unlink can change it.
        if (error)
            *error = std::strerror(errno);
        if (!temporary.empty())
            ::unlink(temporary.c_str());
        return false;
    };
    if (!MakePrivateFolders(folder))
        return fail({});
    std::string temporary = path + ".XXXXXX";
    TFileDescriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
    if (file.Get() < 0)
        return fail({});
    const bool written = ::fchmod(file.Get(), mode) == 0 && WriteAll(file.Get(), bytes) && ::fsync(file.Get()) == 0;
    if (!file.Close() || !written || ::rename(temporary.c_str(), path.c_str()) != 0)
        return fail(temporary);
    SyncFolder(folder);
    return true;
}

bool ReadWholeFile(const std::string& path, std::string& bytes, bool* missing) {
    TFileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (missing)
        *missing = file.Get() < 0 && errno == ENOENT;
    return file.Get() >= 0 && ReadAll(file.Get(), bytes);
}

bool ReadAll(int fd, std::string& bytes) {
    bytes.clear();
    struct stat st {};
    // The size only saves reallocations; the loop reads until end of file whatever fstat said.
    if (::fstat(fd, &st) == 0 && st.st_size > 0)
        bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n == 0;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

} // namespace zentik
