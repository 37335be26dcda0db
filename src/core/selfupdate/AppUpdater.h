#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zentik {

// The files an update brings: the signed setup program.
extern const std::vector<std::string> UpdateFiles;

// Versions compare as plain text, character by character: "0.5.10.151" is lower than "0.5.9.0" and than
// "0.5.10.1510".
bool VersionIsLower(std::string_view own, std::string_view announced);

// The web root with its first "https" (in this case) made "http".
std::string UpdateBaseAddress(std::string webRoot);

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
    // How the updater is started (its path and command line; the outcome is not examined) and the program ended.
    std::function<void(const std::string& program, const std::string& commandLine)> StartProgram;
    std::function<void()> Terminate;
    // The number the updater waits on: this process.
    std::int64_t ProcessId;

    // Throws std::runtime_error "Need same number of files" when the lists differ in length.
    void CheckForUpdates();
    void RunUpdater();
};

} // namespace zentik
