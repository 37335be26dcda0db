// SPDX-License-Identifier: GPL-3.0-or-later
// Saving and loading the traffic history, which gains a row at every refresh and is written whole each time.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>

#include "core/store/UnitDM.h"

namespace {

zentik::TDataTable History(std::int64_t rows) {
    zentik::TDataTable t(zentik::TDM::TrafficHistoryFields());
    t.CreateDataSet();
    const double start = zentik::EncodeDateTime(2025, 12, 1).Value;
    double countAll = 0;
    for (std::int64_t i = 0; i < rows; ++i) {
        t.Append();
        const double count = 0.25 + static_cast<double>(i % 97) / 8;
        countAll += count;
        t.FieldByName("DateTime").SetAsDateTime(zentik::TDateTime{start + static_cast<double>(i) * 2.0 / 1440});
        t.FieldByName("TrafficClass").SetAsString("Internet");
        t.FieldByName("Count").SetAsFloat(count);
        t.FieldByName("CountAll").SetAsFloat(countAll);
        t.FieldByName("Balance").SetAsCurrency(zentik::Currency::FromRaw(12345600 - i * 37));
        t.FieldByName("MoneyLog").SetAsCurrency(zentik::Currency::FromRaw(-37));
        t.Post();
    }
    return t;
}

std::string TempFile() {
    return (std::filesystem::temp_directory_path() / ("zentik-bench-" + std::to_string(::getpid()) + ".xml")).string();
}

void BM_SaveHistory(benchmark::State& state) {
    const zentik::TDataTable t = History(state.range(0));
    const std::string file = TempFile();
    for (auto _ : state)
        t.SaveToFile(file);
    state.counters["bytes/row"] =
        static_cast<double>(std::filesystem::file_size(file)) / static_cast<double>(state.range(0));
    std::filesystem::remove(file);
}
BENCHMARK(BM_SaveHistory)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_LoadHistory(benchmark::State& state) {
    const std::string file = TempFile();
    History(state.range(0)).SaveToFile(file);
    std::size_t memory = 0;
    for (auto _ : state) {
        zentik::TDataTable t;
        t.LoadFromFile(file);
        memory = t.MemoryBytes();
        benchmark::DoNotOptimize(t.RecordCount());
    }
    state.counters["memory bytes/row"] = static_cast<double>(memory) / static_cast<double>(state.range(0));
    std::filesystem::remove(file);
}
BENCHMARK(BM_LoadHistory)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
