// SPDX-License-Identifier: GPL-3.0-or-later
// What the tray program's refresh tick costs the provider and this processor over HTTPS: connections opened, full
// TLS handshakes and processor time per request. TZentik makes its tick's requests against the demo provider (a
// certificate authority made at run time); the provider records every request, and two plain libcurl clients send
// the same addresses in the same run: the floor, one easy handle that keeps its connection and TLS sessions, and
// the transport as it was before its connections were shared, a fresh handle and connection for every request.
// Ticks come back to back, then with pauses longer than the provider keeps an idle connection, so that every tick
// needs a new connection, which should resume the TLS session.
#include <curl/curl.h>
#include <nlohmann/json.hpp>
#include <openssl/ssl.h>

#include <time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TestPki.h"
#include "TestProcess.h"
#include "TestSandbox.h"
#include "core/cabinet/THttpClient.h"
#include "core/cabinet/UnitZentik.h"

namespace {

using namespace zentik;

constexpr int kBackToBackTicks = 25;
constexpr int kBackToBackRounds = 2; // fresh clients each round; more requests steady the processor figures
// The demo provider (cpp-httplib) closes a connection idle for 5 s.
constexpr auto kPause = std::chrono::seconds(6);
constexpr int kPausedTicks = 4;
constexpr double kSubscribers = 100000;
constexpr double kRefreshSeconds = 120; // the tray program's default refresh

double WallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The demo provider over HTTPS with a private authority, trusted through SSL_CERT_FILE as THttpClient reads it,
// recording every request it answers.
class TDemo {
public:
    TDemo() {
        const test::TPemPair ca = test::MakeCa("Bench Root");
        const test::TPemPair server = test::MakeServerCert(ca, "demo", {"localhost"}, {"127.0.0.1"});
        FTrust =
            std::make_unique<test::TScopedEnv>("SSL_CERT_FILE", test::WriteTextFile(FBox.File("ca.pem"), ca.CertPem));
        FRecord = FBox.File("requests.jsonl");
        FProvider = std::make_unique<test::TChildProcess>(
            std::vector<std::string>{ZENTIK_DEMO_PROVIDER_PATH, "--port", "0", "--tls",
                                     test::WriteTextFile(FBox.File("cert.pem"), server.CertPem),
                                     test::WriteTextFile(FBox.File("key.pem"), server.KeyPem), "--record", FRecord});
        const std::string line = FProvider->ReadLine();
        if (line.rfind("LISTENING ", 0) != 0)
            throw std::runtime_error("the demo provider did not start");
        FBase = "https://127.0.0.1:" + line.substr(10);
    }

    const std::string& Base() const { return FBase; }

    // The addresses of the requests answered since the last call, in order.
    std::vector<std::string> TakeRecorded() {
        const std::string text = test::ReadFile(FRecord);
        std::vector<std::string> addresses;
        for (std::size_t end; (end = text.find('\n', FRecordRead)) != std::string::npos; FRecordRead = end + 1) {
            const nlohmann::json request = nlohmann::json::parse(text.substr(FRecordRead, end - FRecordRead));
            const std::string query = request.at("query").get<std::string>();
            addresses.push_back(FBase + request.at("path").get<std::string>() + (query.empty() ? "" : "?" + query));
        }
        return addresses;
    }

private:
    test::TSandbox FBox;
    std::unique_ptr<test::TScopedEnv> FTrust;
    std::string FRecord;
    std::size_t FRecordRead = 0;
    std::unique_ptr<test::TChildProcess> FProvider;
    std::string FBase;
};

struct TCounts {
    long Requests = 0, NewConnections = 0, FullHandshakes = 0;
    double CpuSeconds = 0;
    double WallSeconds = 0; // mostly waiting for the provider's answers
    TCounts& operator+=(const TCounts& o) {
        Requests += o.Requests;
        NewConnections += o.NewConnections;
        FullHandshakes += o.FullHandshakes;
        CpuSeconds += o.CpuSeconds;
        WallSeconds += o.WallSeconds;
        return *this;
    }
    double Per100(long n) const { return Requests ? 100.0 * static_cast<double>(n) / Requests : 0; }
    double CpuUsPerRequest() const { return Requests ? CpuSeconds * 1e6 / Requests : 0; }
    double WallMsPerRequest() const { return Requests ? WallSeconds * 1e3 / Requests : 0; }
};

std::unique_ptr<TZentik> NewZentik(const TDemo& demo) {
    // Each client starts cold: no kept connection, no TLS session from an earlier one.
    THttpClient::CloseKeptConnections();
    auto z = std::make_unique<TZentik>();
    z->HTTPNativeURL = demo.Base() + "/cgi-bin/";
    z->Login = "demo";
    z->Password = "demo";
    z->GetHTTPInterval = 0;
    z->DebugLevel = 0;
    return z;
}

// The tray program's refresh tick: the account, the summary, the service list and each service's detail page.
void ZentikTick(TZentik& z) {
    if (z.GetUserInfo(true) < 0 || !z.RefreshUserReports())
        throw std::runtime_error("zentik: " + z.LastError);
    const int services = z.GetServiceList();
    for (int i = 1; i <= services; ++i) {
        TService service;
        if (z.GetServiceRow(i, service) && !service.Link.empty())
            z.GetServiceInfo(service.Link);
    }
    if (!z.LastError.empty())
        throw std::runtime_error("zentik: " + z.LastError);
}

// A plain libcurl client sending recorded addresses as they are (the login's redirect is among them).
class TPlainClient {
public:
    // keep: one easy handle for every request, which keeps its connection and its TLS sessions; otherwise a fresh
    // handle and connection for each.
    explicit TPlainClient(bool keep) : FKeep(keep) {}
    ~TPlainClient() {
        if (FHandle)
            curl_easy_cleanup(FHandle);
    }
    TPlainClient(const TPlainClient&) = delete;
    TPlainClient& operator=(const TPlainClient&) = delete;

