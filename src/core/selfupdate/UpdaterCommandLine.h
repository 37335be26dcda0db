// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zentik {

// The arguments of a command line: split at blanks (characters of code 32 or less) outside double quotes; double
// quotes group and are removed.
std::vector<std::string> SplitCommandLine(std::string_view text);

// What the updater is asked to do.
struct TUpdaterArguments {
    std::vector<std::string> Sources; // web addresses or local paths, in order
    std::vector<std::string> Dests;   // entry i is where source i goes
    std::string ExecFile;             // the program to start once installed ("" for none)
    std::string Version;              // the version announced by the provider ("" when not given)
    std::uint32_t WaitHandle = 0;     // the process to wait for (0: none)
};

// Reads the arguments in pairs from argument 1 on (argument 0 is the program itself; a last unpaired one is
// ignored). A key whose characters 2 to 8 read "version", in any case, gives the announced version; one whose
// characters 2 to 5 read "wait" or "exec" sets the process to wait for (a number from 0 to 2147483647, else 0) or
// the program to start; any other pair is a source and its destination.
TUpdaterArguments ParseUpdaterArguments(const std::vector<std::string>& arguments);

// The command line that hands the files over to the updater: for each pair a blank and the quoted source, a blank
// and the quoted destination; then " /exec " and the quoted first destination, " /version " and the quoted
// `version` (when there is one), and " /wait " and `waitNumber`.
std::string BuildUpdaterCommandLine(const std::vector<std::string>& sources, const std::vector<std::string>& dests,
                                    std::int64_t waitNumber, const std::string& version = "");

} // namespace zentik
