// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cli/CliSupport.h"
#include "core/base/TFormatSettings.h"
#include "core/cabinet/UnitZentik.h"

namespace zentik::cli {

// One look at the cabinet for the status line: the summary and the accounts, or why there are none.
struct TStatusFetch {
    bool Ok = false;
    TUserReport Report;
    std::vector<TUserAccount> Accounts;
    std::int32_t ReadTimeoutMs = 0; // the cabinet client's read time-out, as the configuration left it
    int Exit = 0;                   // when not Ok: the exit status and the message the command would end with
    std::string Error;              // UTF-8
};

// "status [--format text|json|waybar|i3blocks] [--max-age SECONDS]" for status bars; `arguments` are those after
// "status". `owner` names whose figures they are (the cabinet or web root and the login), so that two subscribers
// of one machine never share figures. `fetch` asks the cabinet. Throws TUsageError before any fetch.
int RunStatus(const std::vector<std::string>& arguments, const std::string& owner, const TCliIo& io,
              const TFormatSettings& fs, const std::function<TStatusFetch()>& fetch);

} // namespace zentik::cli
