// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/types.h>

#include <string>

namespace zentik {

// Where the program keeps its event logs, its DB folder and a downloaded update: the folder of the running
// executable when it is a portable one for this user (IsPortableFolder), else the user's data folder
// ${XDG_DATA_HOME:-~/.local/share}/zentik (a system install, or a folder someone else could plant files in).
// ZENTIK_PROGRAM_FOLDER, when set to an absolute path, takes precedence (the demo runs in a folder of its own). Every
// part asks this one function.
std::string ProgramDataFolder();

// The folder of the running executable.
std::string ExecutableFolder();

// Whether `folder` is a portable install of `user`'s own: the real folder (links resolved) belongs to `user`, `user`
// may write it on a writable file system, and neither its group nor others may write it. Root's programs under
// /usr or /opt are an installed package, whatever the folder's mode.
bool IsPortableFolder(const std::string& folder, uid_t user);

// Whether this user may write into `folder`: whether an update can replace the programs there, as opposed to a
// system install (an installed package) that the package manager upgrades.
bool FolderIsWritable(const std::string& folder);

// Files that decide what runs or what is trusted (the provider's update roots, the history charts module) count only
// when no other user can have put them there or can change them: the file is a regular file, not a symbolic link,
// it and the folder holding it belong to this user or root, and neither's group nor others may write them.
enum class TFileTrust {
    Trusted,
    Missing,         // nothing by that name (or no such folder)
    Unusable,        // there, but it cannot be examined or opened, or it is a folder or a device
    SymbolicLink,    // a link, wherever it points
    OthersMayChange, // it or its folder belongs to another user, or other users may write it
};

// Examines the file at `path` and the folder holding it; when it is not trusted, `why` says why in plain English
// ("it is a symbolic link", "other users may write its folder /x").
TFileTrust CheckTrustedFile(const std::string& path, std::string* why = nullptr);
inline bool IsTrustedFile(const std::string& path, std::string* why = nullptr) {
    return CheckTrustedFile(path, why) == TFileTrust::Trusted;
}

// Opens the file at `path` for reading when it is trusted, and judges what it opened rather than what the path named a
// moment before, so a file swapped in between is never the one read. The descriptor (close-on-exec), or -1 with
// `trust` and `why` saying why.
[[nodiscard]] int OpenTrustedFile(const std::string& path, TFileTrust& trust, std::string* why = nullptr);

// Points ProgramDataFolder at another folder for the lifetime of the object (tests).
class TScopedProgramFolder {
public:
    explicit TScopedProgramFolder(std::string folder);
    ~TScopedProgramFolder();
    TScopedProgramFolder(const TScopedProgramFolder&) = delete;
    TScopedProgramFolder& operator=(const TScopedProgramFolder&) = delete;

private:
    std::string FPrevious;
};

} // namespace zentik
