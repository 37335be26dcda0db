// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "TestProcess.h"
#include "TestSandbox.h"

namespace zentik {
namespace {

using namespace zentik::test;
using nlohmann::json;

// Runs the real command-line program as a child process and checks what its configuration check
// reports: exit status, JSON report, text lines and error output. A table pairs saved files with
// the findings expected of them, and one helper compares such a list with the parsed JSON. The
// fixture at the end repeats the check over http: it starts a provider on a free port, and its
// tests copy saved files into the served folder, store settings where needed and then run the
// program. Settings live in a sandbox folder, so runs that share a sandbox share them.
const std::string kData = std::string(ZENTIK_TEST_DATA) + "/config-check/";

using TRun = TCommandRun;

// The real zentik-cli with its stored settings in `box`.
TRun RunCli(const TSandbox& box, const std::string& args) {
    const std::string errFile = box.File("stderr.txt");
    // The string is shell syntax: variable assignments, the program, its arguments and a redirect.
    // The arguments go in unquoted and are split at spaces, which is how "a.ini b.ini" arrives as
    // two files, so a path with a space in it would break apart. Both XDG folders point into the
    // sandbox, which keeps the user's own settings out of the run.
    return RunCommand("XDG_CONFIG_HOME=" + box.File("config") + " XDG_DATA_HOME=" + box.File("data") + " " +
                          ZENTIK_CLI_PATH + " " + args + " </dev/null",
                      errFile);
}

// Throws when the output is not JSON or has no "findings" member. The array is returned by value
// because the parsed document is a temporary that ends with this statement.
json Findings(const TRun& run) {
    return json::parse(run.Out).at("findings");
}

struct TExpectedFinding {
    int Line; // 0: the file as a whole
    const char* Severity;
    const char* Section;
    const char* Key;
    const char* Says; // part of the message
};

// The exit status follows the worst finding: 0 for none, 1 when there are only warnings, 2 as soon
// as one is an error. notes.ini has six warnings and one error, so it expects 2.
struct TFileCase {
    const char* File;
    int Exit;
    std::vector<TExpectedFinding> Findings; // in line order
};

// Each saved file aims at one way a configuration is read other than its author meant.
const std::vector<TFileCase> kFileCases = {
    {"clean.ini", 0, {}},
    {"unknown-names.ini",
     1,
     {{5, "warning", "Options", "RefreshTme", "unknown key [Options] RefreshTme (did you mean RefreshTime?)"},
      {6, "warning", "Options", "DebugLevel", "(it belongs in [Debug])"},
      {9, "warning", "Optoins", "", "unknown section [Optoins] (did you mean [Options]?)"},
      {11, "warning", "Branding", "", "unknown section [Branding]: zentik ignores it"}}},
    {"duplicates.ini",
     1,
     {{4, "warning", "Options", "refreshtime", "again (first at line 3): zentik reads only the first (\"60000\")"},
      {7, "warning", "VisibleTrafficClass", "Internet", "first at line 6"},
      {8, "warning", "Options", "", "section [OPTIONS] again (first at line 1)"}}},
    {"bad-numbers.ini",
     2,
     {{3, "error", "Options", "RefreshTime",
       "RefreshTime=60s is not a whole number (decimal, or hexadecimal after \"$\" or \"0x\"): zentik uses the default "
       "120000"},
      {4, "warning", "Options", "WebSessionTimeout", "is empty: zentik uses the default 1000"},
      {6, "error", "Options", "WebSessionTimeoutMax", "the default 60000"},
      {9, "error", "MessageCheck", "CheckInterval", "the default 0"},
      {11, "error", "EchoRequest", "Port", "the default 7"}}},
    {"yes-no.ini",
     2,
     {{4, "error", "VisibleTabs", "News", "News=yes reads as false"},
      {5, "error", "VisibleTabs", "Info", "Info=1 reads as false"},
      {7, "warning", "VisibleTabs", "Messages", "Messages=no reads as false"},
      {8, "warning", "VisibleTabs", "Setting", "not as the default True"},
      {11, "error", "EchoRequest", "Enable", "Enable=on reads as false"}}},
    {"addresses.ini",
     2,
     {{2, "warning", "Options", "HTTPNativeURL", "plain http"},
      {3, "error", "Options", "HTTPMoneyURL", "is not an http or https address"},
      {5, "warning", "HttpResource", "BillingPortal",
       "reads [HttpResource] BillingPortal as \"https://my.example.net/\""},
      {6, "error", "HttpResource", "RSSPortal", "ftp://www.example.net/rss.xml is not an http or https address"},
      {7, "error", "HttpResource", "ProviderInfoPortal", "is not an http or https address"}}},
    {"encoding.ini",
     2,
     {{2, "error", "", "", "instead of \"AppName=Домашняя сеть\""}, {3, "error", "", "", "byte 0x98"}}},
    {"bom.ini",
     2,
     {{0, "error", "Options", "HTTPNativeURL", "no cabinet address"},
      {1, "error", "", "", "byte-order mark"},
      {2, "warning", "", "", "before the first section"}}},
    {"no-options.ini", 2, {{3, "error", "Options", "", "no \"[Options]\" written in exactly this letter case"}}},
    {"notes.ini",
     2,
     {{0, "error", "Options", "HTTPNativeURL", "no cabinet address"},
      {2, "warning", "", "", "before the first section"},
      {4, "warning", "Application", "AppName", "the quotes are part of the value"},
      {5, "warning", "Application", "CreditMessage", "the value is \"Кредит на 5 дней ; до 1000 р.\""},
      {6, "warning", "", "", "not a section header"},
      {7, "warning", "Application", "HTTPNativeURL", "(it belongs in [Options])"},
      {9, "warning", "HttpResource", "RSSPortal", "as \"https://www.example.net/news\""}}},
    {"echo.ini",
     1,
     {{4, "warning", "EchoRequest", "Enable", "the default echo port 7 is below 1024"},
      {5, "warning", "EchoRequest", "AllowIP", "masks, ranges and names are not understood (\"24\", \".\" are no"}}},
    {"echo-bad-port.ini",
     2,
     {{4, "warning", "EchoRequest", "AllowIP", "lists no address"},
      {5, "error", "EchoRequest", "Port", "Port=70000 is no UDP port"}}},
    {"ports.ini",
     1,
     {{3, "warning", "Options", "HTTPNativePort", "connects to the port of HTTPNativeURL (443)"},
      {5, "warning", "Options", "HTTPMoneyPort", "modulo 65536, as 8443"},
      {6, "warning", "Options", "RefreshTime", "RefreshTime=60 is in milliseconds"},
      {8, "warning", "Debug", "DebugLevel", "DebugLevel=5 is no level"}}},
    {"timeouts.ini",
     1,
     {{3, "warning", "Options", "WebSessionTimeout",
       "WebSessionTimeout=0 is outside 1..30000 ms: zentik uses the default 1000 ms instead"},
      {4, "warning", "Options", "WebSessionTimeoutMax",
       "WebSessionTimeoutMax=900000 is outside 1..300000 ms: zentik uses the default 60000 ms instead"}}},
};

// Compares the two lists in step, so order and count matter as well as content. Severity, section
// and key must match exactly, the message only in part. The fatal assertion returns from this
// helper alone; the caller goes on with its next statement.
void ExpectFindings(const json& findings, const std::vector<TExpectedFinding>& expected) {
    std::size_t i = 0;
    for (std::size_t e = 0; e < expected.size(); ++e) {
        // Has to come before the indexing below, which would otherwise read past the end when the
        // report is too short.
        ASSERT_LT(i, findings.size()) << "missing: " << expected[e].Says;
        const json& f = findings[i++];
        SCOPED_TRACE(f.dump());
        // The constant JSON object is indexed without a fallback for a missing key, so the report
        // has to carry line, section and key even where they do not apply, with null as the value.
        EXPECT_EQ(f["line"].is_null() ? 0 : f["line"].get<int>(), expected[e].Line);
        EXPECT_EQ(f["severity"], expected[e].Severity);
        EXPECT_EQ(f["section"].is_null() ? "" : f["section"].get<std::string>(), expected[e].Section);
        EXPECT_EQ(f["key"].is_null() ? "" : f["key"].get<std::string>(), expected[e].Key);
        EXPECT_NE(f["message"].get<std::string>().find(expected[e].Says), std::string::npos);
    }
    // After a full pass i equals the number of expected findings, so a difference here means the
    // report holds more than the table lists.
    EXPECT_EQ(i, findings.size()) << "unexpected findings: " << findings.dump(1);
}

TEST(ConfigCheckTest, SavedFilesGiveTheirFindings) {
    TSandbox box;
    for (const TFileCase& c : kFileCases) {
        SCOPED_TRACE(c.File);
        const TRun run = RunCli(box, "--json config --check " + kData + c.File);
        EXPECT_EQ(run.Status, c.Exit) << run.Out << run.Err;
        // Parsing once here ends the test with the raw output shown if it is no report, rather
        // than with a bare exception from the next line.
        ASSERT_NO_THROW(Findings(run)) << run.Out;
        ExpectFindings(Findings(run), c.Findings);
        // The status is checked twice, as returned by the process and as written in the summary,
        // so the two cannot drift apart.
        EXPECT_EQ(json::parse(run.Out)["summary"]["exit"], c.Exit);
    }
}

TEST(ConfigCheckTest, TextOutputIsOneFindingPerLine) {
    TSandbox box;
    const std::string file = kData + "unknown-names.ini";
    TRun run = RunCli(box, "config --check " + file);
    EXPECT_EQ(run.Status, 1);
    // rfind with position 0 can match only at the start, which makes this a prefix test: the first
    // finding has to be the very first output.
    EXPECT_EQ(run.Out.rfind(file + ":5: warning: unknown key [Options] RefreshTme (did you mean RefreshTime?)", 0), 0u)
        << run.Out;
    // The leading newline ties the match to the start of a line.
    EXPECT_NE(run.Out.find("\n" + file + ":6: warning: "), std::string::npos);
    EXPECT_NE(run.Out.find("\n" + file + ": 0 errors, 4 warnings\n"), std::string::npos);

    run = RunCli(box, "config --check " + kData + "clean.ini");
    EXPECT_EQ(run.Status, 0) << run.Out;
    // The whole output is compared, so a file without findings gives this single line and no line
    // of counts.
    EXPECT_EQ(run.Out, kData + "clean.ini: no findings\n");

    // The file's own text comes out in UTF-8, whatever it was written in.
    run = RunCli(box, "config --check " + kData + "notes.ini");
    EXPECT_NE(run.Out.find("the value is \"Кредит на 5 дней ; до 1000 р.\""), std::string::npos) << run.Out;
    // A finding about the file as a whole has no line number between the file name and the
    // severity.
    EXPECT_NE(run.Out.find(kData + "notes.ini: error: no cabinet address"), std::string::npos) << run.Out;
}

TEST(ConfigCheckTest, FileThatCannotBeReadIsAnError) {
    TSandbox box;
    // One path does not exist and the other is a folder. Both still give a proper report on
    // standard output with a single finding, and status 2 like other errors in a file.
    for (const std::string& path : {box.File("missing.ini"), box.Path().string()}) {
        SCOPED_TRACE(path);
        const TRun run = RunCli(box, "--json config --check " + path);
        EXPECT_EQ(run.Status, 2);
        ExpectFindings(Findings(run), {{0, "error", "", "", "cannot be read"}});
    }
}

TEST(ConfigCheckTest, UsageErrors) {
    TSandbox box;
    // The sandbox is new, so there is neither a file argument nor a stored address to fall back
    // on. The message has to name the command that sets one.
    TRun run = RunCli(box, "config --check"); // no stored web root
    EXPECT_EQ(run.Status, 64);
    EXPECT_NE(run.Err.find("zentik-cli settings set WEBRoot URL"), std::string::npos) << run.Err;
    EXPECT_TRUE(run.Out.empty());
    EXPECT_EQ(RunCli(box, "config --check a.ini b.ini").Status, 64);
}

// Files served over http by the demo provider from a folder of the test.
class ConfigCheckServedTest : public ::testing::Test {
protected:
    // The folder is made before the provider that gets it as an argument. Port 0 lets the system
    // choose a free port, which the provider reports in its first line: "LISTENING 43127" has ten
    // characters before the number, so substr(10) leaves 43127. A fatal failure here keeps the
    // test body from running.
    void SetUp() override {
        std::filesystem::create_directory(FBox.File("webroot"));
        FProvider = std::make_unique<TChildProcess>(
            std::vector<std::string>{ZENTIK_DEMO_PROVIDER_PATH, "--port", "0", "--webroot", FBox.File("webroot")});
        const std::string line = FProvider->ReadLine();
        ASSERT_EQ(line.rfind("LISTENING ", 0), 0u) << line;
        FPort = std::stoi(line.substr(10));
    }
    std::string WebRoot() const { return "http://127.0.0.1:" + std::to_string(FPort) + "/zentik/"; }
    // Needs the folder made in SetUp. copy_file throws if the target name already exists, so each
    // name can be served once per test.
    void Serve(const std::string& saved, const std::string& as) const {
        std::filesystem::copy_file(kData + saved, FBox.File("webroot/" + as));
    }
    // The address contains the port, so this works only after SetUp. The settings stay in FBox for
    // later runs in the same test.
    void StoreSettings(const std::string& login) {
        ASSERT_EQ(RunCli(FBox, "settings set WEBRoot " + WebRoot()).Status, 0);
        ASSERT_EQ(RunCli(FBox, "settings set Login " + login).Status, 0);
    }

