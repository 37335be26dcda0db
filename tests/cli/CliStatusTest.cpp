// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "TestProcess.h"
#include "TestSandbox.h"
#include "core/store/BalanceHistory.h"
#include "core/store/UnitDM.h"

namespace zentik {
namespace {

using namespace zentik::test;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int kConfigReadTimeoutMs = 1000; // the cabinet client's read time-out that the demo's configuration sets
constexpr int kDefaultWaitMs = 3000;       // how long a poll waits before it knows the read time-out
constexpr int kLongestWaitMs = 5000;       // how long a poll waits at most, whatever the read time-out
constexpr const char* kPetrovPassword = "Pw-of-Petrov-77";

using TRun = TCommandRun;

// What a poll says when it answered while the look at the cabinet still went on: it waited `waitMs`, no longer.
std::string NoAnswerWithin(int waitMs) {
    return "Нет связи с кабинетом: нет ответа за " + std::to_string(waitMs) + " мс";
}

std::string Capture(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    pclose(pipe);
    return out;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t eol; (eol = text.find('\n', at)) != std::string::npos; at = eol + 1)
        lines.push_back(text.substr(at, eol - at));
    return lines;
}

unsigned Mode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The demo's subscriber and a second one, Petrov, with figures of his own.
json TwoSubscribers() {
    json state = json::parse(Capture(std::string(ZENTIK_DEMO_PROVIDER_PATH) + " --dump-state"));
    json petrov = state["subscribers"][0];
    petrov["login"] = "petrov";
    petrov["password"] = kPetrovPassword;
    petrov["fullName"] = "Петров Пётр";
    petrov["id"] = 1018;
    petrov["basicAccount"] = 200100;
    petrov["accounts"] =
        json::array({{{"number", 200100}, {"balance", "77.00"}, {"credit", "0.00"}, {"maxCredit", "0.00"}}});
    state["subscribers"].push_back(petrov);
    return state;
}

// `zentik-cli status` as a status bar runs it: a fresh process per poll, against the real demo provider, with the
// user's folders in a sandbox.
class CliStatusTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(FBox.File("run"));
        std::filesystem::permissions(FBox.File("run"), std::filesystem::perms::owner_all);
        StartProvider(TwoSubscribers());
    }

    void StartProvider(const json& state) {
        FProvider.reset();
        { std::ofstream(FBox.File("state.json")) << state.dump(); }
        FProvider = std::make_unique<TChildProcess>(std::vector<std::string>{ZENTIK_DEMO_PROVIDER_PATH, "--port", "0",
                                                                             "--state", FBox.File("state.json"),
                                                                             "--record", FBox.File("requests.jsonl")});
        const std::string line = FProvider->ReadLine();
        ASSERT_EQ(line.rfind("LISTENING ", 0), 0u) << line;
        FPort = std::stoi(line.substr(10));
    }
    void StopProvider() { FProvider.reset(); }

    std::string Base() const { return "http://127.0.0.1:" + std::to_string(FPort); }
    std::string Environment(const std::string& env) const {
        return "XDG_CONFIG_HOME=" + FBox.File("config") + " XDG_DATA_HOME=" + FBox.File("data") +
               " XDG_CACHE_HOME=" + FBox.File("cache") + " XDG_RUNTIME_DIR=" + FBox.File("run") +
               " ZENTIK_PROGRAM_FOLDER=" + FBox.File("program") + " ZENTIK_PASSWORD=demo " + env;
    }
    // The cabinet named by --url, or (`fromWebRoot`) by the configuration the web root serves.
    std::string Command(const std::string& args, const std::string& env, const std::string& login,
                        bool fromWebRoot = false) const {
        const std::string target = fromWebRoot ? "--webroot " + Base() + "/zentik/" : "--url " + Base() + "/cgi-bin/";
        return Environment(env) + " setsid -w " + ZENTIK_CLI_PATH + " " + target + " --login " + login +
               " --locale ru_RU status " + args;
    }

    // One poll; `env` holds shell assignments that come after the sandbox's own.
    TRun Run(const std::string& args, const std::string& env = "", const std::string& login = "demo",
             bool fromWebRoot = false) {
        return RunCommand(Command(args, env, login, fromWebRoot) + " </dev/null", FBox.File("stderr.txt"));
    }

    void Control(const std::string& what, const json& body) {
        httplib::Client control("127.0.0.1", FPort);
        auto answer = control.Post("/control/" + what, body.dump(), "application/json");
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->status, 200) << answer->body;
    }

    std::vector<json> Recorded() const {
        std::vector<json> requests;
        std::ifstream in(FBox.File("requests.jsonl"));
        for (std::string line; std::getline(in, line);)
            if (line.find("/control/") == std::string::npos)
                requests.push_back(json::parse(line));
        return requests;
    }
    int CabinetRequests() const { return static_cast<int>(Recorded().size()); }
    // The summary is the user5 page with cmd=user_reports.
    int SummaryRequests() const {
        int n = 0;
        for (const json& r : Recorded())
            n += r["path"] == "/cgi-bin/user5" &&
                 r["query"].get<std::string>().find("cmd=user_reports") != std::string::npos;
        return n;
    }

    std::vector<std::string> CacheFiles(const std::string& folder) const {
        std::vector<std::string> files;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
            if (entry.path().extension() == ".cache")
                files.push_back(entry.path().string());
        return files;
    }
    // Until the look that a poll left going on has written its end into the cache; the cache then, "" when it never
    // ended.
    [[nodiscard]] std::string WaitForTheLook() const {
        const std::vector<std::string> files = CacheFiles(FBox.File("run/zentik"));
        if (files.size() != 1)
            return {};
        std::string cache;
        const Clock::time_point giveUp = Clock::now() + std::chrono::seconds(60);
        while (cache.find("pending 0") == std::string::npos && Clock::now() < giveUp) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            cache = ReadFile(files[0]);
        }
        return cache.find("pending 0") == std::string::npos ? std::string() : cache;
    }

    TSandbox FBox;
    std::unique_ptr<TChildProcess> FProvider;
    int FPort = 0;
};

