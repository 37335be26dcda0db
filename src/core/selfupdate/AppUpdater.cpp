#include "core/selfupdate/AppUpdater.h"

#include <unistd.h>

#include <stdexcept>

#include "core/selfupdate/UpdaterCommandLine.h"

namespace zentik {

const std::vector<std::string> UpdateFiles = {"ZentikSetup"};

bool VersionIsLower(std::string_view own, std::string_view announced) {
    return own < announced; // byte by byte, a proper beginning first
}

std::string UpdateBaseAddress(std::string webRoot) {
    if (const std::size_t at = webRoot.find("https"); at != std::string::npos)
        webRoot.replace(at, 5, "http");
    return webRoot;
}

TApplicationUpdater::TApplicationUpdater(const std::string& programFolder)
    : FUpdaterPath(programFolder + "/updater"), ProcessId(::getpid()) {}

void TApplicationUpdater::CheckForUpdates() {
    if (OnUpdatesCheck)
        OnUpdatesCheck(FSourceFiles, FDestFiles);
    if (FSourceFiles.size() != FDestFiles.size())
        throw std::runtime_error("Need same number of files");
    if (FSourceFiles.empty())
        return;
    bool performUpdates = true;
    if (OnUpdatesAvailable)
        OnUpdatesAvailable(performUpdates);
    if (performUpdates)
        RunUpdater();
}

void TApplicationUpdater::RunUpdater() {
    const std::string commandLine = BuildUpdaterCommandLine(FSourceFiles, FDestFiles, ProcessId);
    FSourceFiles.clear();
    FDestFiles.clear();
    if (StartProgram)
        StartProgram(FUpdaterPath, commandLine);
    if (Terminate)
        Terminate();
}

} // namespace zentik
