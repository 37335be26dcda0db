// SPDX-License-Identifier: GPL-3.0-or-later
// The report store's files: the traffic history saved whole and loaded at start, what a refresh tick's readings cost
// the disk now that they go to the journal (TStoreJournal) and the files are written whole only at a fold, and a
// message check that finds nothing new.
//
// Each figure runs beside its floor, the least any reader or writer of the same file has to do, and is reported as a
// ratio to it, so that a noisy machine moves both together:
//   - the load floor reads the file, parses it with pugixml (the flags the table uses) and walks every row's
//     attributes, converting the numbers with std::from_chars, into no table;
//   - the save floor formats the same rows into the same bytes with std::to_chars and writes them as the table does:
//     a temporary file, one write, fsync, rename, fsync of the folder;
//   - the tick floor appends the tick's two rows, in the file's row form, to a plain file, each with one write and
//     fdatasync, as each of the tick's two saves has its row on disk when it returns;
//   - the message check's floor sends the same request with cpp-httplib's client and finds the newest of the same
//     dates in a plain vector.
// A figure and its floor run one after the other for each size, and the last lines printed give the ratios (run with
// --benchmark_repetitions=5 for steadier ones). Bytes written are what the process passed to write() and its kin
// (/proc/self/io, "wchar"; a socket's sends are not counted).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <pugixml.hpp>
#ifdef BENCH_STORE_TEST_CABINET
#include <httplib.h>
#endif

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "RatioReporter.h"
#include "core/base/AtomicFile.h"
#include "core/store/BalanceHistory.h"
#include "core/store/TrafficObservation.h"
#include "core/store/UnitDM.h"
#ifdef BENCH_STORE_TEST_CABINET
#include "TestCabinet.h"
#include "core/base/Win1251.h"
#include "core/cabinet/UnitZentik.h"
#include "core/store/MessageStore.h"
#endif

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

// ---- a refresh tick's readings, stored

// What the process has passed to read() and write() and their kin so far (/proc/self/io).
struct TIoCounts {
    std::uint64_t Read = 0;    // rchar
    std::uint64_t Written = 0; // wchar
};

TIoCounts IoCounts() {
    std::ifstream io("/proc/self/io");
    TIoCounts counts;
    std::string name;
    std::uint64_t value = 0;
    while (io >> name >> value) {
        if (name == "rchar:")
            counts.Read = value;
        else if (name == "wchar:")
            counts.Written = value;
    }
    return counts;
}

// The stores' folder of this run, apart from the history benchmarks' folder, which each of them removes.
const std::filesystem::path& StoresFolder() {
    static const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("zentik-bench-stores-" + std::to_string(::getpid()));
    return folder;
}

// A program folder whose DB the demo provider seeded with `days` of what zentik stores (the balance history, a row a
// day and one per payment; the payments; the traffic history, five rows a day), copied afresh for each run, which
// adds to it.
std::string SeededStore(int days) {
    const std::filesystem::path seeded = StoresFolder() / ("seeded-" + std::to_string(days));
    if (!std::filesystem::exists(seeded / "DB")) {
        const std::string command = std::string(ZENTIK_DEMO_PROVIDER_PATH) + " --seed-history '" + seeded.string() +
                                    "' --history-days " + std::to_string(days);
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("the demo provider did not seed " + seeded.string());
    }
    const std::filesystem::path copy = StoresFolder() / ("run-" + std::to_string(days));
    std::filesystem::remove_all(copy);
    std::filesystem::copy(seeded, copy, std::filesystem::copy_options::recursive);
    return copy.string();
}

std::uintmax_t SizeOrZero(const std::filesystem::path& file) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    return ec ? 0 : size;
}

double Median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
    return values[values.size() / 2];
}

double Mean(const std::vector<double>& values) {
    double sum = 0;
    for (const double v : values)
        sum += v;
    return values.empty() ? 0 : sum / static_cast<double>(values.size());
}

// The readings of refresh ticks two minutes apart, each with the basic account's balance a little lower and the
// watched traffic grown, as the account state records them: the balance history's row, then the traffic history's.
class TTicks {
public:
    explicit TTicks(zentik::TDM& dm) : FDM(dm) {
        zentik::TDataTable& balance = dm.ADODSBalanceHistory;
        balance.Last();
        FAccount = balance.FieldByName("Account").AsInteger();
        FBalance = balance.FieldByName("Balance").AsCurrency();
        FCredit = balance.FieldByName("Credit").AsCurrency();
        // The session's first reading sets the traffic's baseline.
        (void)zentik::ObserveTraffic(FSession, dm.ADODSTrafficHistory, "Internet", FMb, FBalance, FNow);
    }

