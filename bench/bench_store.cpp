// SPDX-License-Identifier: GPL-3.0-or-later
// Saving and loading the traffic history, which gains a row at every refresh and is written whole each time.
//
// Each figure runs beside its floor, the least any reader or writer of the same file has to do, and is reported as a
// ratio to it, so that a noisy machine moves both together:
//   - the load floor reads the file, parses it with pugixml (the flags the table uses) and walks every row's
//     attributes, converting the numbers with std::from_chars, into no table;
//   - the save floor formats the same rows into the same bytes with std::to_chars and writes them as the table does:
//     a temporary file, one write, fsync, rename, fsync of the folder.
// A figure and its floor run one after the other for each size, and the last lines printed give the ratios (run with
// --benchmark_repetitions=5 for steadier ones).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/AtomicFile.h"
#include "core/store/UnitDM.h"

namespace {

// One history row as plain values, for the floors.
struct THistoryRow {
    double DateTime;
    std::string TrafficClass;
    double Count;
    double CountAll;
    std::int64_t Balance; // currency, ten-thousandths
    std::int64_t MoneyLog;
};

std::vector<THistoryRow> HistoryRows(std::int64_t count) {
    std::vector<THistoryRow> rows;
    rows.reserve(static_cast<std::size_t>(count));
    const double start = zentik::EncodeDateTime(2025, 12, 1).Value;
    double countAll = 0;
    for (std::int64_t i = 0; i < count; ++i) {
        const double n = 0.25 + static_cast<double>(i % 97) / 8;
        countAll += n;
        rows.push_back({start + static_cast<double>(i) * 2.0 / 1440, "Internet", n, countAll, 12345600 - i * 37, -37});
    }
    return rows;
}

zentik::TDataTable HistoryTable(const std::vector<THistoryRow>& rows) {
    zentik::TDataTable t(zentik::TDM::TrafficHistoryFields());
    t.CreateDataSet();
    for (const THistoryRow& r : rows) {
        t.Append();
        t.FieldByName("DateTime").SetAsDateTime(zentik::TDateTime{r.DateTime});
        t.FieldByName("TrafficClass").SetAsString(r.TrafficClass);
        t.FieldByName("Count").SetAsFloat(r.Count);
        t.FieldByName("CountAll").SetAsFloat(r.CountAll);
        t.FieldByName("Balance").SetAsCurrency(zentik::Currency::FromRaw(r.Balance));
        t.FieldByName("MoneyLog").SetAsCurrency(zentik::Currency::FromRaw(r.MoneyLog));
        t.Post();
    }
    return t;
}

// A folder of its own, so that the save's look for stale temporary files sees only its own.
std::string TempFile() {
    const auto folder = std::filesystem::temp_directory_path() / ("zentik-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    return (folder / "history.xml").string();
}

void RemoveTempFile(const std::string& file) {
    std::filesystem::remove_all(std::filesystem::path(file).parent_path());
}

// ---- the save floor

void AppendTwo(std::string& out, int value) {
    out += static_cast<char>('0' + value / 10);
    out += static_cast<char>('0' + value % 10);
}

// Days since 1899-12-30 to "yyyy-mm-ddThh:nn:ss" (non-negative dates, to the second).
void AppendDate(std::string& out, double value) {
    const long long seconds = std::llround(value * 86400.0);
    const long long z = seconds / 86400 - 25569 + 719468; // days since 0000-03-01
    const int secondOfDay = static_cast<int>(seconds % 86400);
    const long long era = z / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    const int year = static_cast<int>(yoe + era * 400 + (month <= 2));
    AppendTwo(out, year / 100);
    AppendTwo(out, year % 100);
    out += '-';
    AppendTwo(out, month);
    out += '-';
    AppendTwo(out, day);
    out += 'T';
    AppendTwo(out, secondOfDay / 3600);
    out += ':';
    AppendTwo(out, secondOfDay / 60 % 60);
    out += ':';
    AppendTwo(out, secondOfDay % 60);
}

void AppendDouble(std::string& out, double value) {
    char buffer[32];
    out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

// Ten-thousandths as a decimal without trailing zeros.
void AppendMoney(std::string& out, std::int64_t raw) {
    if (raw < 0)
        out += '-';
    const std::uint64_t magnitude = raw < 0 ? 0 - static_cast<std::uint64_t>(raw) : static_cast<std::uint64_t>(raw);
    char buffer[32];
    out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, magnitude / 10000).ptr);
    std::uint64_t fraction = magnitude % 10000;
    if (fraction == 0)
        return;
    int digits = 4;
    for (; fraction % 10 == 0; fraction /= 10)
        --digits;
    char decimals[4];
    for (int i = digits - 1; i >= 0; --i, fraction /= 10)
        decimals[i] = static_cast<char>('0' + fraction % 10);
    out += '.';
    out.append(decimals, static_cast<std::size_t>(digits));
}

std::string FloorXml(const std::string& head, const std::vector<THistoryRow>& rows) {
    std::string out;
    out.reserve(head.size() + rows.size() * 160);
    out += head;
    for (const THistoryRow& r : rows) {
        out += "\t<z:row DateTime=\"";
        AppendDate(out, r.DateTime);
        out += "\" TrafficClass=\"";
        out += r.TrafficClass;
        out += "\" Count=\"";
        AppendDouble(out, r.Count);
        out += "\" CountAll=\"";
        AppendDouble(out, r.CountAll);
        out += "\" Balance=\"";
        AppendMoney(out, r.Balance);
        out += "\" MoneyLog=\"";
        AppendMoney(out, r.MoneyLog);
        out += "\"/>\n";
    }
    out += "</rs:data>\n</xml>\n";
    return out;
}

// The same durability as the table's save: the whole file or the old one, on disk when it returns.
void FloorWrite(const std::string& file, const std::string& bytes) {
    const std::string temporary = file + ".floor";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || ::fsync(fd) != 0)
        std::perror("floor write");
    ::close(fd);
    if (::rename(temporary.c_str(), file.c_str()) != 0)
        std::perror("floor rename");
    const int folder = ::open(std::filesystem::path(file).parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::fsync(folder);
    ::close(folder);
}

void BM_SaveFloor(benchmark::State& state) {
    const std::vector<THistoryRow> rows = HistoryRows(state.range(0));
    // The schema as the table writes it; the floor formats the rows.
    std::string head = HistoryTable({}).ToXml();
    head.erase(head.size() - std::strlen("</rs:data>\n</xml>\n"));
    if (FloorXml(head, rows) != HistoryTable(rows).ToXml()) {
        state.SkipWithError("the floor does not write the table's bytes");
        return;
    }
    const std::string file = TempFile();
    for (auto _ : state)
        FloorWrite(file, FloorXml(head, rows));
    RemoveTempFile(file);
}

void BM_SaveHistory(benchmark::State& state) {
    const zentik::TDataTable t = HistoryTable(HistoryRows(state.range(0)));
    const std::string file = TempFile();
    for (auto _ : state)
        t.SaveToFile(file);
    state.counters["bytes/row"] =
        static_cast<double>(std::filesystem::file_size(file)) / static_cast<double>(state.range(0));
    RemoveTempFile(file);
}

// ---- the load floor

int FromChars(const char* begin, const char* end) {
    int value = 0;
    std::from_chars(begin, end, value);
    return value;
}

void BM_LoadFloor(benchmark::State& state) {
    const std::string file = TempFile();
    HistoryTable(HistoryRows(state.range(0))).SaveToFile(file);
    for (auto _ : state) {
        std::string bytes;
        if (!zentik::ReadWholeFile(file, bytes))
            std::perror("floor read");
        pugi::xml_document doc;
        if (!doc.load_buffer_inplace(bytes.data(), bytes.size(), pugi::parse_default, pugi::encoding_utf8))
            std::fputs("floor parse failed\n", stderr);
        double sum = 0;
        for (pugi::xml_node row : doc.document_element().child("rs:data").children()) {
            for (pugi::xml_attribute a : row.attributes()) {
                const char* name = a.name();
                const char* value = a.value();
                const char* end = value + std::strlen(value);
                if (std::strcmp(name, "DateTime") == 0) {
                    sum += FromChars(value, value + 4) + FromChars(value + 5, value + 7) +
                           FromChars(value + 8, value + 10) + FromChars(value + 11, value + 13) +
                           FromChars(value + 14, value + 16) + FromChars(value + 17, end);
                } else if (std::strcmp(name, "TrafficClass") == 0) {
                    sum += static_cast<double>(end - value);
                } else {
                    double number = 0;
                    std::from_chars(value, end, number);
                    sum += number;
                }
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    RemoveTempFile(file);
}

void BM_LoadHistory(benchmark::State& state) {
    const std::string file = TempFile();
    HistoryTable(HistoryRows(state.range(0))).SaveToFile(file);
    std::size_t memory = 0;
    for (auto _ : state) {
        zentik::TDataTable t;
        t.LoadFromFile(file);
        memory = t.MemoryBytes();
        benchmark::DoNotOptimize(t.RecordCount());
    }
    state.counters["memory bytes/row"] = static_cast<double>(memory) / static_cast<double>(state.range(0));
    RemoveTempFile(file);
}

// The usual table, then one line per figure whose floor ran too: the ratio of the figure's fastest repetition to its
// floor's, by the wall clock (the save waits for the disk, and so does the user) and on the processor (which other
// programs on a busy machine disturb less).
class TRatioReporter : public benchmark::ConsoleReporter {
public:
    TRatioReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Color : OO_None) {}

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
        for (const auto& [name, figure] : FFastest) {
            const std::size_t slash = name.find('/');
            const std::string what = name.substr(0, slash);
            const auto floor = FFastest.find(what + "Floor" + name.substr(slash));
            if (floor == FFastest.end())
                continue;
            std::printf("%s %s rows: %.2fx its floor (%.1f ms against %.1f ms), on the processor %.2fx (%.1f ms "
                        "against %.1f ms)\n",
                        what == "Save" ? "save" : "load", name.c_str() + slash + 1, figure.Wall / floor->second.Wall,
                        figure.Wall, floor->second.Wall, figure.Cpu / floor->second.Cpu, figure.Cpu, floor->second.Cpu);
        }
    }

private:
    // Milliseconds an iteration took, by the wall clock and on the processor.
    struct TTimes {
        double Wall = std::numeric_limits<double>::infinity();
        double Cpu = std::numeric_limits<double>::infinity();
    };
    std::map<std::string, TTimes> FFastest; // by "Load/100000", "LoadFloor/100000", ...
};

} // namespace

int main(int argc, char** argv) {
    // Memory an iteration frees is kept for the next: otherwise glibc hands the parser's tens of megabytes back to the
    // system and every iteration faults them in again, which on a virtual machine costs more than the parsing itself
    // and shrinks every ratio towards 1. --fresh_memory measures that way all the same, as the program's one load at
    // start meets its memory.
    const auto fresh = std::find(argv + 1, argv + argc, std::string_view("--fresh_memory"));
    if (fresh != argv + argc) {
        std::rotate(fresh, fresh + 1, argv + argc);
        --argc;
    } else {
        ::mallopt(M_MMAP_MAX, 0);
        ::mallopt(M_TRIM_THRESHOLD, -1);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // Each floor runs just before its figure, so that the two see the same machine.
    using TBenchmark = void (*)(benchmark::State&);
    const std::pair<const char*, TBenchmark> benchmarks[] = {
        {"SaveFloor", BM_SaveFloor}, {"Save", BM_SaveHistory}, {"LoadFloor", BM_LoadFloor}, {"Load", BM_LoadHistory}};
    for (const std::int64_t rows : {10'000, 100'000, 1'000'000})
        for (const auto& [name, function] : benchmarks)
            benchmark::RegisterBenchmark(name, function)
                ->Arg(rows)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->ComputeStatistics("min",
                                    [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
