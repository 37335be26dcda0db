// SPDX-License-Identifier: GPL-3.0-or-later
// How long `zentik-cli status` holds a status bar that polls it, measured from outside (a fresh process per poll, as
// a bar runs it) against the demo provider: when the cabinet is gone, silent, or slow to give its configuration. The
// poll answers from its cache once its wait is over and leaves the look at the cabinet going on in the background;
// the figure to compare is its wait (the read time-out learnt, 3 s before one is known, at most 5 s).
#include <benchmark/benchmark.h>

#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TestProcess.h"
#include "TestSandbox.h"

namespace {

using namespace zentik;
using Clock = std::chrono::steady_clock;

// The demo provider and a subscriber's folders; each poll names the runtime folder that holds its cache.
struct TStatusBench {
    test::TSandbox Box;
    std::unique_ptr<test::TChildProcess> Provider;
    int Port = 0;
    int Folders = 0;

    TStatusBench() {
        Provider = std::make_unique<test::TChildProcess>(
            std::vector<std::string>{ZENTIK_DEMO_PROVIDER_PATH, "--port", "0", "--record", Box.File("requests.jsonl")});
        const std::string line = Provider->ReadLine();
        if (line.rfind("LISTENING ", 0) != 0)
            throw std::runtime_error("the demo provider did not start");
        Port = std::stoi(line.substr(10));
    }
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(Port); }
    // A fresh runtime folder, private as a session's is: a cache of its own.
    std::string NewRunFolder() {
        const std::string folder = Box.File("run" + std::to_string(++Folders));
        std::filesystem::create_directories(folder);
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
        return folder;
    }
    // One poll; `fromWebRoot`: the cabinet named by the configuration the web root serves, else by --url.
    test::TCommandRun Poll(const std::string& run, const std::string& args, bool fromWebRoot = false) const {
        const std::string target = fromWebRoot ? "--webroot " + Base() + "/zentik/" : "--url " + Base() + "/cgi-bin/";
        return test::RunCommand("XDG_CONFIG_HOME=" + Box.File("config") + " XDG_DATA_HOME=" + Box.File("data") +
                                    " XDG_CACHE_HOME=" + Box.File("cache") + " XDG_RUNTIME_DIR=" + run +
                                    " ZENTIK_PROGRAM_FOLDER=" + Box.File("program") +
                                    " ZENTIK_PASSWORD=demo setsid -w " + ZENTIK_CLI_PATH + " " + target +
                                    " --login demo --locale ru_RU status " + args + " </dev/null",
                                Box.File("stderr.txt"));
    }
    void Control(const std::string& what, const std::string& body) const {
        httplib::Client control("127.0.0.1", Port);
        const auto answer = control.Post("/control/" + what, body, "application/json");
        if (!answer || answer->status != 200)
            throw std::runtime_error("the demo provider refused /control/" + what);
    }
};

// Times one poll; false (and the benchmark stopped) when its answer is not `expected` at the start of its output.
bool TimedPoll(benchmark::State& state, const TStatusBench& bench, const std::string& run, const std::string& args,
               const std::string& expected, bool fromWebRoot = false) {
    const Clock::time_point start = Clock::now();
    const test::TCommandRun poll = bench.Poll(run, args, fromWebRoot);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (poll.Out.rfind(expected, 0) == 0)
        return true;
    state.SkipWithError(("unexpected answer: " + poll.Out + poll.Err).c_str());
    return false;
}

// Past the maximum age of one second that the polls below ask for: the next poll looks at the cabinet.
void PastMaxAge() {
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
}

// Figures in the cache, then the cabinet gone: the look fails at once.
void BM_PollCabinetGone(benchmark::State& state) {
    TStatusBench bench;
    const std::string run = bench.NewRunFolder();
    bench.Poll(run, "--max-age 1");
    bench.Provider.reset();
    for (auto _ : state) {
        PastMaxAge();
        if (!TimedPoll(state, bench, run, "--max-age 1", "1\u00a0234,56 р. ● ?\n"))
            break;
    }
}

// No figures yet and nothing listening: the failure is all there is to show.
void BM_PollNoFiguresCabinetGone(benchmark::State& state) {
    TStatusBench bench;
    bench.Port = test::UnusedPort();
    for (auto _ : state) {
        if (!TimedPoll(state, bench, bench.NewRunFolder(), "", "нет связи\n"))
            break;
    }
}

// Figures in the cache, and every request of the cabinet's answered after 4 s, far past the read time-out (500 ms).
void BM_PollSilentCabinet(benchmark::State& state) {
    TStatusBench bench;
    const std::string run = bench.NewRunFolder();
    bench.Poll(run, "--max-age 1");
    bench.Control("fault", R"({"path":"/cgi-bin/","delayMs":4000,"count":100000})");
    for (auto _ : state) {
        PastMaxAge();
        if (!TimedPoll(state, bench, run, "--max-age 1", "1\u00a0234,56 р. ● ?\n"))
            break;
    }
}

// The first poll, whose configuration takes 9 s to come: no read time-out known yet.
void BM_PollSlowConfigurationFirst(benchmark::State& state) {
    TStatusBench bench;
    for (auto _ : state) {
        bench.Control("fault", R"({"path":"/zentik/","delayMs":9000,"count":1})");
        if (!TimedPoll(state, bench, bench.NewRunFolder(), "--max-age 1", "нет связи\n", true))
            break;
    }
}

// Figures in the cache and a read time-out of a minute learnt from the configuration, which then takes 9 s to come.
void BM_PollLongReadTimeOut(benchmark::State& state) {
    TStatusBench bench;
    for (auto _ : state) {
        const std::string run = bench.NewRunFolder();
        bench.Poll(run, "--max-age 1", true);
        for (const auto& entry : std::filesystem::directory_iterator(run + "/zentik")) {
            if (entry.path().extension() != ".cache")
                continue;
            std::string cache = test::ReadFile(entry.path().string());
            const std::size_t at = cache.find("readTimeoutMs ");
            if (at != std::string::npos)
                cache.replace(at, cache.find('\n', at) - at, "readTimeoutMs 60000");
            std::ofstream(entry.path(), std::ios::trunc) << cache;
        }
        PastMaxAge();
        bench.Control("fault", R"({"path":"/zentik/","delayMs":9000,"count":1})");
        if (!TimedPoll(state, bench, run, "--max-age 1", "1\u00a0234,56 р. ● ?\n", true))
            break;
    }
}

BENCHMARK(BM_PollCabinetGone)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PollNoFiguresCabinetGone)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PollSilentCabinet)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PollSlowConfigurationFirst)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PollLongReadTimeOut)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