    // Members are destroyed in reverse order, so the provider object goes before the sandbox that
    // holds its folder. Keep FBox declared first.
    TSandbox FBox;
    std::unique_ptr<TChildProcess> FProvider;
    int FPort = 0;
};

TEST_F(ConfigCheckServedTest, AddressGivesTheSameFindingsAsTheFile) {
    Serve("bad-numbers.ini", "bad-numbers.ini");
    const TRun local = RunCli(FBox, "--json config --check " + kData + "bad-numbers.ini");
    const TRun served = RunCli(FBox, "--json config --check " + WebRoot() + "bad-numbers.ini");
    EXPECT_EQ(served.Status, 2) << served.Err;
    // The arrays are compared whole, so no message may mention where the file came from.
    EXPECT_EQ(Findings(served), Findings(local));
    EXPECT_EQ(json::parse(served.Out)["file"], WebRoot() + "bad-numbers.ini");
}

// A failed download exits with 3, unlike an unreadable local file, which is a finding with status
// 2. The failure goes to standard error, as a JSON object when --json is given.
TEST_F(ConfigCheckServedTest, DownloadThatFailsIsACabinetFailure) {
    TRun run = RunCli(FBox, "config --check " + WebRoot() + "missing.ini");
    EXPECT_EQ(run.Status, 3);
    EXPECT_NE(run.Err.find("404"), std::string::npos) << run.Err;
    EXPECT_TRUE(run.Out.empty());

    run = RunCli(FBox, "--json config --check " + WebRoot() + "missing.ini");
    EXPECT_EQ(run.Status, 3);
    EXPECT_EQ(json::parse(run.Err)["exit"], 3) << run.Err;

    // Nothing answers at all under the web root.
    const std::string nowhere = "http://127.0.0.1:" + std::to_string(UnusedPort()) + "/zentik/";
    run = RunCli(FBox, "--webroot " + nowhere + " --login demo config --check");
    EXPECT_EQ(run.Status, 3);
    // With no file named, the failure lists the names that were tried, the login's file before the
    // default one.
    EXPECT_NE(run.Err.find("demo.ini, default.ini"), std::string::npos) << run.Err;
}

// Without a file, the one zentik would take: <login>.ini is passed over when it holds no "[Options]".
TEST_F(ConfigCheckServedTest, WithoutArgumentChecksWhatTheStoredWebRootServes) {
    Serve("no-options.ini", "demo.ini");
    Serve("ports.ini", "default.ini");
    // The login is stored as "Demo" while the report must name demo.ini, so this also covers the
    // change to lower case.
    StoreSettings("Demo");

    TRun run = RunCli(FBox, "--json config --check");
    EXPECT_EQ(run.Status, 1) << run.Err;
    const json report = json::parse(run.Out);
    EXPECT_EQ(report["file"], "default.ini");
    EXPECT_EQ(report["source"], WebRoot() + "default.ini");
    const json& tried = report["tried"];
    // Guards the unsigned subtraction below: with one entry, size() - 2 would wrap to a huge
    // index. Counting from the end leaves room for other names tried earlier.
    ASSERT_GE(tried.size(), 2u);
    EXPECT_EQ(tried[tried.size() - 2], (json{{"name", "demo.ini"}, {"answered", true}, {"taken", false}}));
    EXPECT_EQ(tried.back(), (json{{"name", "default.ini"}, {"answered", true}, {"taken", true}}));
    EXPECT_EQ(report["findings"], Findings(RunCli(FBox, "--json config --check " + kData + "ports.ini")));

    run = RunCli(FBox, "config --check");
    EXPECT_EQ(run.Out.rfind("default.ini: read from " + WebRoot() + "default.ini, after ", 0), 0u) << run.Out;
    // The list of passed-over files ends the opening line, and the first finding follows directly
    // on the next.
    EXPECT_NE(run.Out.find("demo.ini (no [Options])\ndefault.ini:3: warning: "), std::string::npos) << run.Out;
}

TEST_F(ConfigCheckServedTest, LoginFileWithOptionsIsTheOneChecked) {
    Serve("clean.ini", "ivan.ini");
    // This file would give status 2, so the 0 expected below shows that default.ini was not the
    // one checked.
    Serve("yes-no.ini", "default.ini");
    StoreSettings("Ivan");
    const TRun run = RunCli(FBox, "config --check");
    EXPECT_EQ(run.Status, 0) << run.Out << run.Err;
    EXPECT_NE(run.Out.find("\nivan.ini: no findings\n"), std::string::npos) << run.Out;
}

// The configuration the demo provider makes up when its folder has no default.ini is one zentik reads as meant.
TEST_F(ConfigCheckServedTest, DemoProvidersOwnConfigurationIsClean) {
    // The served folder is empty here, so there is no file for this login and the check ends at
    // default.ini. The address and login come from the command line, with nothing stored.
    const TRun run = RunCli(FBox, "--webroot " + WebRoot() + " --login nobody config --check");
    EXPECT_EQ(run.Status, 0) << run.Out << run.Err;
    EXPECT_NE(run.Out.find("\ndefault.ini: no findings\n"), std::string::npos) << run.Out;
}

} // namespace
} // namespace zentik
