// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/platform/ProgramFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <utility>

#include "core/base/AtomicFile.h"
#include "core/base/UserFolders.h"
#include "core/platform/TAutorun.h"

namespace zentik {

namespace {

std::string& Override() {
    static std::string folder;
    return folder;
}

// Whether the absolute, link-free `path` is `folder` or lies inside it.
bool Inside(std::string_view path, std::string_view folder) {
    return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
}

TFileTrust Refuse(TFileTrust trust, std::string reason, std::string* why) {
    if (why)
        *why = std::move(reason);
    return trust;
}

// Why another user could change a file or folder with this status (`what` names it in the reason); empty when no
// one but this user and root can.
std::string OthersMayChange(const struct stat& st, const std::string& what) {
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return what + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return "other users may write " + what + " (mode " + mode + ")";
    }
    return {};
}

TFileTrust JudgeFile(const struct stat& st, std::string* why) {
    if (S_ISLNK(st.st_mode))
        return Refuse(TFileTrust::SymbolicLink, "it is a symbolic link", why);
    if (S_ISDIR(st.st_mode))
        return Refuse(TFileTrust::Unusable, std::strerror(EISDIR), why);
    if (!S_ISREG(st.st_mode))
        return Refuse(TFileTrust::Unusable, "it is not a regular file", why);
    if (std::string reason = OthersMayChange(st, "it"); !reason.empty())
        return Refuse(TFileTrust::OthersMayChange, std::move(reason), why);
    return TFileTrust::Trusted;
}

// Opens the folder holding `path` into `folder` and judges it, then the entry `name` in it, without following a link.
// Links on the way to the folder are followed: the real folder is the one judged, and the one the file is opened in.
TFileTrust ExamineEntry(const std::string& path, int& folder, std::string& name, std::string* why) {
    const std::filesystem::path file(path);
    name = file.filename().string();
    const std::string folderPath = file.has_parent_path() ? file.parent_path().string() : std::string(".");
    if (name.empty() || name == "." || name == "..")
        return Refuse(TFileTrust::Unusable, "it names no file", why);
    folder = ::open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return Refuse(errno == ENOENT ? TFileTrust::Missing : TFileTrust::Unusable, std::strerror(errno), why);
    struct stat st {};
    if (::fstat(folder, &st) != 0)
        return Refuse(TFileTrust::Unusable, std::strerror(errno), why);
    if (std::string reason = OthersMayChange(st, "its folder " + folderPath); !reason.empty())
        return Refuse(TFileTrust::OthersMayChange, std::move(reason), why);
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return Refuse(errno == ENOENT ? TFileTrust::Missing : TFileTrust::Unusable, std::strerror(errno), why);
    return JudgeFile(st, why);
}

} // namespace

std::string ExecutableFolder() {
    const std::filesystem::path self = RunningExecutablePath();
    return self.has_parent_path() ? self.parent_path().string() : std::string(".");
}

std::string ProgramDataFolder() {
    if (!Override().empty())
        return Override();
    // A demo or a test run keeps its files apart from the program's own folder.
    if (const char* folder = std::getenv("ZENTIK_PROGRAM_FOLDER"); folder && folder[0] == '/')
        return folder;
    const std::string folder = ExecutableFolder();
    if (IsPortableFolder(folder, ::geteuid()))
        return folder;
    return DataHome() + "/zentik";
}

bool IsPortableFolder(const std::string& folder, uid_t user) {
    // The folder the files would really land in; a relative path (no executable's path known) is never one.
    if (folder.empty() || folder.front() != '/')
        return false;
    char real[PATH_MAX];
    if (!::realpath(folder.c_str(), real))
        return false;
    if (user == 0 && (Inside(real, "/usr") || Inside(real, "/opt")))
        return false;
    struct stat st {};
    if (::stat(real, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != user)
        return false;
    // Mode bits, not access(): a folder that others may write lets them plant logs, store files or an update here.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || (st.st_mode & S_IWUSR) == 0)
        return false;
    struct statvfs fs {};
    return ::statvfs(real, &fs) == 0 && (fs.f_flag & ST_RDONLY) == 0;
}

bool FolderIsWritable(const std::string& folder) {
    return ::access(folder.c_str(), W_OK) == 0;
}

TFileTrust CheckTrustedFile(const std::string& path, std::string* why) {
    int folderFd = -1;
    std::string name;
    const TFileTrust trust = ExamineEntry(path, folderFd, name, why);
    TFileDescriptor folder(folderFd);
    return trust;
}

int OpenTrustedFile(const std::string& path, TFileTrust& trust, std::string* why) {
    int folderFd = -1;
    std::string name;
    trust = ExamineEntry(path, folderFd, name, why);
    TFileDescriptor folder(folderFd);
    if (trust != TFileTrust::Trusted)
        return -1;
    // No link followed and no wait on a FIFO: whatever may have taken the name since it was examined, it is the opened
    // file that is judged.
    const int fd = ::openat(folder.Get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        trust = Refuse(error == ELOOP    ? TFileTrust::SymbolicLink
                       : error == ENOENT ? TFileTrust::Missing
                                         : TFileTrust::Unusable,
                       error == ELOOP ? "it is a symbolic link" : std::strerror(error), why);
        return -1;
    }
    struct stat st {};
    trust = ::fstat(fd, &st) == 0 ? JudgeFile(st, why) : Refuse(TFileTrust::Unusable, std::strerror(errno), why);
    if (trust == TFileTrust::Trusted && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0)
        return fd;
    if (trust == TFileTrust::Trusted)
        trust = Refuse(TFileTrust::Unusable, std::strerror(errno), why);
    ::close(fd);
    return -1;
}

TScopedProgramFolder::TScopedProgramFolder(std::string folder)
    : FPrevious(std::exchange(Override(), std::move(folder))) {}

TScopedProgramFolder::~TScopedProgramFolder() {
    Override() = std::move(FPrevious);
}

} // namespace zentik
