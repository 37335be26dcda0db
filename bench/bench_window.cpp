// SPDX-License-Identifier: GPL-3.0-or-later
// The tray program against the demo provider, offscreen: time from creation to the first tray display, resident
// memory after start-up, after an hour of refresh ticks and once the history sub-tab has been shown, CPU while idle
// between ticks, and CPU per refresh tick over two months and over twenty years of stored history.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>

#include "ProcessMemory.h"
#include "TestProcess.h"
#include "TestSandbox.h"
#include "core/base/TickCount.h"
#include "core/platform/ProgramFolder.h"
#include "core/platform/TAutorun.h"
#include "core/platform/TDataProtection.h"
#include "core/platform/TRegistry.h"
#include "gui/app/UnitFormMain.h"
#include "gui/pages/THistoryPage.h"

namespace {

using namespace zentik;

struct TSilentUi : TUserInterface {
    void ShowMessage(const QString&, const QString&, bool) override {}
    bool Confirm(const QString&, const QString&) override { return false; }
    bool Balloon(const QString&, const QString&, int, TBalloonIcon) override { return true; }
    void OpenUrl(const QString&) override {}
};

// One demo provider and one sandbox with the demo subscriber stored, for every benchmark.
int FreeUdpPort() {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

struct TDemo {
    int EchoPort = 0;
    int Port = 0;
    test::TSandbox Box;
    std::unique_ptr<test::TChildProcess> Provider;
    std::unique_ptr<TScopedProgramFolder> Folder;

    explicit TDemo(int historyDays) {
        std::ofstream(Box.File("machine-id")) << "bench\n";
        Folder = std::make_unique<TScopedProgramFolder>(Box.File("program"));
        EchoPort = FreeUdpPort();
        Provider = std::make_unique<test::TChildProcess>(std::vector<std::string>{
            ZENTIK_DEMO_PROVIDER_PATH, "--port", "0", "--echo-port", std::to_string(EchoPort)});
        const std::string line = Provider->ReadLine();
        Port = std::stoi(line.substr(10));
        // Two months of history, as the demo has it, for the history sub-tab to draw (or as many days as asked).
        const std::string seed = std::string(ZENTIK_DEMO_PROVIDER_PATH) + " --seed-history '" + Box.File("program") +
                                 "' --history-days " + std::to_string(historyDays);
        if (std::system(seed.c_str()) != 0)
            throw std::runtime_error("the demo history could not be seeded");
        const std::string base = "http://127.0.0.1:" + line.substr(10);
        TRegistry registry(Box.File("registry.reg"));
        TDataProtection protection(Box.File("protect.key"), Box.File("machine-id"));
        TAutorun autorun(Box.File("Zentik.desktop"));
        TLocalSettingsStore store(registry, protection, autorun);
        TLocalSettings s;
        s.WEBRoot = base + "/zentik/";
        s.Login = "demo";
        s.Password = "demo";
        s.StartupWindowsMinimize = true;
        for (const char* name : {"WEBRoot", "Login", "Password", "StartupWindowsMinimize"})
            store.MarkEdited(name);
        store.SaveToIniLocal(s, "/x/zentik");
    }
    std::unique_ptr<TFormMain> Form() {
        TFormMainOptions options;
        options.RegistryFile = Box.File("registry.reg");
        options.KeyFile = Box.File("protect.key");
        options.MachineIdFile = Box.File("machine-id");
        options.AutostartFile = Box.File("Zentik.desktop");
        options.LocalAddresses = [] { return std::vector<std::string>{}; };
        options.UserInterface = std::make_unique<TSilentUi>();
        return std::make_unique<TFormMain>(std::move(options));
    }
};

// The demos made, by their days of history; ended before main returns, while what they restore still exists.
std::map<int, std::unique_ptr<TDemo>>& Demos() {
    static std::map<int, std::unique_ptr<TDemo>> demos;
    return demos;
}

// The demo with two months of stored history, or with `historyDays`: a provider and a sandbox each.
TDemo& Demo(int historyDays = 60) {
    std::unique_ptr<TDemo>& demo = Demos()[historyDays];
    if (!demo)
        demo = std::make_unique<TDemo>(historyDays);
    return *demo;
}

// What the mappings of the libraries whose names hold `part` have resident.
double ResidentLibraryMb(const std::string& part) {
    double kb = 0;
    for (const auto& [name, resident] : bench::ResidentKbByMapping())
        if (name.find(part) != std::string::npos)
            kb += resident;
    return kb / 1024.0;
}

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_StartToFirstTrayDisplay(benchmark::State& state) {
    for (auto _ : state) {
        auto form = Demo().Form();
        form->FormCreate(); // ends with the first tray display and the timer started
        if (form->TrayImageIndex() != 1)
            state.SkipWithError("the demo account was not shown");
        state.PauseTiming();
        form->FormDestroy();
        form.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StartToFirstTrayDisplay)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_MemoryAndIdle(benchmark::State& state) {
    for (auto _ : state) {
        std::uint32_t now = 1'000'000;
        TScopedTickSource ticks([&now] { return now; });
        auto form = Demo().Form();
        form->FormCreate();
        state.counters["rss MB after start"] = bench::ResidentMb();
        // The charts' libraries come with the charts module when the history sub-tab is first shown: none yet.
        state.counters["rss MB of Qt Charts and OpenGL after start"] =
            ResidentLibraryMb("libQt6Charts") + ResidentLibraryMb("libQt6OpenGL");
        // An hour of two-minute ticks; each one finds the kept summary stale and asks again.
        for (int i = 0; i < 30; ++i) {
            now += 120'000;
            form->TimerTimer();
        }
        state.counters["rss MB after an hour of ticks"] = bench::ResidentMb();
        // Idle between ticks: the event loop alone for a minute (timers of a few seconds come and go in it).
        const double cpuBefore = CpuSeconds();
        QElapsedTimer wall;
        wall.start();
        QTimer::singleShot(60000, qApp, &QCoreApplication::quit);
        QCoreApplication::exec();
        state.counters["idle CPU %"] =
            100.0 * (CpuSeconds() - cpuBefore) / (static_cast<double>(wall.elapsed()) / 1000.0);
        // The history sub-tab's charts are made when it is first shown; what they cost comes only then.
        form->PageControlMain->setCurrentWidget(form->TSInfo);
        form->PageControlInfo->setCurrentWidget(form->TSHistory);
        form->TSHistory->grab(); // laid out and painted once
        QCoreApplication::processEvents();
        state.counters["rss MB after the history is shown"] = bench::ResidentMb();
        form->FormDestroy();
    }
}
BENCHMARK(BM_MemoryAndIdle)->Unit(benchmark::kMillisecond)->Iterations(1);

// Pings the responder from another thread, one at a time; the median round trip in ms.
double MedianPingMs(int port, int count, std::atomic<bool>& done) {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    timeval wait{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        const auto start = std::chrono::steady_clock::now();
        ::sendto(fd, "ping", 4, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        char reply[16];
        if (::recv(fd, reply, sizeof reply, 0) == 4)
            times.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::close(fd);
    done = true;
    if (times.empty())
        return -1;
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void BM_EchoRoundTrip(benchmark::State& state) {
    const bool duringRequest = state.range(0) != 0;
    for (auto _ : state) {
        auto form = Demo().Form();
        form->FormCreate();
        std::atomic<bool> done = false;
        double median = 0;
        std::thread prober([&] { median = MedianPingMs(Demo().EchoPort, 50, done); });
        if (duringRequest) {
            // A cabinet request that waits two seconds; the pings arrive while it waits.
            httplib::Client control("127.0.0.1", Demo().Port);
            control.Post("/control/fault", "{\"path\":\"/cgi-bin/user5\",\"delayMs\":2000,\"count\":-1}",
                         "application/json");
            form->Zentik->ReadTimeout = 5000;
            while (!done)
                form->Zentik->GetUserInfo(false);
            control.Post("/control/clear-faults", "{}", "application/json");
        } else {
            while (!done)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        prober.join();
        state.counters["median ping ms"] = median;
        form->FormDestroy();
    }
}
BENCHMARK(BM_EchoRoundTrip)->Arg(0)->Arg(1)->ArgNames({"during request"})->Unit(benchmark::kMillisecond)->Iterations(1);

// CPU a refresh tick costs with the window on its information page (where it stays for a subscriber who keeps it
// hidden), over the demo's store seeded with range(0) days of history. With range(1) the balance moves before every
// tick, so that each tick also stores a row of the balance history and makes the forecast again from it.
constexpr int kTicks = 100;

// Milliseconds of CPU per tick measured, by (days, balance moves), for the ratio printed at the end.
std::map<std::pair<std::int64_t, std::int64_t>, double>& TickCpuMs() {
    static std::map<std::pair<std::int64_t, std::int64_t>, double> measured;
    return measured;
}

void BM_TickCpu(benchmark::State& state) {
    TDemo& demo = Demo(static_cast<int>(state.range(0)));
    const bool balanceMoves = state.range(1) != 0;
    // Each demo has its store in its own sandbox: the program folder points at this one's, whichever was made last.
    const TScopedProgramFolder folder(demo.Box.File("program"));
    httplib::Client control("127.0.0.1", demo.Port);
    for (auto _ : state) {
        std::uint32_t now = 1'000'000;
        TScopedTickSource ticks([&now] { return now; });
        auto form = demo.Form();
        form->FormCreate();
        // The program comes up on the news page when the provider has one, as the demo does; the information page is
        // where a tick reads the summary alone. Offscreen there is no tray, and the window shows for want of one: it
        // goes back where a subscriber's tray keeps it, hidden, and paints nothing.
        form->PageControlMain->setCurrentWidget(form->TSInfo);
        form->hide();
        QCoreApplication::processEvents();
        // A few ticks first, which the measure leaves out: the first of a run opens the connection and warms the
        // caches.
        for (int i = 0; i < 5; ++i) {
            now += 120'000;
            form->TimerTimer();
        }
        const int rowsBefore = form->DM->ADODSBalanceHistory.RecordCount();
        double cpu = 0, wallMs = 0;
        for (int i = 0; i < kTicks; ++i) {
            if (balanceMoves) {
                // 500.00 and down by 0.37 a tick: the provider's side, outside the time measured.
                const std::int64_t kopecks = 50000 - 37 * static_cast<std::int64_t>(i % 1000);
                char balance[64];
                std::snprintf(balance, sizeof balance, "{\"balance\":\"%lld.%02lld\"}",
                              static_cast<long long>(kopecks / 100), static_cast<long long>(kopecks % 100));
                control.Post("/control/balance", balance, "application/json");
            }
            now += 120'000; // two minutes: the kept summary is stale
            const double before = CpuSeconds();
            QElapsedTimer wall;
            wall.start();
            form->TimerTimer();
            wallMs += static_cast<double>(wall.nsecsElapsed()) / 1e6;
            cpu += CpuSeconds() - before;
        }
        const int rowsAdded = form->DM->ADODSBalanceHistory.RecordCount() - rowsBefore;
        if (balanceMoves != (rowsAdded == kTicks)) {
            state.SkipWithError("the ticks did not store the balance as it moved");
            return;
        }
        state.counters["CPU ms/tick"] = 1000.0 * cpu / kTicks;
        state.counters["wall ms/tick"] = wallMs / kTicks;
        state.counters["balance rows"] = form->DM->ADODSBalanceHistory.RecordCount();
        state.counters["traffic rows"] = form->DM->ADODSTrafficHistory.RecordCount();
        TickCpuMs()[{state.range(0), state.range(1)}] = 1000.0 * cpu / kTicks;
        form->FormDestroy();
    }
}
BENCHMARK(BM_TickCpu)
    ->Args({60, 0})
    ->Args({7305, 0})
    ->Args({60, 1})
    ->Args({7305, 1})
    ->ArgNames({"days", "balance moves"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Demos().clear();
    // Twenty years of history against two months: what a tick costs should hardly depend on it.
    for (const std::int64_t moves : {0, 1}) {
        const auto years = TickCpuMs().find({7305, moves}), months = TickCpuMs().find({60, moves});
        if (years != TickCpuMs().end() && months != TickCpuMs().end())
            std::printf("CPU per tick%s, twenty years of history against two months: %.2fx (%.2f ms against %.2f ms)\n",
                        moves ? " (the balance moving)" : "", years->second / months->second, years->second,
                        months->second);
    }
    return 0;
}