    void Next() {
        FNow.Value += 2.0 / 1440;
        FBalance = FBalance - zentik::Currency::FromRaw(3700);
        FMb += 3.25;
    }
    // Records the tick's two rows and saves each table after its row, as the tray program does (Save), or as it did
    // before the journal (`whole`: the table's whole file each time).
    void Store(bool whole) {
        if (zentik::RecordBalance(FDM.ADODSBalanceHistory, FAccount, FBalance, FCredit, FNow))
            Save(FDM.ADODSBalanceHistory, FDM.FBalanceHistoryFileName, whole);
        if (zentik::ObserveTraffic(FSession, FDM.ADODSTrafficHistory, "Internet", FMb, FBalance, FNow))
            Save(FDM.ADODSTrafficHistory, FDM.FTrafficHistoryFileName, whole);
    }
    // Records the tick's two rows without saving them; their text in the files' row form, a line each.
    std::vector<std::string> Rows() {
        std::vector<std::string> rows;
        for (zentik::TDataTable* table : {&FDM.ADODSBalanceHistory, &FDM.ADODSTrafficHistory}) {
            const bool added = table == &FDM.ADODSBalanceHistory
                                   ? zentik::RecordBalance(*table, FAccount, FBalance, FCredit, FNow)
                                   : zentik::ObserveTraffic(FSession, *table, "Internet", FMb, FBalance, FNow);
            if (added)
                rows.push_back(table->RowXml(static_cast<std::size_t>(table->RecordCount() - 1)) + '\n');
        }
        return rows;
    }

private:
    void Save(zentik::TDataTable& table, const std::string& file, bool whole) {
        if (whole)
            table.SaveToFile(file);
        else if (!FDM.Save(table))
            throw std::runtime_error("the store did not save " + file);
    }

    zentik::TDM& FDM;
    std::int32_t FAccount = 0;
    zentik::Currency FBalance;
    zentik::Currency FCredit;
    zentik::TSessionCounters FSession;
    double FMb = 2000;
    zentik::TDateTime FNow = zentik::Now();
};

// Ticks over a store seeded with range(0) days. Each tick's bytes are counted on its own: a typical tick writes its
// rows to the journal, and one tick in a few thousand, the journal past its limit, folds it into the files.
void RunTicks(benchmark::State& state, bool whole) {
    zentik::TDM dm(SeededStore(static_cast<int>(state.range(0))));
    dm.DataModuleCreate();
    const std::filesystem::path journal = std::filesystem::path(dm.FTrafficHistoryFileName).parent_path() / "journal";
    TTicks ticks(dm);
    const int rowsBefore = dm.ADODSBalanceHistory.RecordCount() + dm.ADODSTrafficHistory.RecordCount();
    const std::uint64_t readingCost = [] { // what reading /proc/self/io itself adds to rchar
        const TIoCounts first = IoCounts();
        return IoCounts().Read - first.Read;
    }();
    std::vector<double> written, wall, foldWritten, foldWall;
    std::uint64_t read = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ticks.Next();
        const std::uintmax_t journalBefore = SizeOrZero(journal);
        const TIoCounts before = IoCounts();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        ticks.Store(whole);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        const TIoCounts after = IoCounts();
        const double bytes = static_cast<double>(after.Written - before.Written);
        read += after.Read - before.Read - std::min(readingCost, after.Read - before.Read);
        written.push_back(bytes);
        wall.push_back(ms);
        if (SizeOrZero(journal) < journalBefore) { // written whole, and the journal ended
            foldWritten.push_back(bytes);
            foldWall.push_back(ms);
        }
        state.ResumeTiming();
    }
    const double n = static_cast<double>(written.size());
    if (dm.ADODSBalanceHistory.RecordCount() + dm.ADODSTrafficHistory.RecordCount() !=
        rowsBefore + 2 * static_cast<int>(n)) {
        state.SkipWithError("a tick did not add its two rows");
        return;
    }
    const double typical = Median(written);
    state.counters["B/tick"] = typical;
    state.counters["B/tick amortised"] = Mean(written);
    state.counters["B read/tick amortised"] = static_cast<double>(read) / n;
    state.counters["ms/tick median"] = Median(wall);
    if (!whole) {
        state.counters["folds"] = static_cast<double>(foldWritten.size());
        state.counters["B/fold"] = Mean(foldWritten);
        state.counters["ms/fold"] = Mean(foldWall);
        // A fold comes once the typical ticks' journal lines pass the limit: its bytes spread over those ticks.
        if (!foldWritten.empty() && typical > 0)
            state.counters["B/tick by the limit"] =
                typical + Mean(foldWritten) / (static_cast<double>(zentik::TDM::kJournalLimit) / typical);
    }
}