    void Get(const std::string& url, TCounts& counts) {
        if (!FKeep && FHandle) {
            curl_easy_cleanup(FHandle);
            FHandle = nullptr;
        }
        if (!FHandle)
            FHandle = NewHandle();
        curl_easy_setopt(FHandle, CURLOPT_URL, url.c_str());
        FBody.clear();
        FHandshakeSeen = false;
        FResumed = false;
        const CURLcode result = curl_easy_perform(FHandle);
        long status = 0, connects = 0;
        curl_easy_getinfo(FHandle, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_getinfo(FHandle, CURLINFO_NUM_CONNECTS, &connects);
        if (result != CURLE_OK || (status != 200 && status != 302))
            throw std::runtime_error(url + ": " + curl_easy_strerror(result) + ", status " + std::to_string(status));
        ++counts.Requests;
        counts.NewConnections += connects;
        if (connects > 0 && !FResumed)
            ++counts.FullHandshakes;
    }

private:
    CURL* NewHandle() {
        CURL* h = curl_easy_init();
        if (!h)
            throw std::runtime_error("curl_easy_init failed");
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
        if (const char* caFile = std::getenv("SSL_CERT_FILE"); caFile && *caFile)
            curl_easy_setopt(h, CURLOPT_CAINFO, caFile);
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
        if (!FKeep)
            curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
        return h;
    }

    static size_t OnBody(char* data, size_t size, size_t count, void* user) {
        static_cast<TPlainClient*>(user)->FBody.append(data, size * count);
        return size * count;
    }

    // The TLS connection is only reachable while the transfer runs: its state is read with the first answer line.
    static size_t OnHeader(char*, size_t size, size_t count, void* user) {
        auto* self = static_cast<TPlainClient*>(user);
        if (!self->FHandshakeSeen) {
            self->FHandshakeSeen = true;
            curl_tlssessioninfo* info = nullptr;
            if (curl_easy_getinfo(self->FHandle, CURLINFO_TLS_SSL_PTR, &info) == CURLE_OK && info &&
                info->backend == CURLSSLBACKEND_OPENSSL && info->internals)
                self->FResumed = SSL_session_reused(static_cast<SSL*>(info->internals)) != 0;
        }
        return size * count;
    }

    bool FKeep;
    CURL* FHandle = nullptr;
    std::string FBody;
    bool FHandshakeSeen = false;
    bool FResumed = false;
};

enum { kZentik, kFloor, kBefore, kClients };
constexpr std::array<const char*, kClients> kClientNames{"zentik", "floor", "as before"};

struct TScenario {
    std::string Name;
    int Ticks = 0;
    long ZentikStarts = 0; // each fresh zentik starts with one full handshake
    std::array<TCounts, kClients> Counts;
    long MostZentikConnectionsInATick = 0;
    long FloorReconnections = 0, FloorResumed = 0; // the floor's connections after its first, and how many resumed
    std::array<TCounts, kClients> Steady;          // ticks after the first (the paused scenario)
    int SteadyTicks = 0;
};

// Sends `addresses` with `client` and adds what it cost to `counts`.
void Replay(TPlainClient& client, const std::vector<std::string>& addresses, TCounts& counts) {
    TCounts tick;
    const double wallStart = WallSeconds();
    const double start = ProcessCpuSeconds();
    for (const std::string& address : addresses)
        client.Get(address, tick);
    tick.CpuSeconds = ProcessCpuSeconds() - start;
    tick.WallSeconds = WallSeconds() - wallStart;
    counts += tick;
}

// One zentik tick: its cost, and the addresses it made the provider answer.
TCounts ZentikTickCounted(TZentik& z, TDemo& demo, std::vector<std::string>& addresses, long& mostConnections) {
    demo.TakeRecorded(); // the other clients' requests
    const TZentik::TTransportCounts before = z.TransportCounts();
    const double wallStart = WallSeconds();
    const double start = ProcessCpuSeconds();
    ZentikTick(z);
    TCounts tick;
    tick.CpuSeconds = ProcessCpuSeconds() - start;
    tick.WallSeconds = WallSeconds() - wallStart;
    const TZentik::TTransportCounts after = z.TransportCounts();
    addresses = demo.TakeRecorded();
    // Requests as the provider answers them: the login's redirect is one more.
    tick.Requests = static_cast<long>(addresses.size());
    tick.NewConnections = after.NewConnections - before.NewConnections;
    tick.FullHandshakes = after.FullHandshakes - before.FullHandshakes;
    mostConnections = std::max(mostConnections, tick.NewConnections);
    return tick;
}

TScenario BackToBack(TDemo& demo) {
    TScenario s;
    s.Name = "back to back";
    for (int round = 0; round < kBackToBackRounds; ++round) {
        std::unique_ptr<TZentik> z = NewZentik(demo);
        ++s.ZentikStarts;
        std::vector<std::string> addresses, tickAddresses;
        for (int t = 0; t < kBackToBackTicks; ++t) {
            s.Counts[kZentik] += ZentikTickCounted(*z, demo, tickAddresses, s.MostZentikConnectionsInATick);
            addresses.insert(addresses.end(), tickAddresses.begin(), tickAddresses.end());
        }
        s.Ticks += kBackToBackTicks;
        TPlainClient floor(true);
        TCounts floorRound;
        Replay(floor, addresses, floorRound);
        s.FloorReconnections += floorRound.NewConnections - 1;
        s.FloorResumed += floorRound.NewConnections - floorRound.FullHandshakes;
        s.Counts[kFloor] += floorRound;
        TPlainClient before(false);
        Replay(before, addresses, s.Counts[kBefore]);
    }
    return s;
}

// Each tick after a pause the provider closes the idle connections in; the three clients take turns within a tick.
TScenario Paused(TDemo& demo) {
    TScenario s;
    s.Name = "paused " + std::to_string(kPause.count()) + " s";
    std::unique_ptr<TZentik> z = NewZentik(demo);
    s.ZentikStarts = 1;
    TPlainClient floor(true);
    TPlainClient before(false);
    for (int t = 0; t < kPausedTicks; ++t) {
        if (t > 0)
            std::this_thread::sleep_for(kPause);
        std::array<TCounts, kClients> tick;
        std::vector<std::string> addresses;
        tick[kZentik] = ZentikTickCounted(*z, demo, addresses, s.MostZentikConnectionsInATick);
        Replay(floor, addresses, tick[kFloor]);
        Replay(before, addresses, tick[kBefore]);
        if (t > 0) {
            s.FloorReconnections += tick[kFloor].NewConnections;
            s.FloorResumed += tick[kFloor].NewConnections - tick[kFloor].FullHandshakes;
            for (int c = 0; c < kClients; ++c)
                s.Steady[c] += tick[c];
            ++s.SteadyTicks;
        }
        for (int c = 0; c < kClients; ++c)
            s.Counts[c] += tick[c];
    }
    s.Ticks = kPausedTicks;
    return s;
}

const char* Verdict(bool met) {
    return met ? "met" : "NOT MET";
}

void Print(const TScenario& s) {
    const TCounts& zentik = s.Counts[kZentik];
    const TCounts& floor = s.Counts[kFloor];
    std::printf("\n%s: %d ticks, %ld requests for each client\n", s.Name.c_str(), s.Ticks, zentik.Requests);
    std::printf("%-10s %18s %18s %16s %14s %16s\n", "client", "new conn./100 req", "full TLS/100 req", "CPU us/request",
                "to the floor", "wall ms/request");
    for (int c = 0; c < kClients; ++c) {
        const TCounts& k = s.Counts[c];
        std::printf("%-10s %18.1f %18.1f %16.1f %13.2fx %16.1f\n", kClientNames[c], k.Per100(k.NewConnections),
                    k.Per100(k.FullHandshakes), k.CpuUsPerRequest(), k.CpuUsPerRequest() / floor.CpuUsPerRequest(),
                    k.WallMsPerRequest());
    }
    std::printf("target: at most 2 new connections per tick: %s (zentik: %ld at most in a tick, %.2f a tick)\n",
                Verdict(s.MostZentikConnectionsInATick <= 2), s.MostZentikConnectionsInATick,
                static_cast<double>(zentik.NewConnections) / s.Ticks);
    // Every fresh zentik starts with one full handshake; any more is a session not resumed.
    const long zentikStarts = s.ZentikStarts;
    const bool serverResumes = s.FloorReconnections == 0 || s.FloorResumed == s.FloorReconnections;
    if (s.FloorReconnections == 0)
        std::printf("target: no full handshake after the first: %s (zentik: %ld full for %ld start%s; the floor "
                    "needed no new connection to show whether the server resumes sessions)\n",
                    Verdict(zentik.FullHandshakes <= zentikStarts), zentik.FullHandshakes, zentikStarts,
                    zentikStarts == 1 ? "" : "s");
    else
        std::printf("target: no full handshake after the first while the server resumes sessions: %s (zentik: %ld "
                    "full for %ld start%s; the server resumed %ld of the floor's %ld later connections)\n",
                    serverResumes ? Verdict(zentik.FullHandshakes <= zentikStarts) : "not applicable",
                    zentik.FullHandshakes, zentikStarts, zentikStarts == 1 ? "" : "s", s.FloorResumed,
                    s.FloorReconnections);
    const double ratio = zentik.CpuUsPerRequest() / floor.CpuUsPerRequest();
    std::printf("target: processor time per request within 1.5x the floor: %s (%.2fx)\n", Verdict(ratio <= 1.5), ratio);
}

// The provider's side for kSubscribers at the default refresh: each tick comes long after the last, as in the
// paused scenario, so its ticks after the first (a running subscriber's) are the measure.
void PrintEstimate(const TScenario& paused) {
    const double ticksPerSecond = kSubscribers / kRefreshSeconds;
    std::printf("\n%.0f subscribers, one tick every %.0f s (%.0f ticks/s), per second at the provider:\n", kSubscribers,
                kRefreshSeconds, ticksPerSecond);
    std::printf("%-10s %12s %18s %18s\n", "client", "requests", "new connections", "full handshakes");
    for (int c : {kBefore, kZentik}) {
        const TCounts& k = paused.Steady[c];
        const double perTick = ticksPerSecond / paused.SteadyTicks;
        std::printf("%-10s %12.0f %18.0f %18.0f\n", kClientNames[c], k.Requests * perTick, k.NewConnections * perTick,
                    k.FullHandshakes * perTick);
    }
    std::printf("(%.1f requests a tick, from the paused ticks after the first)\n",
                static_cast<double>(paused.Steady[kZentik].Requests) / paused.SteadyTicks);
}

} // namespace

int main() {
    try {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        TDemo demo;
        // One tick of each client first, so that loading OpenSSL's configuration and the first certificate checks
        // fall on none of the figures.
        {
            std::unique_ptr<TZentik> z = NewZentik(demo);
            std::vector<std::string> addresses;
            long most = 0;
            ZentikTickCounted(*z, demo, addresses, most);
            TPlainClient floor(true), before(false);
            TCounts ignored;
            Replay(floor, addresses, ignored);
            Replay(before, addresses, ignored);
        }
        const TScenario backToBack = BackToBack(demo);
        const TScenario paused = Paused(demo);
        Print(backToBack);
        Print(paused);
        PrintEstimate(paused);
        THttpClient::CloseKeptConnections();
        curl_global_cleanup();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_connections: %s\n", e.what());
        return 1;
    }
    return 0;
}
