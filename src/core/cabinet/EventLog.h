// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/TFormatSettings.h"

namespace zentik {

// Appends one line to an event log: "dd.mm.yyyy hh:nn:ss.zzz", a blank, the message, CR LF. Level 0 writes nothing;
// any other level writes. The file is opened and closed for each line (created with mode 0600: it holds account
// data); a line that cannot be written is dropped. A link by that name is never followed, and an existing file takes
// lines only when it is this user's own regular file: the line is dropped otherwise.
void WriteLogLine(const std::string& fileName, int debugLevel, std::string_view msg, const TFormatSettings& fs);

// Which lines a log level lets through: steps and errors at levels 1 and 2, whole pages at level 2 only. Lines
// written always need only a level other than 0.
constexpr bool LogsSteps(int debugLevel) {
    return debugLevel == 1 || debugLevel == 2;
}
constexpr bool LogsPages(int debugLevel) {
    return debugLevel == 2;
}

// An address as it may appear in the log: the values of the query keys password, secret, old_password,
// new_password and new_password_ret, and the session value after "user5?...=", become five asterisks.
std::string MaskAddress(std::string_view address);

// Text from outside (a datagram) as one log line holds it: control characters written as "\xNN" and "\" as "\\",
// so that it can neither end its line nor forge another.
std::string EscapeForLog(std::string_view text);

// A page as the log keeps it: its first 64 KB, and when it is longer, a note of its whole size after them.
inline constexpr std::size_t kLoggedPageBytes = 64 * 1024;
std::string LoggedPage(std::string_view page);

// The program's own event logs in `folder` ("zentik" + "yyyymmdd_hhnn" + ".log", regular files of this user) that
// were last written more than `maxAgeDays` days ago are removed, except the kLogKeepNewest newest (by the time last
// written, then by name), which stay whatever their dates: a clock that is ahead never takes the logs just written.
// Nothing else is touched, links are not followed. Returns the names removed.
inline constexpr int kLogKeepDays = 30;
inline constexpr std::size_t kLogKeepNewest = 20;
std::vector<std::string> RemoveOldLogs(const std::string& folder, int maxAgeDays = kLogKeepDays);
// As above, with `now` (seconds since 1970) as the clock's time.
std::vector<std::string> RemoveOldLogs(const std::string& folder, int maxAgeDays, std::time_t now);

} // namespace zentik
