// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/base/UserFolders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace zentik {

// Finds the user's folders from the environment, falling back to the account database for the home
// and to the home for the two XDG folders.
std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user id without an entry also returns 0, with `found` null. The entry's strings lie in
    // `buffer`, so the path is copied out.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return {};
}

namespace {

std::string XdgFolder(const char* variable, const char* underHome) {
    if (const char* value = std::getenv(variable); value && value[0] == '/')
        return value;
    std::string home = HomeFolder();
    // An unknown home stays empty, rather than giving "/.config" at the root.
    return home.empty() ? std::string() : home + underHome;
}

} // namespace

std::string ConfigHome() {
    return XdgFolder("XDG_CONFIG_HOME", "/.config");
}
std::string DataHome() {
    return XdgFolder("XDG_DATA_HOME", "/.local/share");
}

} // namespace zentik