TEST_F(CliStatusTest, EveryFormatShowsTheFiguresAndTheirClass) {
    struct TCase {
        const char* Name;
        bool Blocked;
        bool InternetOn;
        const char* Balance;
        const char* Class;
        const char* Text;
        const char* ShortText;
        const char* Color;
    };
    // ru_RU groups thousands with a no-break space.
    const TCase cases[] = {
        {"ok", false, true, "1234.56", "ok", "1\u00a0234,56 р. ●", "1\u00a0235 р. ●", "#00FF00"},
        {"internet off", false, false, "1234.56", "internet-off", "1\u00a0234,56 р. ○", "1\u00a0235 р. ○", "#FFA500"},
        {"blocked", true, true, "1234.56", "blocked", "1\u00a0234,56 р. ⊘", "1\u00a0235 р. ⊘", "#FF0000"},
        {"blocked beats internet off", true, false, "-5.00", "blocked", "-5,00 р. ⊘", "-5 р. ⊘", "#FF0000"},
        {"zero is low", false, true, "0.00", "low", "0,00 р. ●", "0 р. ●", "#FFFF00"},
        {"internet off beats low", false, false, "-15.20", "internet-off", "-15,20 р. ○", "-15 р. ○", "#FFA500"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        json state = TwoSubscribers();
        json& demo = state["subscribers"][0];
        demo["blocked"] = c.Blocked;
        demo["internetOn"] = c.InternetOn;
        demo["accounts"][0]["balance"] = c.Balance;
        StartProvider(state);

        TRun run = Run("");
        ASSERT_EQ(run.Status, 0) << run.Err;
        EXPECT_EQ(run.Out, std::string(c.Text) + "\n");

        for (const char* args : {"--format json", "--json", "--format=json --max-age 0"}) {
            SCOPED_TRACE(args);
            run = Run(args);
            ASSERT_EQ(run.Status, 0) << run.Err;
            const json figures = json::parse(run.Out);
            EXPECT_EQ(figures["class"], c.Class);
            EXPECT_EQ(figures["text"], c.Text);
            EXPECT_EQ(figures["balance"], std::stod(c.Balance));
            EXPECT_EQ(figures["credit"], 0);
            EXPECT_EQ(figures["blocked"], c.Blocked);
            EXPECT_EQ(figures["internetOn"], c.InternetOn);
            EXPECT_EQ(figures["stale"], false);
            EXPECT_EQ(figures["basicAccount"], 100234);
            EXPECT_EQ(figures["accounts"].size(), 2u);
            EXPECT_LE(figures["age"].get<int>(), 5);
            EXPECT_EQ(figures["fetched"].get<std::string>().size(), 19u); // yyyy-mm-ddThh:nn:ss
            EXPECT_TRUE(figures["error"].is_null());
        }

        run = Run("--format waybar");
        ASSERT_EQ(run.Status, 0) << run.Err;
        const json bar = json::parse(run.Out);
        EXPECT_EQ(bar.size(), 3u) << run.Out;
        EXPECT_EQ(bar["text"], c.Text);
        EXPECT_EQ(bar["class"], c.Class);
        const std::string tooltip = bar["tooltip"];
        for (std::string part : {"Абонент: Иванов Иван Петрович\n", "Основной счёт: 100234\n", "\nКредит: 0,00 р.\n",
                                 "\n  100235  баланс -15,20 р.  кредит 0,00 р.\n", "\nДанные на "})
            EXPECT_NE(tooltip.find(part), std::string::npos) << part << " in " << tooltip;
        EXPECT_NE(tooltip.find(std::string("Блокировка: ") + (c.Blocked ? "есть" : "нет")), std::string::npos);
        EXPECT_NE(tooltip.find(c.InternetOn ? "Интернет включен" : "Интернет выключен"), std::string::npos);

        run = Run("--format i3blocks");
        ASSERT_EQ(run.Status, 0) << run.Err;
        EXPECT_EQ(Lines(run.Out), (std::vector<std::string>{c.Text, c.ShortText, c.Color}));
    }
}

TEST_F(CliStatusTest, BadArgumentsAreUsageErrorsBeforeAnyRequest) {
    for (const char* args : {"--format xml", "--format", "--max-age -1", "--max-age 1.5", "--max-age=", "--max-age",
                             "--verbose", "extra"}) {
        SCOPED_TRACE(args);
        const TRun run = Run(args);
        EXPECT_EQ(run.Status, 64);
        EXPECT_TRUE(run.Out.empty()) << run.Out;
        EXPECT_NE(run.Err.find("status"), std::string::npos) << run.Err;
    }
    EXPECT_EQ(CabinetRequests(), 0);
}

TEST_F(CliStatusTest, AnswersFromTheCacheWithinMaxAgeAndAsksAgainPastIt) {
    TRun run = Run("");
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Out, "1\u00a0234,56 р. ●\n");
    EXPECT_EQ(SummaryRequests(), 1);
    const int requests = CabinetRequests();

    Control("balance", {{"balance", "99.00"}});
    for (const char* args : {"", "--format waybar", "--max-age 30"}) {
        SCOPED_TRACE(args);
        run = Run(args);
        ASSERT_EQ(run.Status, 0) << run.Err;
        EXPECT_NE(run.Out.find("1\u00a0234,56 р. ●"), std::string::npos) << run.Out; // the cache's, not the cabinet's
    }
    EXPECT_EQ(CabinetRequests(), requests);

    run = Run("--max-age 0");
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Out, "99,00 р. ●\n");
    EXPECT_EQ(SummaryRequests(), 2);
    run = Run("--max-age=0");
    EXPECT_EQ(SummaryRequests(), 3);

    // Past its maximum age the figures are asked for again.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    Control("balance", {{"balance", "12.00"}});
    run = Run("--max-age 1");
    EXPECT_EQ(run.Out, "12,00 р. ●\n");
    EXPECT_EQ(SummaryRequests(), 4);
}

