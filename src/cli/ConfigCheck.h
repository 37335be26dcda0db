// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

#include "cli/CliSupport.h"

namespace zentik {
class TZentik;
}

namespace zentik::cli {

// "config --check [FILE|URL]" for the provider's administrator: `arguments` are those after "--check" (none or
// one). Without one, the configuration that `webRoot` serves, found as zentik finds it. Downloads and log lines
// go through `zentik`. Exit 0 clean, 1 warnings only, 2 errors; TUsageError for bad arguments.
int RunConfigCheck(const std::vector<std::string>& arguments, const std::string& webRoot, TZentik& zentik,
                   const TCliIo& io);

} // namespace zentik::cli
