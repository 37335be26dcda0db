// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include "TDemoState.h"
#include "core/base/TDateTime.h"

namespace zentik::demo {

// Writes what zentik would have stored over `days` days of running for the state's first subscriber into the
// program folder's DB: the basic account's balance history (charged daily, rising with the subscriber's payments, and
// ending at today's balance), those payments, and the watched traffic several times a day. The other store files are
// left alone. Throws std::runtime_error when a file cannot be written.
void SeedHistory(const std::string& programFolder, const TDemoState& state, TDateTime now, int days);

} // namespace zentik::demo