TEST_F(CliStatusTest, TwoSubscribersNeverShareFigures) {
    const std::string petrov = std::string("ZENTIK_PASSWORD=") + kPetrovPassword;
    EXPECT_EQ(Run("").Out, "1\u00a0234,56 р. ●\n");
    EXPECT_EQ(Run("", petrov, "petrov").Out, "77,00 р. ●\n");
    EXPECT_EQ(SummaryRequests(), 2);
    // Both from their own cache now.
    EXPECT_EQ(Run("").Out, "1\u00a0234,56 р. ●\n");
    const TRun second = Run("--format json", petrov, "petrov");
    EXPECT_EQ(json::parse(second.Out)["fullName"], "Петров Пётр");
    EXPECT_EQ(SummaryRequests(), 2);
    EXPECT_EQ(CacheFiles(FBox.File("run/zentik")).size(), 2u);
}

// The cache lives in $XDG_RUNTIME_DIR only when that folder is the user's alone; it is private and holds figures,
// never the password.
TEST_F(CliStatusTest, TheCacheIsPrivateAndHoldsNoPassword) {
    struct TCase {
        const char* Name;
        unsigned RuntimeMode; // 0: no XDG_RUNTIME_DIR
        bool InRuntime;
    };
    const TCase cases[] = {
        {"private runtime folder", 0700, true},
        {"runtime folder open to others", 0755, false},
        {"no runtime folder", 0, false},
    };
    const std::string petrov = std::string("ZENTIK_PASSWORD=") + kPetrovPassword;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::filesystem::remove_all(FBox.File("run"));
        std::filesystem::remove_all(FBox.File("cache"));
        std::string env = petrov;
        if (c.RuntimeMode) {
            std::filesystem::create_directories(FBox.File("run"));
            ::chmod(FBox.File("run").c_str(), c.RuntimeMode);
        } else {
            env += " XDG_RUNTIME_DIR=";
        }
        const TRun run = Run("--max-age 0", env, "petrov");
        ASSERT_EQ(run.Status, 0) << run.Err;
        const std::string folder = FBox.File(c.InRuntime ? "run/zentik" : "cache/zentik");
        const std::vector<std::string> files = CacheFiles(folder);
        ASSERT_EQ(files.size(), 1u) << folder;
        EXPECT_TRUE(CacheFiles(FBox.File(c.InRuntime ? "cache/zentik" : "run/zentik")).empty());
        EXPECT_EQ(Mode(folder), 0700u);
        EXPECT_EQ(Mode(files[0]), 0600u);
        EXPECT_EQ(files[0].find("petrov"), std::string::npos) << "the name tells the login: " << files[0];
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            EXPECT_EQ(Mode(entry.path().string()), 0600u) << entry.path();
            EXPECT_EQ(ReadFile(entry.path().string()).find(kPetrovPassword), std::string::npos) << entry.path();
        }
    }
}

