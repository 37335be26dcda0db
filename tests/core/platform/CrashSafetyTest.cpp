// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "CrashRound.h"
#include "TestProcess.h"
#include "TestSandbox.h"
#include "core/platform/TRegistry.h"
#include "core/store/TDataTable.h"
#include "core/store/UnitDM.h"

namespace zentik {
namespace {

using namespace zentik::test;

std::uint32_t ChooseSeed() {
    if (const char* fixed = std::getenv("ZENTIK_CRASH_SEED"))
        return static_cast<std::uint32_t>(std::strtoul(fixed, nullptr, 10));
    return std::random_device{}();
}

// "ROUND <n>" -> n; -1 for any other line.
int RoundOf(const std::string& line) {
    if (line.rfind("ROUND ", 0) != 0)
        return -1;
    return std::stoi(line.substr(6));
}

// The round the history holds (its file, and with `journal` what the store's journal kept for it); fails the test
// when the file does not load or its rows are not the unbroken sequence the writer appends.
int HistoryRound(const std::string& file, bool journal) {
    TDataTable table(TDM::TrafficHistoryFields());
    try {
        if (journal)
            TDM::ReadStoredTable(std::filesystem::path(file).parent_path().parent_path().string(),
                                 "traffichistory.xml", table);
        else
            table.LoadFromFile(file);
    } catch (const std::exception& e) {
        ADD_FAILURE() << file << " does not load: " << e.what();
        return -1;
    }
    const int round = table.RecordCount() - kSeedRows;
    if (round < 1) {
        ADD_FAILURE() << file << " holds " << table.RecordCount() << " rows, fewer than the writer's first round";
        return -1;
    }
    const auto countAll = static_cast<std::size_t>(table.FieldIndex("CountAll"));
    const auto trafficClass = static_cast<std::size_t>(table.FieldIndex("TrafficClass"));
    for (int r = 1; r <= round; ++r) {
        const std::size_t row = static_cast<std::size_t>(kSeedRows + r - 1);
        if (table.NumberAt(row, countAll) != r || table.TextAt(row, trafficClass) != "class " + std::to_string(r)) {
            ADD_FAILURE() << file << ": row " << row << " is not round " << r << "'s";
            return -1;
        }
    }
    return round;
}

// The round the registry file holds, checked against its bulky value; -1 (and a failure) when they disagree.
int RegistryRound(const std::string& file) {
    std::vector<std::string> skipped;
    TRegistry registry(file, [&](const std::string& line) { skipped.push_back(line); });
    EXPECT_TRUE(skipped.empty()) << file << ": " << skipped.front();
    if (!registry.OpenKey(kParameters, false)) {
        ADD_FAILURE() << file << " lacks the parameters key";
        return -1;
    }
    const std::optional<std::int32_t> round = registry.TryReadInteger("Round");
    if (!round) {
        ADD_FAILURE() << file << " lacks the round";
        return -1;
    }
    if (registry.ReadString("Filler") != RegistryFiller(*round)) {
        ADD_FAILURE() << file << ": the filler is not round " << *round << "'s";
        return -1;
    }
    return *round;
}

// Files of the folder that are neither the history nor the registry. Interrupted writes leave their temporary
// (the target's name and six characters); nothing removes those, the program simply never reads them.
std::vector<std::string> OtherFiles(const std::filesystem::path& folder, std::vector<std::string>& temporaries) {
    static const std::regex temporary(R"((DB/[a-z]+\.xml|DB/journal|zentik/registry\.reg)\.[A-Za-z0-9]{6})");
    static const std::regex table(R"(DB/(message|payments|traffic|balance)\.xml)"); // the store's other tables, empty
    std::vector<std::string> others;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_directory())
            continue;
        const std::string name = entry.path().lexically_relative(folder).string();
        if (name == "DB/traffichistory.xml" || name == "DB/journal" || std::regex_match(name, table) ||
            name == "zentik/registry.reg" || name == "zentik/registry.reg.lock")
            continue; // the lock every writer of the settings file takes stays, empty
        (std::regex_match(name, temporary) ? temporaries : others).push_back(name);
    }
    return others;
}

void KillTheWriterAgainAndAgain(bool journal) {
    const std::uint32_t seed = ChooseSeed();
    std::cout << "seed " << seed << " (ZENTIK_CRASH_SEED=" << seed << " repeats the delays)" << std::endl;
    ::testing::Test::RecordProperty("seed", std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delayMs(0, 40);

    TSandbox box;
    const std::string history = box.File("DB/traffichistory.xml");
    const std::string registry = box.File("zentik/registry.reg");
    int lastHistoryRound = 0;
    int lastRegistryRound = 0;
    for (int kill = 1; kill <= 50; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill) + ", seed " + std::to_string(seed));
        const int delay = delayMs(random);
        int done = -1; // the last round the writer reported complete
        {
            std::vector<std::string> arguments{CRASH_WRITER_PATH, box.Path().string()};
            if (journal)
                arguments.push_back("journal");
            TChildProcess writer(arguments);
            bool ready = false;
            for (std::string line; !ready && !(line = writer.ReadLine(30000)).empty();) {
                ready = line == "READY";
                done = std::max(done, RoundOf(line));
            }
            ASSERT_TRUE(ready) << "the writer did not complete a round";
            ASSERT_GT(done, std::max(lastHistoryRound, lastRegistryRound)) << "the restart lost rounds";

            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            ASSERT_EQ(::kill(writer.Pid(), SIGKILL), 0);
            // Wait for it to die but leave the reaping to TChildProcess, so its pid stays ours until then.
            siginfo_t info{};
            ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(writer.Pid()), &info, WEXITED | WNOWAIT), 0);
            ASSERT_EQ(info.si_code, CLD_KILLED) << "the writer ended on its own with " << info.si_status;
            // Everything it printed before dying is still in the pipe.
            for (std::string line; !(line = writer.ReadLine(5000)).empty();)
                done = std::max(done, RoundOf(line));
        }

        const int historyRound = HistoryRound(history, journal);
        const int registryRound = RegistryRound(registry);
        std::vector<std::string> temporaries;
        const std::vector<std::string> others = OtherFiles(box.Path(), temporaries);
        std::cout << "kill " << kill << " after " << delay << " ms: round " << done << " done, history " << historyRound
                  << ", registry " << registryRound << ", temporaries left " << temporaries.size() << std::endl;
        EXPECT_TRUE(historyRound == done || historyRound == done + 1) << "history holds round " << historyRound;
        EXPECT_TRUE(registryRound == done || registryRound == done + 1) << "registry holds round " << registryRound;
        EXPECT_GE(historyRound, registryRound) << "the history is saved before the registry";
        EXPECT_TRUE(others.empty()) << "stray file " << others.front();
        if (::testing::Test::HasFailure())
            return;
        lastHistoryRound = historyRound;
        lastRegistryRound = registryRound;
    }
}

TEST(CrashSafetyTest, KilledAtAnyMomentTheHistoryAndTheRegistryHoldAWholeRound) {
    KillTheWriterAgainAndAgain(false);
}

// The same with the history's rows stored through the journal and folded into the file now and then: a kill inside
// an append, a fold or the start that takes the journal back loses no round and doubles none.
TEST(CrashSafetyTest, KilledAtAnyMomentTheJournalAndTheFileHoldAWholeRound) {
    KillTheWriterAgainAndAgain(true);
}

} // namespace
} // namespace zentik
