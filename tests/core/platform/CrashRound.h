// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What crash_writer puts into its files in each round, shared by the writer and the test that checks them.
#include <string>

namespace zentik::test {

// The history starts with this many rows, so that a save takes long enough for a kill to land inside it often.
constexpr int kSeedRows = 4000;
constexpr const char* kParameters = "\\Software\\Tarvek\\Zentik\\Parameters\\";

// The registry's bulky value for a round: its number over and over, so a value from another round shows.
inline std::string RegistryFiller(int round) {
    const std::string piece = "round " + std::to_string(round) + "; ";
    std::string filler;
    while (filler.size() < 48 * 1024)
        filler += piece;
    return filler;
}

} // namespace zentik::test
