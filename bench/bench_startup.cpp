// SPDX-License-Identifier: GPL-3.0-or-later
// The tray program as a subscriber starts it, measured from outside: the time from exec to its first display with
// the figures shown (it says so on NOTIFY_SOCKET, as a Type=notify service does), and what it holds resident once
// started. Each figure is set against its floors, measured in the same run, turn about with it: bench_bare_qt, a Qt
// widgets program of the same shape (main window, tabs, tree, table, text browser, tray icon, UDP socket) that does
// nothing else, and bench_bare_qt_transport, the same that also decrypts a secret with OpenSSL and makes one request
// with libcurl before its first display, as zentik must. All run offscreen, where there is no notification area, so
// all show their windows.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ProcessMemory.h"
#include "TestNotify.h"
#include "TestProcess.h"
#include "TestSandbox.h"

extern char** environ;

namespace {

using namespace zentik;
using Clock = std::chrono::steady_clock;

// How long a program runs after its first display before its memory is read: the first paints and the requests
// that start-up leaves behind are done by then.
constexpr auto kSettle = std::chrono::seconds(2);

int Run(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The demo provider and a subscriber's own folders with the demo subscriber stored, as scripts/run-demo has them:
// settings stored with zentik-cli and two months of history in the program folder.
struct TDemo {
    test::TSandbox Box;
    std::unique_ptr<test::TChildProcess> Provider;
    std::string Base; // http://127.0.0.1:PORT

    TDemo() {
        Provider =
            std::make_unique<test::TChildProcess>(std::vector<std::string>{ZENTIK_DEMO_PROVIDER_PATH, "--port", "0"});
        const std::string line = Provider->ReadLine();
        if (line.rfind("LISTENING ", 0) != 0)
            throw std::runtime_error("the demo provider did not start");
        const std::string base = Base = "http://127.0.0.1:" + line.substr(10);
        for (const char* folder : {"config", "data", "program", "run"})
            std::filesystem::create_directory(Box.File(folder));
        std::filesystem::permissions(Box.File("run"), std::filesystem::perms::owner_all);
        ::setenv("XDG_CONFIG_HOME", Box.File("config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", Box.File("data").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", Box.File("run").c_str(), 1);
        ::setenv("ZENTIK_PROGRAM_FOLDER", Box.File("program").c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("LANG", "ru_RU.UTF-8", 1);
        const std::string cli = std::string(ZENTIK_CLI_PATH) + " settings set ";
        const bool stored =
            Run(cli + "WEBRoot '" + base + "/zentik/' >/dev/null") == 0 && Run(cli + "Login demo >/dev/null") == 0 &&
            Run("ZENTIK_PASSWORD=demo " + cli + "Password >/dev/null") == 0 &&
            Run(cli + "StartupWindowsMinimize 1 >/dev/null") == 0 &&
            Run(std::string(ZENTIK_DEMO_PROVIDER_PATH) + " --seed-history '" + Box.File("program") + "' >/dev/null") ==
                0;
        if (!stored)
            throw std::runtime_error("the demo subscriber could not be stored");
    }
};

TDemo& Demo() {
    static TDemo demo;
    return demo;
}

struct TStart {
    double Ms = 0;                        // exec to the first display
    double ResidentMb = 0;                // once settled
    std::map<std::string, double> Mapped; // the same by mapping, in kB
};

// Starts `program` with its output on /dev/null, waits for READY=1 on a socket of its own and for the program to
// settle, reads its memory and ends it.
TStart StartOnce(const std::vector<std::string>& command) {
    const std::string& program = command.front();
    const std::string socketPath = Demo().Box.File("notify");
    ::unlink(socketPath.c_str());
    const test::TNotifyListener listener(socketPath, 30);
    if (!listener.Bound())
        throw std::runtime_error("no notify socket at " + socketPath);
    ::setenv("NOTIFY_SOCKET", socketPath.c_str(), 1);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const std::string& word : command)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const Clock::time_point start = Clock::now();
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::unsetenv("NOTIFY_SOCKET");
    if (spawned != 0)
        throw std::runtime_error("cannot start " + program);
    if (!listener.WaitFor("READY=1")) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        throw std::runtime_error(program + " did not say it was ready");
    }
    TStart result;
    result.Ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::this_thread::sleep_for(kSettle);
    result.ResidentMb = bench::ResidentMb(std::to_string(pid));
    result.Mapped = bench::ResidentKbByMapping(std::to_string(pid));
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    return result;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The mappings where the program holds most beyond its floor, largest first.
void PrintWhereTheMemoryGoes(const TStart& figure, const TStart& floor) {
    std::vector<std::pair<double, std::string>> beyond;
    for (const auto& [name, kb] : figure.Mapped) {
        const auto same = floor.Mapped.find(name);
        beyond.emplace_back(kb - (same == floor.Mapped.end() ? 0 : same->second), name);
    }
    std::sort(beyond.rbegin(), beyond.rend());
    std::printf("resident by mapping (kB):");
    double shown = 0;
    for (std::size_t i = 0; i < beyond.size() && i < 16; ++i) {
        std::printf("%s %s %+.0f", i ? "," : "", beyond[i].second.c_str(), beyond[i].first);
        shown += beyond[i].first;
    }
    double total = 0;
    for (const auto& entry : beyond)
        total += entry.first;
    std::printf(", everything else %+.0f\n", total - shown);
}

// The medians of every start, and the last start's mappings.
struct TProgram {
    std::vector<double> Ms, Mb;
    TStart Last;
    void Add(TStart start) {
        Ms.push_back(start.Ms);
        Mb.push_back(start.ResidentMb);
        Last = std::move(start);
    }
};
TProgram gZentik, gBare, gTransport;

// zentik and its two floors, turn about, one start of each per iteration.
void BM_StartToFirstDisplay(benchmark::State& state) {
    const std::vector<std::string> bare{BENCH_BARE_QT_PATH};
    const std::vector<std::string> transport{BENCH_BARE_QT_TRANSPORT_PATH, Demo().Base + "/zentik/default.ini"};
    const std::vector<std::string> zentik{ZENTIK_PATH};
    for (auto _ : state) {
        gBare.Add(StartOnce(bare));
        gTransport.Add(StartOnce(transport));
        TStart figure = StartOnce(zentik);
        state.SetIterationTime(figure.Ms / 1000.0);
        gZentik.Add(std::move(figure));
    }
    state.counters["rss MB"] = Median(gZentik.Mb);
    state.counters["floor ms"] = Median(gBare.Ms);
    state.counters["floor rss MB"] = Median(gBare.Mb);
    state.counters["transport floor ms"] = Median(gTransport.Ms);
    state.counters["transport floor rss MB"] = Median(gTransport.Mb);
}
BENCHMARK(BM_StartToFirstDisplay)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (gZentik.Ms.empty())
        return 0;
    const double ms = Median(gZentik.Ms), mb = Median(gZentik.Mb);
    for (const auto& [floor, name] : {std::pair{&gBare, "its floor"}, std::pair{&gTransport, "its transport floor"}}) {
        const double floorMs = Median(floor->Ms), floorMb = Median(floor->Mb);
        std::printf(
            "start-up from exec to the first display: %.2fx %s (%.0f ms against %.0f ms; target: under 300 ms)\n",
            ms / floorMs, name, ms, floorMs);
        std::printf("resident after start-up: %.2fx %s (%.1f MB against %.1f MB; target: within 1.35x of the bare "
                    "floor)\n",
                    mb / floorMb, name, mb, floorMb);
    }
    std::printf("beyond the floor, ");
    PrintWhereTheMemoryGoes(gZentik.Last, gBare.Last);
    std::printf("beyond the transport floor, ");
    PrintWhereTheMemoryGoes(gZentik.Last, gTransport.Last);
    return 0;
}
