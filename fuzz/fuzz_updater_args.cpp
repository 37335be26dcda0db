// SPDX-License-Identifier: GPL-3.0-or-later
// The updater's command line: split into arguments and read as file pairs and options; the command line built
// for the same pairs must read back as them.
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "core/selfupdate/UpdaterCommandLine.h"

namespace {

using namespace zentik;

// An argument the updater takes as an option key rather than a source.
bool LooksLikeOption(const std::string& argument) {
    if (argument.size() < 5)
        return false;
    std::string word;
    for (std::size_t i = 1; i < 5; ++i)
        word += static_cast<char>(std::tolower(static_cast<unsigned char>(argument[i])));
    return word == "wait" || word == "exec";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line = zentik::fuzz::AsText(data, size);
    const std::vector<std::string> arguments = SplitCommandLine(line);
    std::size_t length = 0;
    for (const std::string& argument : arguments) {
        FUZZ_CHECK(argument.find('"') == std::string::npos, "quotes are removed");
        length += argument.size();
    }
    FUZZ_CHECK(length <= line.size(), "the arguments come from the line");

    const TUpdaterArguments parsed = ParseUpdaterArguments(arguments);
    FUZZ_CHECK(parsed.Sources.size() == parsed.Dests.size(), "sources and destinations pair up");
    FUZZ_CHECK(parsed.WaitHandle <= 2147483647u, "the process to wait for is a positive 32-bit number");
    for (const std::string& source : parsed.Sources)
        FUZZ_CHECK(!LooksLikeOption(source), "an option is never taken for a source");

    // The hand-over line for the same files, read as the updater reads its own command line.
    const std::string built = BuildUpdaterCommandLine(parsed.Sources, parsed.Dests, parsed.WaitHandle);
    const TUpdaterArguments again = ParseUpdaterArguments(SplitCommandLine("updater" + built));
    FUZZ_CHECK(again.Sources == parsed.Sources, "the sources read back");
    FUZZ_CHECK(again.Dests == parsed.Dests, "the destinations read back");
    FUZZ_CHECK(again.ExecFile == (parsed.Dests.empty() ? std::string() : parsed.Dests.front()),
               "the program to start is the first destination");
    FUZZ_CHECK(again.WaitHandle == parsed.WaitHandle, "the process to wait for reads back");
    return 0;
}
