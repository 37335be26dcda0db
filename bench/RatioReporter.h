// SPDX-License-Identifier: GPL-3.0-or-later
// The console's table, then the ratio of each figure to its floor, both measured in the same run: a noisy machine
// moves the two together, and the ratio stays.
#pragma once

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace zentik::bench {

// A figure set against its floor: the benchmarks "<Name>/<argument>" and "<Floor>/<argument>", named in the ratio's
// line as "<Words> <argument> <Unit>" ("save 10000 rows").
struct TFloorFigure {
    std::string Name;
    std::string Floor;
    std::string Words;
    std::string Unit;
};

// The usual table, then one line per figure whose floor ran too: the ratio of the figure's fastest repetition to its
// floor's, by the wall clock (the disk's and the screen's waits are the user's too) and on the processor (which other
// programs on a busy machine disturb less).
class TRatioReporter : public benchmark::ConsoleReporter {
public:
    explicit TRatioReporter(std::vector<TFloorFigure> figures)
        : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Color : OO_None), FFigures(std::move(figures)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Each run, or only the fastest of the repetitions when aggregates alone are reported.
            if (run.error_occurred || (run.run_type == Run::RT_Aggregate && run.aggregate_name != "min"))
                continue;
            TTimes& fastest = FFastest[run.run_name.function_name + "/" + run.run_name.args];
            fastest.Wall = std::min(fastest.Wall, run.GetAdjustedRealTime());
            fastest.Cpu = std::min(fastest.Cpu, run.GetAdjustedCPUTime());
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const TFloorFigure& kind : FFigures)
            for (const auto& [name, figure] : FFastest) {
                const std::size_t slash = name.find('/');
                if (name.compare(0, slash, kind.Name) != 0 || slash != kind.Name.size())
                    continue;
                const auto floor = FFastest.find(kind.Floor + name.substr(slash));
                if (floor == FFastest.end())
                    continue;
                std::printf("%s %s %s: %.2fx its floor (%.3f ms against %.3f ms), on the processor %.2fx (%.3f ms "
                            "against %.3f ms)\n",
                            kind.Words.c_str(), name.c_str() + slash + 1, kind.Unit.c_str(),
                            figure.Wall / floor->second.Wall, figure.Wall, floor->second.Wall,
                            figure.Cpu / floor->second.Cpu, figure.Cpu, floor->second.Cpu);
            }
    }

private:
    // Milliseconds an iteration took, by the wall clock and on the processor.
    struct TTimes {
        double Wall = std::numeric_limits<double>::infinity();
        double Cpu = std::numeric_limits<double>::infinity();
    };
    std::vector<TFloorFigure> FFigures;
    std::map<std::string, TTimes> FFastest; // by "Load/100000", "LoadFloor/100000", ...
};

// The fastest of a benchmark's repetitions, which the ratios take: ->ComputeStatistics("min", Fastest).
inline double Fastest(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}

} // namespace zentik::bench
