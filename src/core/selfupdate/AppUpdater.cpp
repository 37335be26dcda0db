// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/selfupdate/AppUpdater.h"

#include <unistd.h>

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "core/selfupdate/UpdaterCommandLine.h"

namespace zentik {

const std::vector<std::string> UpdateFiles = {"ZentikSetup"};

namespace {

// The parts of a version text, or nothing when it is not one: numbers of digits only, separated by single dots.
std::optional<std::vector<std::string_view>> VersionParts(std::string_view text) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t dot = text.find('.', start);
        const std::string_view part = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (part.empty() || part.find_first_not_of("0123456789") != std::string_view::npos)
            return std::nullopt;
        // Leading zeros say nothing: "010" is ten.
        parts.push_back(part.substr(std::min(part.find_first_not_of('0'), part.size())));
        if (dot == std::string_view::npos)
            return parts;
        start = dot + 1;
    }
}

} // namespace

bool VersionIsLower(std::string_view own, std::string_view announced) {
    const auto ownParts = VersionParts(own);
    const auto announcedParts = VersionParts(announced);
    if (!ownParts || !announcedParts)
        return false;
    const std::size_t count = std::max(ownParts->size(), announcedParts->size());
    for (std::size_t i = 0; i < count; ++i) {
        // A missing part is 0, an empty one after its zeros were dropped; numbers of any length compare by their
        // length first, then digit by digit.
        const std::string_view a = i < ownParts->size() ? (*ownParts)[i] : std::string_view();
        const std::string_view b = i < announcedParts->size() ? (*announcedParts)[i] : std::string_view();
        if (a.size() != b.size())
            return a.size() < b.size();
        if (a != b)
            return a < b;
    }
    return false;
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
    const std::string commandLine = BuildUpdaterCommandLine(FSourceFiles, FDestFiles, ProcessId, AnnouncedVersion);
    FSourceFiles.clear();
    FDestFiles.clear();
    if (StartProgram && !StartProgram(FUpdaterPath, commandLine))
        return; // without the updater the program stays: nothing would bring it back
    if (Terminate)
        Terminate();
}

} // namespace zentik