// No cabinet: the last figures, marked, at once (the look's own failure, not the end of the poll's wait); and a poll
// within the maximum age asks no one.
TEST_F(CliStatusTest, LastFiguresAreShownStaleWhenTheCabinetIsGone) {
    ASSERT_EQ(Run("--max-age 1").Status, 0);
    StopProvider();
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));

    TRun run = Run("--max-age 1 --format json");
    ASSERT_EQ(run.Status, 0) << run.Err;
    const json first = json::parse(run.Out);
    EXPECT_EQ(first["text"], "1\u00a0234,56 р. ● ?");
    const std::string error = first["error"];
    EXPECT_EQ(error.rfind("Нет связи с кабинетом: ", 0), 0u) << error;
    EXPECT_EQ(error.find("нет ответа за"), std::string::npos) << error;

    struct TCase {
        const char* Args;
        const char* Expected; // in the output
    };
    const TCase cases[] = {
        {"--max-age 1", "1\u00a0234,56 р. ● ?\n"},
        {"--max-age 1 --format waybar", "\"class\":\"stale\""},
        {"--max-age 1 --format i3blocks", "1\u00a0234,56 р. ● ?\n1\u00a0235 р. ● ?\n#808080\n"},
        {"--max-age 1 --format json", "\"stale\":true"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Args);
        run = Run(c.Args);
        ASSERT_EQ(run.Status, 0) << run.Err;
        EXPECT_NE(run.Out.find(c.Expected), std::string::npos) << run.Out;
    }
    const json figures = json::parse(Run("--max-age 1 --format json").Out);
    EXPECT_EQ(figures["balance"], 1234.56);
    EXPECT_EQ(figures["class"], "stale");
    EXPECT_NE(figures["error"].get<std::string>().find("Нет связи с кабинетом"), std::string::npos) << figures;
    const json bar = json::parse(Run("--max-age 1 --format waybar").Out);
    EXPECT_NE(bar["tooltip"].get<std::string>().find("Нет связи с кабинетом"), std::string::npos) << bar;
}

