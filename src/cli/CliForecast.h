// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/CliSupport.h"
#include "core/base/TFormatSettings.h"
#include "core/store/BalanceHistory.h"

namespace zentik::cli {

// The readings of `account` (0: the account of the latest reading) in the balance history zentik keeps
// (DB/balance.xml of its program folder), in time order. Empty when there is no history file, with `error` saying
// why when it exists but cannot be read.
std::optional<std::vector<TBalancePoint>> StoredBalancePoints(std::int32_t account, std::string* error = nullptr);

// "forecast": how long the money lasts, from the balance history zentik keeps.
int RunForecast(const TCliIo& io, const TFormatSettings& fs);

} // namespace zentik::cli