void BM_Tick(benchmark::State& state) {
    RunTicks(state, false);
}

void BM_TickWholeFiles(benchmark::State& state) {
    RunTicks(state, true);
}

// The same two rows' bytes, each appended to a plain file and on disk before the next: write, fdatasync.
void BM_TickFloor(benchmark::State& state) {
    zentik::TDM dm(SeededStore(static_cast<int>(state.range(0))));
    dm.DataModuleCreate();
    TTicks ticks(dm);
    ticks.Next();
    const std::vector<std::string> rows = ticks.Rows();
    if (rows.size() != 2) {
        state.SkipWithError("a tick did not make its two rows");
        return;
    }
    const std::string file = (std::filesystem::path(dm.FTrafficHistoryFileName).parent_path() / "floor").string();
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    std::uint64_t written = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const TIoCounts before = IoCounts();
        state.ResumeTiming();
        for (const std::string& row : rows)
            if (::write(fd, row.data(), row.size()) != static_cast<ssize_t>(row.size()) || ::fdatasync(fd) != 0)
                std::perror("floor append");
        state.PauseTiming();
        written += IoCounts().Written - before.Written;
        state.ResumeTiming();
    }
    ::close(fd);
    state.counters["B/tick"] = static_cast<double>(written) / static_cast<double>(state.iterations());
}

#ifdef BENCH_STORE_TEST_CABINET
// ---- a message check that finds nothing new

// A program folder whose store holds `count` messages, six hours apart up to an hour ago, all read.
std::string MessageStore(int count) {
    const std::filesystem::path folder = StoresFolder() / ("messages-" + std::to_string(count));
    if (std::filesystem::exists(folder / "DB" / "message.xml"))
        return folder.string();
    zentik::TDM dm(folder.string());
    dm.DataModuleCreate();
    zentik::TDataTable& messages = dm.ADODSMessages;
    const std::string subject = zentik::Utf8ToWin1251("Плановые работы на сети");
    const std::string body = zentik::Utf8ToWin1251(
        "Уважаемый абонент! В ночь с субботы на воскресенье с 02:00 до 05:00 на сети проводятся плановые работы. "
        "Доступ в Интернет может прерываться на несколько минут. Приносим извинения за неудобства. "
        "Подробности на сайте провайдера и по телефону службы поддержки.");
    const double newest = zentik::Now().Value - 1.0 / 24;
    {
        const zentik::TControlsDisabled batch(messages);
        for (int i = 0; i < count; ++i) {
            messages.Append();
            messages.FieldByName("SendDate").SetAsDateTime(zentik::TDateTime{newest - i * 0.25});
            messages.FieldByName("ReadDate").SetAsDateTime(zentik::TDateTime{newest - i * 0.25 + 0.01});
            messages.FieldByName("Subject").SetAsString(subject);
            messages.FieldByName("Message").SetAsString(body);
            messages.FieldByName("State").SetAsInteger(0);
            messages.Post();
        }
    }
    dm.DataModuleDestroy();
    return folder.string();
}

// The test cabinet, its message list empty, and a client logged in to it.
struct TMessageCabinet {
    zentik::test::TTestCabinet Cabinet;
    zentik::TZentik Zentik{zentik::TFormatSettings::Russian()};

    explicit TMessageCabinet(const std::string& folder) {
        auto account = Cabinet.Account();
        account.Pages["user_additional"] = "<H1>Сообщения</H1>\r\n<TABLE>\r\n</TABLE>\r\n";
        Cabinet.SetAccount(account);
        Cabinet.Start();
        Zentik.HTTPNativeURL = Cabinet.BaseUrl();
        Zentik.Login = account.Login;
        Zentik.Password = account.Password;
        Zentik.LogFileName = folder + "/zentik.log";
        if (!Zentik.Connect())
            throw std::runtime_error("no login to the test cabinet");
    }
};