TEST_F(CliStatusTest, AFailedLookIsRememberedAndNotRepeatedWithinMaxAge) {
    ASSERT_EQ(Run("--max-age 3").Status, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(3100));
    Control("fault", {{"path", "/cgi-bin/"}, {"status", 500}, {"count", 1000}});
    const int before = CabinetRequests();

    TRun run = Run("--max-age 3 --format waybar");
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(json::parse(run.Out)["class"], "stale");
    ASSERT_FALSE(WaitForTheLook().empty()) << "the look never ended"; // it asks nothing more
    const int afterFailure = CabinetRequests();
    EXPECT_GT(afterFailure, before);

    for (int i = 0; i < 3; ++i) {
        run = Run("--max-age 3");
        EXPECT_EQ(run.Out, "1\u00a0234,56 р. ● ?\n");
    }
    EXPECT_EQ(CabinetRequests(), afterFailure);

    // Once the maximum age has passed since the failure, the cabinet is asked again, and is back.
    Control("clear-faults", json::object());
    std::this_thread::sleep_for(std::chrono::milliseconds(3100));
    EXPECT_EQ(Run("--max-age 3").Out, "1\u00a0234,56 р. ●\n");
}

// With no figures at all there is nothing to show but why: text and json end with the failure's status, the bars'
// formats with 0 so that the bar keeps the module and shows the failure.
TEST_F(CliStatusTest, WithoutFiguresTheFailureIsShown) {
    struct TCase {
        const char* Name;
        bool Denied;
        const char* Args;
        int Status;
        const char* Out; // its start
        const char* Err; // in stderr
    };
    const TCase cases[] = {
        {"no cabinet, text", false, "", 3, "нет связи\n", "Нет связи с кабинетом"},
        {"no cabinet, json", false, "--format json", 3, "{\"class\":\"offline\",\"text\":\"нет связи\"",
         "Нет связи с кабинетом"},
        {"no cabinet, --json", false, "--json", 3, "{\"class\":\"offline\"", "{\"error\":"},
        {"no cabinet, waybar", false, "--format waybar", 0, "{\"text\":\"нет связи\"", "Нет связи с кабинетом"},
        {"no cabinet, i3blocks", false, "--format i3blocks", 0, "нет связи\nнет связи\n#FF0000\n", ""},
        {"refused, text", true, "", 2, "нет доступа\n", "Неверный логин или пароль"},
        {"refused, json", true, "--format json", 2, "{\"class\":\"offline\",\"text\":\"нет доступа\"",
         "Неверный логин или пароль"},
        {"refused, waybar", true, "--format waybar", 0, "{\"text\":\"нет доступа\"", "Неверный логин или пароль"},
    };
    const int deadPort = UnusedPort();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::filesystem::remove_all(FBox.File("run/zentik"));
        if (!c.Denied)
            FPort = deadPort;
        else
            StartProvider(TwoSubscribers());
        const TRun run = Run(c.Args, c.Denied ? "ZENTIK_PASSWORD=wrong" : "");
        EXPECT_EQ(run.Status, c.Status) << run.Err;
        EXPECT_EQ(run.Out.rfind(c.Out, 0), 0u) << run.Out;
        EXPECT_NE(run.Err.find(c.Err), std::string::npos) << run.Err;
        EXPECT_EQ(run.Err.find("нет ответа за"), std::string::npos) << "the look's own failure, at once: " << run.Err;
        if (run.Out.front() == '{') {
            const json answer = json::parse(run.Out);
            EXPECT_EQ(answer["class"], "offline");
            if (answer.contains("balance")) {
                EXPECT_TRUE(answer["balance"].is_null());
            }
        }
    }
}

// A status bar polls every few seconds for as long as the session runs; a provider that locks an account after a few
// refused logins must not see one at every poll. The refusal stands until the settings file changes (a new password
// stored) or an hour has passed.
TEST_F(CliStatusTest, ARefusedLoginIsNotRepeatedByThePolls) {
    const auto logins = [this] {
        int n = 0;
        for (const json& r : Recorded())
            n += r["path"] == "/cgi-bin/aaa5";
        return n;
    };
    TRun run = Run("--max-age 0", "ZENTIK_PASSWORD=wrong");
    EXPECT_EQ(run.Status, 2) << run.Err;
    EXPECT_EQ(logins(), 1);
    for (int poll = 0; poll < 3; ++poll) {
        run = Run("--max-age 0 --format waybar", "ZENTIK_PASSWORD=wrong");
        EXPECT_EQ(run.Status, 0) << run.Err;
        EXPECT_EQ(json::parse(run.Out)["text"], "нет доступа");
    }
    EXPECT_EQ(logins(), 1);

    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // a settings file newer than the refusal
    const std::string store = Environment("") + " " + ZENTIK_CLI_PATH + " settings set Password </dev/null";
    ASSERT_EQ(RunCommand(store, FBox.File("stderr.txt")).Status, 0);
    run = Run("--max-age 0");
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Out, "1\u00a0234,56 р. ●\n");
    EXPECT_EQ(logins(), 2);
}

