// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <iosfwd>

namespace zentik {

// Exit statuses of zentik-cli.
enum TCliExit : int {
    kExitOk = 0,
    kExitAccessDenied = 2,
    kExitCabinetFailure = 3,
    kExitUsage = 64,
};

// Overwrites with zeros the value of every --password (and --password=VALUE) before a "--" in `argv`.
void WipePasswordArguments(int argc, char** argv);

// Runs one zentik-cli command: its results go to `out` (UTF-8), a one-line message to `err` on failure;
// --password-stdin reads `in`.
int RunCli(int argc, const char* const* argv, std::istream& in, std::ostream& out, std::ostream& err);
int RunCli(int argc, const char* const* argv, std::ostream& out, std::ostream& err); // `in` is std::cin

} // namespace zentik
