// SPDX-License-Identifier: GPL-3.0-or-later
// Keeps rewriting the traffic history and the registry of a program folder, the way the window does, until it is
// killed. Each round appends one row to the history, saves it, writes the round into the registry and flushes it,
// then prints "ROUND <n>"; "READY" follows the first round. A restart carries on from what the files hold.
// With "journal" the row is stored as the window stores a reading (through the store's journal, which every fifth
// round is folded into the file), and a restart first takes back what the journal kept.
//
//   crash_writer <folder> [journal]
//
// The history lives in <folder>/DB/traffichistory.xml, the registry in <folder>/zentik/registry.reg.

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>

#include "CrashRound.h"
#include "core/store/UnitDM.h"
#include "core/platform/TRegistry.h"

namespace {

using namespace zentik;
using namespace zentik::test;

void AppendRow(TDataTable& history, int round, const std::string& trafficClass) {
    history.Append();
    history.FieldByName("DateTime").SetAsDateTime(TDateTime{40000.0 + round / 1440.0});
    history.FieldByName("TrafficClass").SetAsString(trafficClass);
    history.FieldByName("Count").SetAsFloat(1.5);
    history.FieldByName("CountAll").SetAsFloat(round);
    history.FieldByName("Balance").SetAsCurrency(Currency::FromUnits(100000 - round));
    history.FieldByName("MoneyLog").SetAsCurrency(Currency::FromRaw(-12345));
    history.Post();
}

int Run(const std::string& folder, bool journal) {
    auto log = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
    TDM dm(folder, log);
    dm.DataModuleCreate();
    TDataTable& history = dm.ADODSTrafficHistory;

    TRegistry registry(folder + "/zentik/registry.reg", log);
    if (!registry.OpenKey(kParameters, true))
        return 2;

    int round = 0;
    if (history.IsEmpty()) {
        for (int i = 0; i < kSeedRows; ++i)
            AppendRow(history, -i, "seed");
    } else {
        round = history.RecordCount() - kSeedRows;
    }
    round = std::max(round, registry.TryReadInteger("Round").value_or(0));

    for (bool first = true;; first = false) {
        ++round;
        AppendRow(history, round, "class " + std::to_string(round));
        if (!journal)
            history.SaveToFile(dm.FTrafficHistoryFileName);
        else if (!(round % 5 == 0 ? dm.Compact() : dm.Save(history)))
            return 4;
        registry.WriteInteger("Round", round);
        registry.WriteString("Filler", RegistryFiller(round));
        if (!registry.Flush())
            return 3;
        std::printf("ROUND %d\n", round);
        if (first)
            std::printf("READY\n");
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char** argv) {
    const bool journal = argc == 3 && std::string(argv[2]) == "journal";
    if (argc != 2 && !journal) {
        std::fprintf(stderr, "usage: crash_writer <folder> [journal]\n");
        return 2;
    }
    // Never outlive the test that started us.
    const pid_t parent = getppid();
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        return 1;
    try {
        return Run(argv[1], journal);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "crash_writer: %s\n", e.what());
        return 1;
    }
}