TEST_F(CliStatusTest, PollsStartedTogetherMakeOneRequest) {
    // The summary is slow enough that every poll starts while the first is still asking.
    Control("fault", {{"path", "/cgi-bin/user5"}, {"delayMs", 400}, {"count", 1}});
    std::vector<FILE*> polls;
    for (const char* format : {"text", "waybar", "json", "i3blocks"})
        polls.push_back(popen((Command(std::string("--format ") + format, "", "demo") + " 2>/dev/null").c_str(), "r"));
    for (FILE* poll : polls) {
        std::string out;
        char buffer[4096];
        std::size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, poll)) > 0)
            out.append(buffer, n);
        const int status = pclose(poll);
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_NE(out.find("1\u00a0234,56 р. ●"), std::string::npos) << out;
        EXPECT_EQ(out.find("?"), std::string::npos) << "fresh figures: " << out;
    }
    EXPECT_EQ(SummaryRequests(), 1);
}

// A cabinet that does not answer in time never holds the bar: the poll answers from the cache after the read
// time-out, and the figures come with a later poll once the cabinet has given them.
TEST_F(CliStatusTest, ASlowCabinetDoesNotHoldThePoll) {
    ASSERT_EQ(Run("--max-age 1").Status, 0); // learns the read time-out
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    Control("balance", {{"balance", "55.00"}});

    struct TCase {
        const char* Name;
        std::vector<json> Faults;
        const char* Out;
    };
    const TCase cases[] = {
        // Each request answers within the read time-out, together they take longer.
        {"slow steps",
         {{{"path", "/cgi-bin/aaa5"}, {"delayMs", 400}}, {{"path", "/cgi-bin/user5"}, {"delayMs", 400}}},
         "1\u00a0234,56 р. ● ?\n"},
        // One request takes far longer than the read time-out.
        {"silent cabinet", {{{"path", "/cgi-bin/"}, {"delayMs", 4000}, {"count", 100}}}, "55,00 р. ● ?\n"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        for (const json& fault : c.Faults)
            Control("fault", fault);
        const TRun run = Run("--max-age 1");
        EXPECT_EQ(run.Status, 0) << run.Err;
        EXPECT_EQ(run.Out, c.Out);
        // The slow steps end by themselves: the next poll shows what they brought. The next case's poll comes past
        // the maximum age, so that it looks again.
        ASSERT_FALSE(WaitForTheLook().empty()) << "the look never ended";
        Control("clear-faults", json::object());
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    }
    EXPECT_EQ(Run("--max-age 60").Out, "55,00 р. ●\n");
}

// The child that goes on looking after the poll has answered lives on for seconds: a password given as an argument is
// in none of its arguments, which every user of the machine can read.
TEST_F(CliStatusTest, ThePasswordIsInNoArgumentsOfTheLookingChild) {
    ASSERT_EQ(Run("--max-age 1").Status, 0); // figures to show while the next look waits
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    // A page dripped a byte at a time: the look goes on until its own deadline, seconds after the poll.
    Control("fault", {{"path", "/cgi-bin/"}, {"dripMs", 200}, {"count", 100}});
    const TRun run = Run("--max-age 1 --password arg-secret-42");
    EXPECT_EQ(run.Status, 0) << run.Err;
    int looking = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string cmdline = ReadFile(entry.path().string() + "/cmdline");
        if (cmdline.find(Base() + "/cgi-bin/") == std::string::npos || cmdline.find("setsid") != std::string::npos)
            continue;
        ++looking;
        EXPECT_EQ(cmdline.find("arg-secret-42"), std::string::npos) << entry.path();
    }
    EXPECT_GE(looking, 1) << "the child still waits for the cabinet";
    FProvider.reset(); // the dripping page ends with its server, and the look with it
    ASSERT_FALSE(WaitForTheLook().empty()) << "the look never ended";
}

