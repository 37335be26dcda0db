// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace zentik {

// Where the program keeps its event logs, its DB folder and a downloaded update: the folder of the running
// executable when this user may write there (a portable install, the build tree), else the user's data folder
// ${XDG_DATA_HOME:-~/.local/share}/zentik (a system install). ZENTIK_PROGRAM_FOLDER, when set to an absolute path,
// takes precedence (the demo runs in a folder of its own). Every part asks this one function.
std::string ProgramDataFolder();

// The folder of the running executable.
std::string ExecutableFolder();

// Whether this user may write into `folder`: a portable install, as opposed to a system one (an installed package).
bool FolderIsWritable(const std::string& folder);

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
