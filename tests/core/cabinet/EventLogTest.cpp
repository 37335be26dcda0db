// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>

#include "TestSandbox.h"
#include "core/cabinet/EventLog.h"

namespace zentik {
namespace {

using test::ReadFile;
using test::TSandbox;

// A key has to match as a whole: "mypassword" and "passwords" are left alone. A value runs to the
// next & or to the end, so the equals signs in "abc==" are hidden too, and an empty password gets
// the same asterisks as any other.
TEST(MaskAddress, HidesSecretsAndTheSessionValue) {
    struct {
        const char* Address;
        const char* Masked;
    } cases[] = {
        {"http://h/cgi-bin/aaa5?cmd=login&login=ivanov&password=p%26ss",
         "http://h/cgi-bin/aaa5?cmd=login&login=ivanov&password=*****"},
        {"https://h/cgi-bin/user5?SKEY=abc123&cmd=user_info", "https://h/cgi-bin/user5?SKEY=*****&cmd=user_info"},
        {"user5?SKEY=abc==", "user5?SKEY=*****"},
        {"?cmd=x&old_password=a&new_password=b&new_password_ret=c&secret=d&card=1234",
         "?cmd=x&old_password=*****&new_password=*****&new_password_ret=*****&secret=*****&card=1234"},
        {"?cmd=x&password=&login=a", "?cmd=x&password=*****&login=a"},
        {"?mypassword=x&passwords=y", "?mypassword=x&passwords=y"}, // other keys stay
        {"/cgi-bin/hop?n=1", "/cgi-bin/hop?n=1"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MaskAddress(c.Address), c.Masked) << c.Address;
}

TEST(WriteLogLine, AppendsTimeStampedCrLfLines) {
    TSandbox box;
    const std::string file = box.File("zentik.log");
    WriteLogLine(file, 1, "Start one", TFormatSettings::Russian());
    WriteLogLine(file, 2, "two\r\nlines", TFormatSettings::Russian());
    const std::string log = ReadFile(file);
    // The second text keeps its line break: WriteLogLine writes what it is given, and callers that
    // need one line pass the text through EscapeForLog first.
    std::regex shape(R"(\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d\.\d{3} Start one\r\n)"
                     R"(\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d\.\d{3} two\r\nlines\r\n)");
    // The pattern has to match the whole file, so this also shows that the second call appended to
    // the first line instead of replacing it.
    EXPECT_TRUE(std::regex_match(log, shape)) << log;

    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: reading and writing for the
    // owner, nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u); // it holds account data
}

TEST(WriteLogLine, LevelZeroWritesNothingAndAMissingFolderIsNoError) {
    TSandbox box;
    WriteLogLine(box.File("quiet.log"), 0, "never", TFormatSettings::Russian());
    EXPECT_FALSE(std::filesystem::exists(box.File("quiet.log")));
    // A log that cannot be opened loses its line silently, so logging never stops the work that it
    // reports on.
    EXPECT_NO_THROW(WriteLogLine(box.File("missing/x.log"), 1, "dropped", TFormatSettings::Russian()));
}

// The log's name is easy to guess: nothing put under it makes a line land elsewhere or in a file not the user's own.
TEST(WriteLogLine, NeverWritesThroughALinkOrIntoAPlantedFile) {
    namespace fs = std::filesystem;
    TSandbox box;
    const std::string victim = box.File("victim");
    std::ofstream(victim) << "keep";
    // Nothing in the test creates this file. It could appear only if opening the log followed the
    // dangling link and created its target.
    const std::string wouldBeCreated = box.File("created-through-a-link");
    const struct {
        const char* Name;
        // Puts an obstacle at the log's name before the line is written. A hard link is the
        // hardest to notice: it is an ordinary file to the system, and only its link count gives
        // it away. A FIFO must be opened without waiting, or the test would hang.
        std::function<void(const std::string& log)> Plant;
    } cases[] = {
        {"a link to another file", [&](const std::string& log) { fs::create_symlink(victim, log); }},
        {"a link to where a file would be created",
         [&](const std::string& log) { fs::create_symlink(wouldBeCreated, log); }},
        {"a hard link to another file", [&](const std::string& log) { fs::create_hard_link(victim, log); }},
        {"a FIFO (no reader: an open that waited would never return)",
         [&](const std::string& log) { ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); }},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new name for each case, 0000 to 0003 at the end, since the obstacle of the case before
        // still lies in the folder.
        const std::string log = box.File("zentik20260101_000" + std::to_string(n++) + ".log");
        c.Plant(log);
        WriteLogLine(log, 1, "account data", TFormatSettings::Russian());
        EXPECT_EQ(ReadFile(victim), "keep");
        EXPECT_FALSE(fs::exists(wouldBeCreated));
    }
}

TEST(WriteLogLine, AnotherUsersFileByTheLogsNameGetsNoLine) {
    TSandbox box;
    const std::string log = box.File("zentik20260101_0000.log");
    std::ofstream(log) << "theirs\r\n";
    // Another owner can be set up only as root; the effective user is checked first, so chown is
    // not tried otherwise. Root may write to any file, so permissions would not stop the line
    // here: the file stays unchanged only if the log's owner is compared.
    if (::geteuid() != 0 || ::chown(log.c_str(), 65534, 65534) != 0)
        GTEST_SKIP() << "only root can give a file to another user";
    WriteLogLine(log, 1, "account data", TFormatSettings::Russian());
    EXPECT_EQ(ReadFile(log), "theirs\r\n");
}

TEST(EscapeForLog, KeepsTextOnItsOneLine) {
    const struct {
        // A std::string, because one text begins with a zero byte and has to be built with its
        // length; a C string would end there.
        std::string Text, Logged;
    } cases[] = {
        {"ping", "ping"},
        {"a\r\nb", "a\\x0D\\x0Ab"},
        {std::string("\0\t\x1b\x7f", 4), "\\x00\\x09\\x1B\\x7F"},
        {"C:\\x0D", "C:\\\\x0D"},         // a backslash of its own is doubled: nothing reads as an escape that was none
        {"\xC1\xE0\xEB", "\xC1\xE0\xEB"}, // Windows-1251 letters stay
    };
    for (const auto& c : cases)
        EXPECT_EQ(EscapeForLog(c.Text), c.Logged) << c.Logged;
}

// The limit is inclusive: a page of exactly kLoggedPageBytes is logged whole and without a note.
// The longer one has 65536 + 100000 = 165536 bytes, and the note gives this full size, not the
// number of bytes cut.
TEST(LoggedPage, KeepsTheFirst64KbOfALongPageAndSaysItsSize) {
    const std::string small(kLoggedPageBytes, 's');
    EXPECT_EQ(LoggedPage(small), small);
    const std::string big = std::string(kLoggedPageBytes, 'b') + std::string(100000, 'x');
    EXPECT_EQ(LoggedPage(big), std::string(kLoggedPageBytes, 'b') +
                                   "\r\n[... the page is 165536 bytes long; its first " + "65536 are logged]");
}

// Only the program's own logs go, and only old ones; a link named like a log is left, and what it points at too.
TEST(RemoveOldLogs, RemovesOnlyOwnLogsOlderThanThirtyDays) {
    namespace fs = std::filesystem;
    TSandbox box;
    const auto now = fs::file_time_type::clock::now();
    // One day past the thirty, so these files are clearly too old.
    const auto old = now - std::chrono::hours(24 * 31);
    // The name has to fit in full: lower-case "zentik", eight digits, an underscore, four digits,
    // ".log" and nothing after it. Each old file that stays misses this in one point, except the
    // recent log, which stays for its age.
    const struct {
        const char* Name;
        bool Old, Removed;
    } cases[] = {
        {"zentik20261101_0930.log", true, true},
        {"zentik20261215_0930.log", false, false}, // within the month
        {"zentik20261101_0930.log.bak", true, false},
        {"zentik2026_0930.log", true, false},
        {"Zentik20261101_0930.log", true, false},
        {"zentik20261101-0930.log", true, false},
        {"notes.txt", true, false},
    };
    for (const auto& c : cases) {
        std::ofstream(box.File(c.Name)) << "x";
        if (c.Old)
            fs::last_write_time(box.File(c.Name), old);
    }
    fs::create_directory(box.File("elsewhere"));
    std::ofstream(box.File("elsewhere/victim")) << "keep";
    // The file behind the link is old as well, so its age cannot be what saves it.
    fs::last_write_time(box.File("elsewhere/victim"), old);
    fs::create_symlink(box.File("elsewhere/victim"), box.File("zentik20261001_0000.log"));
    // A folder with a fitting name and an old time: only regular files may be removed.
    fs::create_directory(box.File("zentik20261002_0000.log"));
    fs::last_write_time(box.File("zentik20261002_0000.log"), old);
    std::vector<std::string> recent; // the twenty newest always stay: these push the old one out of them
    for (int i = 0; i < static_cast<int>(kLogKeepNewest); ++i) {
        // Starting at 1000 keeps four digits, so these names count as logs. With fewer of them the
        // old log would be among the newest twenty and stay.
        recent.push_back("zentik20261216_" + std::to_string(1000 + i) + ".log");
        std::ofstream(box.File(recent.back())) << "x";
    }

    const std::vector<std::string> removed = RemoveOldLogs(box.Path().string());
    // The result holds bare file names without the folder.
    EXPECT_EQ(removed, std::vector<std::string>{"zentik20261101_0930.log"});
    for (const auto& c : cases)
        EXPECT_EQ(fs::exists(box.File(c.Name)), !c.Removed) << c.Name;
    EXPECT_TRUE(fs::is_symlink(box.File("zentik20261001_0000.log")));
    EXPECT_EQ(ReadFile(box.File("elsewhere/victim")), "keep");
    EXPECT_TRUE(fs::is_directory(box.File("zentik20261002_0000.log")));
    for (const std::string& name : recent)
        EXPECT_TRUE(fs::exists(box.File(name))) << name;
    // A folder that does not exist gives an empty list, not an exception.
    EXPECT_TRUE(RemoveOldLogs(box.File("missing")).empty());
}

// The twenty newest logs stay whatever their dates, so a clock a month ahead at start never takes the log written a
// moment before; past them, only logs older than 30 days go. Logs are listed newest first: "written now" ones a few
// seconds apart, then old ones an hour apart from 40 days back (or all at one time, when only the names order them).
TEST(RemoveOldLogs, KeepsTheTwentyNewestWhateverTheClockSays) {
    constexpr std::time_t kDay = 86400;
    const struct {
        const char* Name;
        int Fresh, Old;
        // Seconds added to the time that is handed to RemoveOldLogs; the files keep their real
        // times.
        std::time_t ClockAhead;
        bool OldAtOneTime;
        // With 3 fresh and 22 old logs there are 25, and those at positions 20 to 24 go. With 5
        // fresh logs and the clock 31 days ahead, all look too old, yet none goes because they are
        // fewer than twenty.
        int FirstRemoved; // in the newest-first list; -1 when none goes
    } cases[] = {
        {"a few old logs stay", 0, 5, 0, false, -1},
        {"old logs past the twenty newest go", 3, 22, 0, false, 20},
        {"a month's logs stay, however many", 25, 0, 0, false, -1},
        {"a clock a month ahead keeps the logs just written", 2, 30, 31 * kDay, false, 20},
        {"a clock a month ahead with only new logs", 5, 0, 31 * kDay, false, -1},
        {"at one time the later name is the newer", 0, 21, 0, true, 20},
    };
    const std::time_t now = std::time(nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TSandbox box;
        std::vector<std::string> names;
        for (int i = 0; i < c.Fresh + c.Old; ++i) {
            char name[32];
            // The number falls as i grows, so order by name agrees with order by time, and the
            // name can decide where times are equal. The date is the same in all names: age has to
            // come from the file's time.
            std::snprintf(name, sizeof name, "zentik20261201_%04d.log", 9999 - i); // newer, later name
            names.push_back(name);
            std::ofstream(box.File(name)) << "x";
            // Negative for a fresh log; for an old one its position among the old.
            const int old = i - c.Fresh;
            // Fresh logs lie 4 seconds apart, old ones an hour apart from 40 days back: with 3
            // fresh, i = 4 gives old = 1 and a time 40 days and 1 hour ago.
            const std::time_t written =
                old < 0 ? now - 4 * i : now - 40 * kDay - (c.OldAtOneTime ? 0 : 3600 * static_cast<std::time_t>(old));
            const timespec times[2] = {{written, 0}, {written, 0}};
            // Sets the time in whole seconds, so that logs meant to share one time really are
            // equal.
            ASSERT_EQ(::utimensat(AT_FDCWD, box.File(name).c_str(), times, 0), 0) << name;
        }
        std::vector<std::string> removed = RemoveOldLogs(box.Path().string(), kLogKeepDays, now + c.ClockAhead);
        // Both lists are sorted before the comparison, so the order in which the logs were removed
        // does not matter.
        std::sort(removed.begin(), removed.end());
        std::vector<std::string> expected;
        for (int i = 0; i < static_cast<int>(names.size()); ++i) {
            // The first condition is needed for -1: without it every position would count as
            // removed.
            const bool goes = c.FirstRemoved >= 0 && i >= c.FirstRemoved;
            EXPECT_EQ(std::filesystem::exists(box.File(names[i])), !goes) << names[i];
            if (goes)
                expected.push_back(names[i]);
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(removed, expected);
    }
}

} // namespace
} // namespace zentik