// The look at the cabinet goes on in the background after the poll has answered: a configuration that takes
// seconds to come holds neither the poll nor the bar reading its output, and a later poll shows what it brought.
TEST_F(CliStatusTest, ASlowConfigurationDoesNotHoldThePoll) {
    struct TCase {
        const char* Name;
        bool Known; // a poll before has learnt the read time-out from the configuration
        int DelayMs;
        int Status;
        const char* Text;
        int WaitMs; // how long the poll waits for the look
    };
    const TCase cases[] = {
        {"first poll", false, 4500, 3, "нет связи", kDefaultWaitMs},
        {"read time-out known", true, 2500, 0, "1\u00a0234,56 р. ● ?", kConfigReadTimeoutMs},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::filesystem::remove_all(FBox.File("run/zentik"));
        if (c.Known) {
            ASSERT_EQ(Run("--max-age 1", "", "demo", true).Status, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        }
        Control("fault", {{"path", "/zentik/"}, {"delayMs", c.DelayMs}, {"count", 1}});
        const TRun run = Run("--max-age 1 --format json", "", "demo", true);
        EXPECT_EQ(run.Status, c.Status) << run.Err;
        const json answer = json::parse(run.Out);
        EXPECT_EQ(answer["text"], c.Text);
        EXPECT_EQ(answer["error"], NoAnswerWithin(c.WaitMs)) << "the poll's own wait, before the look has ended";

        ASSERT_FALSE(WaitForTheLook().empty()) << "the look never ended";
        EXPECT_EQ(Run("--max-age 60", "", "demo", true).Out, "1\u00a0234,56 р. ●\n");
    }
}

// A provider may set a read time-out of a minute; a bar still gets its line within a few seconds.
TEST_F(CliStatusTest, ALongReadTimeOutDoesNotHoldThePoll) {
    ASSERT_EQ(Run("--max-age 1", "", "demo", true).Status, 0);
    const std::vector<std::string> files = CacheFiles(FBox.File("run/zentik"));
    ASSERT_EQ(files.size(), 1u);
    std::string cache = ReadFile(files[0]);
    const std::size_t at = cache.find("readTimeoutMs ");
    ASSERT_NE(at, std::string::npos) << cache;
    cache.replace(at, cache.find('\n', at) - at, "readTimeoutMs 60000"); // as a configuration of 60 s leaves it
    std::ofstream(files[0], std::ios::trunc) << cache;
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    Control("fault", {{"path", "/zentik/"}, {"delayMs", 9000}, {"count", 1}}); // the look takes nine seconds
    const TRun run = Run("--max-age 1 --format json", "", "demo", true);
    EXPECT_EQ(run.Status, 0) << run.Err;
    const json answer = json::parse(run.Out);
    EXPECT_EQ(answer["text"], "1\u00a0234,56 р. ● ?");
    EXPECT_EQ(answer["error"], NoAnswerWithin(kLongestWaitMs)) << "it waited as long as it may, and no longer";
}

// A cabinet that drips its pages a byte at a time never lets the read time-out fire. The look at it ends all the same,
// by its own deadline (a dozen of the poll's waits: 6 s for the 500 ms the first look learnt), records that no
// answer came and frees the lock, so that the next look goes to the cabinet again.
TEST_F(CliStatusTest, TheLookEndsByItsOwnDeadline) {
    ASSERT_EQ(Run("--max-age 1").Status, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    Control("fault", {{"path", "/cgi-bin/"}, {"dripMs", 200}, {"count", 1000}});
    const TRun run = Run("--max-age 1");
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Out, "1\u00a0234,56 р. ● ?\n");

    ASSERT_EQ(CacheFiles(FBox.File("run/zentik")).size(), 1u);
    const std::string cache = WaitForTheLook();
    EXPECT_NE(cache.find("error Нет связи с кабинетом: нет ответа за 6 с\n"), std::string::npos) << cache;

    Control("clear-faults", json::object());
    Control("balance", {{"balance", "55.00"}});
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    const TRun after = Run("--max-age 1");
    EXPECT_EQ(after.Out, "55,00 р. ●\n") << "the lock is free and the cabinet asked again";
}

// With nowhere to keep figures, every poll looks through a child of its own, bounded by the poll's wait: the
// figures when they come in time, else why not, and nothing of the look outlives the poll.
TEST_F(CliStatusTest, WithoutACacheThePollIsBoundedToo) {
    const std::string noCache = "XDG_RUNTIME_DIR= XDG_CACHE_HOME=/proc/zentik-none";
    TRun run = Run("--max-age 0", noCache);
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Out, "1\u00a0234,56 р. ●\n");
    EXPECT_NE(run.Err.find("no private folder for the status cache"), std::string::npos) << run.Err;

    Control("fault", {{"path", "/cgi-bin/"}, {"dripMs", 200}, {"count", 1000}});
    run = Run("--max-age 0 --format waybar", noCache);
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(json::parse(run.Out)["text"], "нет связи");
    EXPECT_NE(run.Err.find(NoAnswerWithin(kDefaultWaitMs)), std::string::npos) << "bounded by its wait: " << run.Err;
}

