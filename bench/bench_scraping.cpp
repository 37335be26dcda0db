// SPDX-License-Identifier: GPL-3.0-or-later
// How fast the client reads the largest pages the cabinet sends: a table of 500 rows by 7 cells stored as the
// client stores a page (its cells indexed) with every cell read, the same with another page fetched and read between
// two rows (a service's details), and the values of a 20 KB account summary.
//
// Each table figure is set against its floor, measured in the same run: one walk over the same page that finds
// every cell's start and end and copies its value out, with nothing kept. The summary after the run gives each
// figure, its floor and their ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/cabinet/TIndexedPage.h"
#include "core/cabinet/UnitZentik.h"

namespace {

constexpr int kCells = 7;
// The machine is shared: each table figure and its floor are the fastest of a few repetitions.
constexpr int kRepetitions = 5;

std::string Table(int rows, int cells) {
    std::string page = "<TABLE>\r";
    for (int r = 1; r <= rows; ++r) {
        page += "<TR>";
        for (int c = 1; c <= cells; ++c)
            page += "<TD>" + std::to_string(r * 100 + c) + ".50</TD>";
        page += "</TR>\r";
    }
    return page + "</TABLE>\r";
}

std::string SummaryPage(std::size_t size) {
    std::string page = "<HTML><BODY><TABLE>\r";
    int filler = 0;
    while (page.size() < size - 1000)
        page += "<TR><TD>M_FILLER_" + std::to_string(filler++) + "</TD><TD>some text of the page</TD></TR>\r";
    for (const char* marker :
         {"M_ID", "M_LOGIN", "M_BASIC_ACCOUNT", "M_BASIC_ACCOUNT_BALANCE", "M_BASIC_ACCOUNT_CREDIT", "M_FULL_NAME"})
        page += std::string("<TR><TD>") + marker + "</TD><TD>12345</TD></TR>\r";
    return page + "</TABLE>M_BLOCK_OFF M_INT_ON</BODY></HTML>\r";
}

// The page stored as the client stores it (copied in, its cells indexed), then every cell read, row after row, as
// the client's row readers read their pages.
void BM_ReadEveryCell(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    const std::string page = Table(rows, kCells);
    for (auto _ : state) {
        std::size_t total = 0;
        const zentik::TIndexedPage stored(page);
        const int count = stored.Rows();
        for (int r = 1; r <= count; ++r)
            for (int c = 1; c <= kCells; ++c)
                total += stored.Cell(c, r).size();
        benchmark::DoNotOptimize(total);
    }
    state.SetLabel(std::to_string(page.size()) + " bytes");
}
BENCHMARK(BM_ReadEveryCell)->Arg(50)->Arg(500)->Unit(benchmark::kMicrosecond)->Repetitions(kRepetitions);

// As above, with a small page stored and read after each row, as the service list is read with each service's
// details fetched in between.
void BM_ReadEveryCellAcrossFetches(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    const std::string page = Table(rows, kCells);
    const std::string detail = Table(3, 2);
    for (auto _ : state) {
        std::size_t total = 0;
        const zentik::TIndexedPage stored(page);
        zentik::TIndexedPage details;
        const int count = stored.Rows();
        for (int r = 1; r <= count; ++r) {
            for (int c = 1; c <= kCells; ++c)
                total += stored.Cell(c, r).size();
            details = detail;
            for (int dr = 1; dr <= details.Rows(); ++dr)
                for (int dc = 1; dc <= 2; ++dc)
                    total += details.Cell(dc, dr).size();
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetLabel(std::to_string(page.size()) + " bytes");
}
BENCHMARK(BM_ReadEveryCellAcrossFetches)->Arg(50)->Arg(500)->Unit(benchmark::kMicrosecond)->Repetitions(kRepetitions);

// The floor: the same rows counted and the same values copied out, in a single walk over the page.
void BM_ScanOnce(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    const std::string page = Table(rows, kCells);
    const std::string_view text = page;
    for (auto _ : state) {
        std::size_t total = 0;
        const int count = zentik::TZentik::CountRows(page);
        std::size_t pos = 0;
        for (int r = 1; r <= count; ++r)
            for (int c = 1; c <= kCells; ++c) {
                const std::size_t at = text.find("<TD>", pos);
                pos = at == std::string_view::npos ? text.size() : at + 4;
                const std::size_t end = text.find('<', pos);
                total +=
                    (end == std::string_view::npos ? std::string() : std::string(text.substr(pos, end - pos))).size();
            }
        benchmark::DoNotOptimize(total);
    }
    state.SetLabel(std::to_string(page.size()) + " bytes");
}
BENCHMARK(BM_ScanOnce)->Arg(50)->Arg(500)->Unit(benchmark::kMicrosecond)->Repetitions(kRepetitions);

void BM_SummaryMarkers(benchmark::State& state) {
    const std::string page = SummaryPage(20 * 1024);
    for (auto _ : state) {
        std::size_t total = 0;
        for (const char* marker :
             {"M_ID", "M_LOGIN", "M_BASIC_ACCOUNT", "M_BASIC_ACCOUNT_BALANCE", "M_BASIC_ACCOUNT_CREDIT", "M_FULL_NAME"})
            total += zentik::TZentik::GetMarkerValue(marker, page).size();
        benchmark::DoNotOptimize(total);
    }
    state.SetLabel(std::to_string(page.size()) + " bytes, 6 markers");
}
BENCHMARK(BM_SummaryMarkers)->Unit(benchmark::kMicrosecond);

// The console output as usual, and the fastest repetition of every benchmark kept for the summary.
class TKeepingReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> Microseconds; // by benchmark and argument, per iteration

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            const std::string name = run.run_name.function_name + "/" + run.run_name.args;
            const double us = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e6;
            const auto kept = Microseconds.find(name);
            if (kept == Microseconds.end() || us < kept->second)
                Microseconds[name] = us;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    TKeepingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nEvery cell of a table against one walk over the page (ratio = figure / floor):\n");
    for (const char* rows : {"50", "500"}) {
        const auto figure = reporter.Microseconds.find(std::string("BM_ReadEveryCell/") + rows);
        const auto floor = reporter.Microseconds.find(std::string("BM_ScanOnce/") + rows);
        if (figure == reporter.Microseconds.end() || floor == reporter.Microseconds.end())
            continue;
        std::printf("  %3s x %d: %10.1f us, floor %8.1f us, ratio %6.2f\n", rows, kCells, figure->second, floor->second,
                    figure->second / floor->second);
        const auto across = reporter.Microseconds.find(std::string("BM_ReadEveryCellAcrossFetches/") + rows);
        if (across != reporter.Microseconds.end())
            std::printf("           with a page stored and read between rows: %10.1f us\n", across->second);
    }
    return 0;
}