// What the messages page's periodic check does (CheckNewMessages, then the store's Save) over a store of range(0)
// messages, the cabinet having none newer.
void BM_MessageCheck(benchmark::State& state) {
    const std::string folder = MessageStore(static_cast<int>(state.range(0)));
    zentik::TDM dm(folder);
    dm.DataModuleCreate();
    TMessageCabinet cabinet(folder);
    std::uint64_t written = 0, storeWritten = 0;
    int added = 0;
    const std::size_t requestsBefore = cabinet.Cabinet.Targets().size();
    for (auto _ : state) {
        state.PauseTiming();
        const TIoCounts before = IoCounts();
        state.ResumeTiming();
        added += zentik::CheckNewMessages(cabinet.Zentik, dm.ADODSMessages, zentik::Now());
        state.PauseTiming();
        const TIoCounts checked = IoCounts();
        state.ResumeTiming();
        (void)dm.Save(dm.ADODSMessages);
        state.PauseTiming();
        const TIoCounts saved = IoCounts();
        written += saved.Written - before.Written;
        storeWritten += saved.Written - checked.Written;
        state.ResumeTiming();
    }
    if (added != 0)
        state.SkipWithError("the check found new messages");
    const double n = static_cast<double>(state.iterations());
    state.counters["B written/check"] = static_cast<double>(written) / n;
    state.counters["B written by Save"] = static_cast<double>(storeWritten) / n;
    state.counters["requests/check"] = static_cast<double>(cabinet.Cabinet.Targets().size() - requestsBefore) / n;
}

// The same requests sent with cpp-httplib's client, and the newest of the same dates found in a vector.
void BM_MessageCheckFloor(benchmark::State& state) {
    const std::string folder = MessageStore(static_cast<int>(state.range(0)));
    zentik::TDM dm(folder);
    dm.DataModuleCreate();
    TMessageCabinet cabinet(folder);
    const std::size_t first = cabinet.Cabinet.Targets().size();
    (void)zentik::CheckNewMessages(cabinet.Zentik, dm.ADODSMessages, zentik::Now());
    const std::vector<std::string> all = cabinet.Cabinet.Targets();
    const std::vector<std::string> targets(all.begin() + static_cast<std::ptrdiff_t>(first), all.end());
    const zentik::TDataTable& messages = dm.ADODSMessages;
    const auto column = static_cast<std::size_t>(messages.FieldIndex("SendDate"));
    std::vector<double> dates;
    for (std::size_t row = 0; row < static_cast<std::size_t>(messages.RecordCount()); ++row)
        dates.push_back(messages.NumberAt(row, column));
    httplib::Client client("127.0.0.1", cabinet.Cabinet.Port());
    for (auto _ : state) {
        benchmark::DoNotOptimize(*std::max_element(dates.begin(), dates.end()));
        for (const std::string& target : targets) {
            const auto answer = client.Get(target);
            if (!answer || answer->status != 200) {
                state.SkipWithError("the cabinet did not answer");
                return;
            }
            benchmark::DoNotOptimize(answer->body.size());
        }
    }
}
#endif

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
                ->ComputeStatistics("min", zentik::bench::Fastest);
    // Ticks over a store of two months and of twenty years: 5,000 of them (a week of two-minute refreshes) take the
    // journal past its limit, and the fold that follows, once; before the journal, each one wrote the tables whole.
    const std::pair<const char*, TBenchmark> ticks[] = {
        {"TickFloor", BM_TickFloor}, {"Tick", BM_Tick}, {"TickWholeFiles", BM_TickWholeFiles}};
    for (const std::int64_t days : {60, 7305})
        for (const auto& [name, function] : ticks)
            benchmark::RegisterBenchmark(name, function)
                ->Arg(days)
                ->Iterations(function == BM_TickWholeFiles ? 100 : 5000)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->ComputeStatistics("min", zentik::bench::Fastest);
#ifdef BENCH_STORE_TEST_CABINET
    // The messages page's check, every few minutes, over a store of 20,000 messages, with nothing new.
    const std::pair<const char*, TBenchmark> checks[] = {{"MessageCheckFloor", BM_MessageCheckFloor},
                                                         {"MessageCheck", BM_MessageCheck}};
    for (const auto& [name, function] : checks)
        benchmark::RegisterBenchmark(name, function)
            ->Arg(20'000)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->ComputeStatistics("min", zentik::bench::Fastest);
#endif
    zentik::bench::TRatioReporter reporter({
        {"Save", "SaveFloor", "save", "rows"},
        {"Load", "LoadFloor", "load", "rows"},
        {"Tick", "TickFloor", "a tick's two saves, amortised, over a store of", "days"},
        {"TickWholeFiles", "TickFloor", "the same with each table written whole, as before, over", "days"},
        {"MessageCheck", "MessageCheckFloor", "a message check with nothing new over", "messages"},
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(StoresFolder(), ec);
    return 0;
}
