// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace zentik {

// The programs' four-part file version ("1.0.0.0"), fixed when the build is configured. It lives in a unit of its
// own so that one build can link the same code under another version (the demo's newer build).
const char* AppFileVersion();

// The version as the programs report it: "0.0.0.0" when none was built in.
inline std::string GetAppVersion() {
    const std::string version = AppFileVersion();
    return version.empty() ? "0.0.0.0" : version;
}

} // namespace zentik
