// SPDX-License-Identifier: GPL-3.0-or-later
// zentik-demo-provider: the provider's side of Zentik on this machine, for the demo and the tests.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "TDemoHistory.h"
#include "TDemoProvider.h"
#include "core/base/Conversions.h"

namespace {

// Turns the command line into options and a demo state, then either writes history into a folder
// or serves that state on 127.0.0.1. Options are read completely before the state is loaded,
// except that --dump-state and --help act as soon as they are reached. The state comes from
// DefaultState or from a JSON file, and both seeding and serving work from it. Serving needs its
// calls in order: Bind, then Port for the announcement, then Listen. The exit status tells
// failures apart: 64 for the command line or an unopenable state file, 65 for state loading, 73
// for seeding, 69 for binding.
constexpr const char* kUsage =
    "Usage: zentik-demo-provider [options]\n"
    "  --port N            TCP port on 127.0.0.1 (0: a free one; default 8080)\n"
    "  --tls CERT KEY      speak HTTPS with this certificate and key (PEM files)\n"
    "  --state FILE        subscribers, cards and services as JSON (default: the built-in demo,\n"
    "                      login demo, password demo)\n"
    "  --dump-state        print the built-in state as JSON and end\n"
    "  --webroot DIR       configuration files (<ip>.ini, <login>.ini, default.ini) and update files\n"
    "  --record FILE       append one JSON line per request (method, path, raw query)\n"
    "  --echo-port N       UDP port that the built-in default.ini names (default: a free one)\n"
    "  --check-interval N  message check interval in ms in the built-in default.ini (default 60000)\n"
    "  --last-version V    newest program version announced by the built-in default.ini\n"
    "  --seed-history DIR  write DAYS (default 60) days of what zentik would have stored for the first subscriber\n"
    "                      (balance history, payments, traffic history) into DIR/DB, and end\n"
    "  --history-days DAYS with --seed-history\n"
    "Prints \"LISTENING <port>\" once it accepts connections. The web root is http://127.0.0.1:<port>/zentik/.\n";

// Returns the status instead of exiting, so that main can end with "return Usage(...)". The text
// goes to stderr, which keeps stdout for the JSON, the help and the LISTENING line.
int Usage(const std::string& message) {
    std::cerr << "zentik-demo-provider: " << message << "\n" << kUsage;
    return 64;
}

} // namespace

int main(int argc, char** argv) {
    using namespace zentik;
    demo::TDemoOptions options;
    options.Port = 8080;
    std::string stateFile, seedFolder;
    int historyDays = 60;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Advances the loop's own i, so the value is not read again as an option: with "--port
        // 8081" at 1 and 2, i becomes 2 here and the loop goes on at 3. At the end of the
        // arguments it gives an empty string and leaves i alone.
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        std::int32_t n = 0;
        if (arg == "--port") {
            // The conversion must come first, as it fills the n that the range tests read.
            if (!TryStrToInt(next(), n) || n < 0 || n > 65535)
                return Usage("--port takes a number 0..65535");
            options.Port = n;
        } else if (arg == "--tls") {
            // Two separate statements keep the order certificate, then key. If either value is
            // absent, KeyFile ends up empty, so the one test below covers both.
            options.CertFile = next();
            options.KeyFile = next();
            if (options.KeyFile.empty())
                return Usage("--tls takes a certificate file and a key file");
        } else if (arg == "--state") {
            stateFile = next();
        } else if (arg == "--dump-state") {
            // Ends at once, so a --state given earlier has no effect on what is printed.
            std::cout << demo::StateToJson(demo::DefaultState(Now()));
            return 0;
        } else if (arg == "--webroot") {
            options.WebRoot = next();
        } else if (arg == "--record") {
            options.RecordFile = next();
        } else if (arg == "--echo-port") {
            if (!TryStrToInt(next(), n) || n < 1 || n > 65535)
                return Usage("--echo-port takes a number 1..65535");
            options.EchoPort = n;
        } else if (arg == "--check-interval") {
            if (!TryStrToInt(next(), n))
                return Usage("--check-interval takes a number of milliseconds");
            options.CheckIntervalMs = n;
        } else if (arg == "--last-version") {
            options.LastVersion = next();
        } else if (arg == "--seed-history") {
            seedFolder = next();
            if (seedFolder.empty())
                return Usage("--seed-history takes a folder");
        } else if (arg == "--history-days") {
            if (!TryStrToInt(next(), n) || n < 1 || n > 7305)
                return Usage("--history-days takes a number of days 1..7305 (twenty years)");
            historyDays = n;
        } else if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        } else {
            return Usage("unknown option " + arg);
        }
    }

    demo::TDemoState state;
    try {
        if (stateFile.empty()) {
            state = demo::DefaultState(Now());
        } else {
            // Opening is checked apart from parsing: a file that cannot be opened ends with 64,
            // while text that StateFromJson rejects throws and ends with 65.
            std::ifstream in(stateFile, std::ios::binary);
            if (!in)
                return Usage("cannot read " + stateFile);
            std::ostringstream text;
            text << in.rdbuf();
            state = demo::StateFromJson(text.str());
        }
    } catch (const std::exception& e) {
        std::cerr << "zentik-demo-provider: " << stateFile << ": " << e.what() << "\n";
        return 65;
    }

    // Seeding needs the loaded state but no socket, so it ends the program before a provider
    // exists.
    if (!seedFolder.empty()) {
        try {
            demo::SeedHistory(seedFolder, state, Now(), historyDays);
            return 0;
        } catch (const std::exception& e) {
            std::cerr << "zentik-demo-provider: " << seedFolder << ": " << e.what() << "\n";
            return 73;
        }
    }

    // The state is moved into the call and must not be read afterwards; options is still used for
    // the message below.
    demo::TDemoProvider provider(options, std::move(state));
    if (!provider.Bind()) {
        std::cerr << "zentik-demo-provider: cannot listen on 127.0.0.1:" << options.Port
                  << (options.CertFile.empty() ? "" : " (or the certificate and key are not usable)") << "\n";
        return 69;
    }
    // Port() is asked instead of options.Port, which may be 0 for a free port. std::endl flushes,
    // so a program waiting on a pipe sees the line before Listen takes over.
    std::cout << "LISTENING " << provider.Port() << std::endl;
    provider.Listen();
    return 0;
}
