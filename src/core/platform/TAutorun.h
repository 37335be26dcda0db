// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace zentik {

// The user's autorun list entry "Zentik": the file ${XDG_CONFIG_HOME:-$HOME/.config}/autostart/Zentik.desktop.
class TAutorun {
public:
    TAutorun();
    explicit TAutorun(std::string desktopFile);

    const std::string& FileName() const { return FFileName; }
    // The entry exists, whatever it holds.
    bool Exists() const;
    // Creates the missing folders and replaces any existing entry in one atomic step.
    [[nodiscard]] bool Write(const std::string& executablePath);
    // True also when the entry was absent.
    [[nodiscard]] bool Delete();
    // The Exec= program of an existing entry, unquoted; empty when there is none.
    std::string ExecutablePath() const;

private:
    std::string FFileName;
};

// The full path of the running executable (readlink /proc/self/exe); empty when it cannot be read.
std::string RunningExecutablePath();

} // namespace zentik
