// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/platform/ProgramFolder.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <utility>

#include "core/base/UserFolders.h"
#include "core/platform/TAutorun.h"

namespace zentik {

namespace {

std::string& Override() {
    static std::string folder;
    return folder;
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
    if (FolderIsWritable(folder))
        return folder;
    return DataHome() + "/zentik";
}

bool FolderIsWritable(const std::string& folder) {
    return ::access(folder.c_str(), W_OK) == 0;
}

TScopedProgramFolder::TScopedProgramFolder(std::string folder)
    : FPrevious(std::exchange(Override(), std::move(folder))) {}

TScopedProgramFolder::~TScopedProgramFolder() {
    Override() = std::move(FPrevious);
}

} // namespace zentik
