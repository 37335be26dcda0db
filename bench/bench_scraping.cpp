// SPDX-License-Identifier: GPL-3.0-or-later
// How fast the page scraping primitives read the largest pages the cabinet sends: a table of 500 rows by
// 7 cells with every cell read, and the values of a 20 KB account summary.
#include <benchmark/benchmark.h>

#include <string>

#include "core/cabinet/UnitZentik.h"

namespace {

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

void BM_ReadEveryCell(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    const std::string page = Table(rows, 7);
    for (auto _ : state) {
        std::size_t total = 0;
        const int count = zentik::TZentik::CountRows(page);
        for (int r = 1; r <= count; ++r)
            for (int c = 1; c <= 7; ++c)
                total += zentik::TZentik::GetCell(c, r, page).size();
        benchmark::DoNotOptimize(total);
    }
    state.SetLabel(std::to_string(page.size()) + " bytes");
}
BENCHMARK(BM_ReadEveryCell)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);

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

} // namespace

BENCHMARK_MAIN();
