// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zentik {

// The files an update brings: the signed setup program.
extern const std::vector<std::string> UpdateFiles;

// Versions compare part by part as numbers, a missing part counting as 0: "0.5.9.0" is lower than "0.5.10.0", and
// "0.5.10.151" than "0.5.10.1510". A text that is not dot-separated numbers ("", "1.0.0.0a", " 1.0") is lower than
// nothing and nothing is lower than it, so such an announcement offers no update.
bool VersionIsLower(std::string_view own, std::string_view announced);

// Hands an update over to the updater program: asks its owner for the files, asks for consent, starts the updater
// with the files on its command line and ends the program.
class TApplicationUpdater {
public:
    // `programFolder` holds the running program and the updater.
    explicit TApplicationUpdater(const std::string& programFolder);

    std::vector<std::string> FSourceFiles;
    std::vector<std::string> FDestFiles;
    std::string FUpdaterPath;

    std::function<void(std::vector<std::string>& sources, std::vector<std::string>& dests)> OnUpdatesCheck;
    std::function<void(bool& performUpdates)> OnUpdatesAvailable;
    // How the updater is started (its path and command line; false when it could not be) and the program ended.
    std::function<bool(const std::string& program, const std::string& commandLine)> StartProgram;
    std::function<void()> Terminate;
    // The version the provider announces, handed to the updater, which installs that version only.
    std::string AnnouncedVersion;
    // The number the updater waits on: this process.
    std::int64_t ProcessId;

    // Throws std::runtime_error "Need same number of files" when the lists differ in length.
    void CheckForUpdates();
    // Starts the updater and ends the program; an updater that cannot be started leaves the program running.
    void RunUpdater();
};

} // namespace zentik