// The tooltip ends as the tray's does: with how long the money lasts, from the balance history zentik keeps and
// the figures just read, which are newer than the history when zentik has not run for a while.
TEST_F(CliStatusTest, TheTooltipEndsWithTheForecast) {
    StartProvider(TwoSubscribers());
    {
        TDM dm(FBox.File("program"));
        dm.DataModuleCreate();
        const double today = std::floor(Now().Value);
        for (int d = 30; d >= 20; --d) // 10 a day until twenty days ago, then zentik did not run
            ASSERT_TRUE(RecordBalance(dm.ADODSBalanceHistory, 100234,
                                      Currency::FromRaw(12345600 + 1000000 + 100000 * (d - 20)), Currency{},
                                      TDateTime{today - d + 0.01}));
        dm.DataModuleDestroy();
    }
    TRun run = Run("--format waybar");
    ASSERT_EQ(run.Status, 0) << run.Err;
    const std::string tooltip = json::parse(run.Out)["tooltip"];
    const std::string last = tooltip.substr(tooltip.rfind('\n') + 1);
    const std::string lead = "Хватит примерно на ";
    ASSERT_EQ(last.rfind(lead, 0), 0u) << tooltip;
    // 200 spent over the 30 days with today's figures (about 190 days left); the history alone would say 100 (380).
    const int days = std::stoi(last.substr(lead.size()));
    EXPECT_GT(days, 150) << last;
    EXPECT_LT(days, 230) << last;
    run = Run("--json --max-age 0", std::string("ZENTIK_PASSWORD=") + kPetrovPassword, "petrov"); // not his history
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_TRUE(json::parse(run.Out)["forecast"].is_null()) << run.Out;
}

// A bar that polls every second for two minutes: the summary is read at most once a minute (the default maximum age).
// The two minutes pass on the polls' wall clock (libfaketime: each poll a second later than the one before), each
// poll finding the look it left ended, as a second later it would.
TEST_F(CliStatusTest, APollEverySecondForTwoMinutesReadsTheSummaryAtMostThreeTimes) {
    constexpr const char* kFakeTime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
    if (!std::filesystem::exists(kFakeTime))
        GTEST_SKIP() << "libfaketime is not installed";
    int failures = 0;
    for (int i = 0; i < 120; ++i) {
        // A sanitizer's runtime, where the program has one, lets the clock's library load before it.
        const TRun run = Run("--format waybar", std::string("LD_PRELOAD=") + kFakeTime + " FAKETIME=+" +
                                                    std::to_string(i) +
                                                    " FAKETIME_DONT_FAKE_MONOTONIC=1 FAKETIME_NO_CACHE=1 NO_FAKE_STAT=1"
                                                    " ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\"");
        failures += run.Status != 0 || run.Out.find("\"class\":\"ok\"") == std::string::npos;
        ASSERT_FALSE(WaitForTheLook().empty()) << "the look never ended";
    }
    EXPECT_EQ(failures, 0);
    EXPECT_GE(SummaryRequests(), 2); // the cache does age: a minute later the cabinet is asked again
    EXPECT_LE(SummaryRequests(), 3);
}

} // namespace
} // namespace zentik
