// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "TestProcess.h"
#include "TestSandbox.h"
#include "core/platform/TAutorun.h"

namespace zentik {
namespace {

using test::ReadFile;
using test::TSandbox;
using test::TScopedEnv;

// An absolute XDG_CONFIG_HOME decides where the entry goes; with no value, an empty one or a
// relative one, the entry falls back to .config under HOME.
TEST(Autorun, DefaultEntryFollowsTheConfigHome) {
    TSandbox sandbox;
    struct TCase {
        // Optional, so that no value at all stays apart from an empty string; both are cases
        // below.
        std::optional<std::string> ConfigHome;
        std::string Expected;
    };
    const TCase cases[] = {
        {sandbox.File("xdg"), sandbox.File("xdg/autostart/Zentik.desktop")},
        {std::nullopt, sandbox.File("home/.config/autostart/Zentik.desktop")},
        {"", sandbox.File("home/.config/autostart/Zentik.desktop")},
        {"relative/config", sandbox.File("home/.config/autostart/Zentik.desktop")},
    };
    for (const TCase& c : cases) {
        // Both variables are in place before the default entry is built, and outlive it within the
        // round.
        TScopedEnv configHome("XDG_CONFIG_HOME", c.ConfigHome);
        TScopedEnv home("HOME", sandbox.File("home"));
        TAutorun autorun;
        EXPECT_EQ(autorun.FileName(), c.Expected);
        // Three of the cases expect the same file, so this holds for the later ones only because
        // each round ends by deleting its entry.
        EXPECT_FALSE(autorun.Exists());
        ASSERT_TRUE(autorun.Write("/usr/bin/zentik"));
        EXPECT_TRUE(std::filesystem::is_regular_file(c.Expected));
        ASSERT_TRUE(autorun.Delete());
    }
}

// Checks both directions of the quoting: Write turns a path into the expected Exec line, and
// ExecutablePath gets the same path back from the file. A blank, a tab, a semicolon or a quoting
// character puts the path in quotes; a percent sign is doubled with or without them, and non-ASCII
// bytes stay bare. The tab is escaped only as a string value, so it takes one backslash where "$"
// takes two.
TEST(Autorun, ExecLineIsQuotedWhenNeededAndReadsBack) {
    struct TCase {
        std::string Path;
        std::string ExecLine;
    };
    const TCase cases[] = {
        {"/usr/bin/zentik", "Exec=/usr/bin/zentik"},
        // The quoting escape's backslash is itself escaped as a string value, so "$" is written as "\\$" and one
        // backslash as four: readers undo the string escapes first, then the quoting.
        {"/opt/My Apps/zen$tik", R"(Exec="/opt/My Apps/zen\\$tik")"},
        {"/opt/a\"b`c", R"(Exec="/opt/a\\"b\\`c")"},
        {"/opt/back\\slash", R"(Exec="/opt/back\\\\slash")"},
        {"/opt/100%/zentik", "Exec=/opt/100%%/zentik"},
        {"/opt/100% sure/zentik", R"(Exec="/opt/100%% sure/zentik")"},
        {"/opt/semi;colon", R"(Exec="/opt/semi;colon")"},
        {"/opt/tab\there", R"(Exec="/opt/tab\there")"},
        {"/opt/\xD0\x9F\xD1\x80\xD0\xBE/zentik", "Exec=/opt/\xD0\x9F\xD1\x80\xD0\xBE/zentik"},
    };
    TSandbox sandbox;
    // One entry serves all cases, so each write must replace the longer or shorter text of the
    // case before.
    TAutorun autorun(sandbox.File("autostart/Zentik.desktop"));
    for (const TCase& c : cases) {
        ASSERT_TRUE(autorun.Write(c.Path)) << c.Path;
        EXPECT_TRUE(autorun.Exists());
        const std::string text = ReadFile(autorun.FileName());
        // The whole text is compared, so a changed key order, an extra key or a leftover tail
        // fails too.
        EXPECT_EQ(text, "[Desktop Entry]\n"
                        "Type=Application\n"
                        "Name=Zentik\n"
                        "Comment=Account balance and services of your Internet subscription\n" +
                            c.ExecLine +
                            "\n"
                            "X-GNOME-Autostart-enabled=true\n"
                            "Terminal=false\n");
        EXPECT_EQ(autorun.ExecutablePath(), c.Path);
    }
}

// The session reads the entry as any desktop entry: desktop-file-validate must find nothing in it, whatever the
// program's path asks of the quoting.
TEST(Autorun, EntryPassesDesktopFileValidate) {
    // A machine without the tool skips the test instead of failing it.
    if (test::RunCommand("command -v desktop-file-validate", "/dev/null").Status != 0)
        GTEST_SKIP() << "desktop-file-validate is not installed (Debian: desktop-file-utils, in scripts/install-deps)";
    TSandbox sandbox;
    TAutorun autorun(sandbox.File("autostart/Zentik.desktop"));
    // The unusual characters reach only the file's text; the file name in the command is the same
    // for every path.
    for (const std::string path :
         {"/usr/lib/zentik/zentik", "/opt/My Apps/zen$tik", "/opt/a\"b`c", "/opt/back\\slash", "/opt/100% sure/zentik",
          "/opt/semi;colon", "/opt/tab\there", "/opt/100%/zentik", "/home/\xD0\x9F\xD1\x80\xD0\xBE/zentik"}) {
        ASSERT_TRUE(autorun.Write(path)) << path;
        // Errors, warnings and hints alike: a clean entry makes no output.
        const test::TCommandRun run =
            test::RunCommand("desktop-file-validate '" + autorun.FileName() + "'", sandbox.File("validate.err"));
        EXPECT_EQ(run.Status, 0) << path;
        EXPECT_EQ(run.Out + run.Err, "") << path;
    }
}

// The reader must accept CRLF line ends and blanks around "=", drop arguments and field codes
// after the program, and take Exec only from the [Desktop Entry] group. An unclosed quote, a
// missing Exec or an empty file gives an empty path.
TEST(Autorun, ExecutablePathOfEntriesWrittenByOthers) {
    struct TCase {
        std::string Text;
        std::string Expected;
    };
    const TCase cases[] = {
        {"[Desktop Entry]\r\nName=Zentik\r\nExec = /usr/bin/zentik --minimized\r\n", "/usr/bin/zentik"},
        {"# note\n[Other]\nExec=/wrong\n[Desktop Entry]\nTryExec=/wrong\nExec=\"/a b/zentik\" %u\n", "/a b/zentik"},
        {"[Desktop Entry]\nExec=\"/unterminated\n", ""},
        {"[Desktop Entry]\nName=Zentik\n", ""},
        {"", ""},
    };
    TSandbox sandbox;
    TAutorun autorun(sandbox.File("Zentik.desktop"));
    // Nothing is written yet: a missing file also reads as an empty path.
    EXPECT_EQ(autorun.ExecutablePath(), "");
    for (const TCase& c : cases) {
        // The temporary stream truncates the old text and closes at the end of the statement, so
        // the text is on file before it is read back.
        std::ofstream(autorun.FileName(), std::ios::binary) << c.Text;
        // Exists holds even for an empty or malformed entry: it tells of the file, not of a usable
        // path.
        EXPECT_TRUE(autorun.Exists());
        EXPECT_EQ(autorun.ExecutablePath(), c.Expected) << c.Text;
    }
}

// The steps build on one another through the same entry, so their order matters.
TEST(Autorun, WriteCreatesFoldersAndReplacesAndDeleteIsRepeatable) {
    TSandbox sandbox;
    TAutorun autorun(sandbox.File("config/autostart/Zentik.desktop"));
    EXPECT_FALSE(autorun.Exists());
    EXPECT_EQ(autorun.ExecutablePath(), "");
    ASSERT_TRUE(autorun.Write("/first/zentik"));
    EXPECT_TRUE(std::filesystem::is_directory(sandbox.File("config/autostart")));
    ASSERT_TRUE(autorun.Write("/second/zentik"));
    EXPECT_EQ(autorun.ExecutablePath(), "/second/zentik");
    // Only the entry itself is in the folder: no temporary files are left over.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(sandbox.File("config/autostart")), {}), 1);

    ASSERT_TRUE(autorun.Delete());
    EXPECT_FALSE(autorun.Exists());
    EXPECT_EQ(autorun.ExecutablePath(), "");
    // Deleting a missing entry succeeds: the result says that the entry is gone, not that this
    // call removed it.
    EXPECT_TRUE(autorun.Delete());
    // An empty program path is refused, and no file may appear for it.
    EXPECT_FALSE(autorun.Write(""));
    EXPECT_FALSE(autorun.Exists());

    // A plain file where a folder is needed makes creating the folders fail even for root, whom
    // permission bits would not stop. Write must report that as false, not throw.
    std::ofstream(sandbox.File("not-a-folder")) << "x";
    EXPECT_FALSE(TAutorun(sandbox.File("not-a-folder/autostart/Zentik.desktop")).Write("/usr/bin/zentik"));
}

// The expected ending is the test program's own name, so renaming that program means changing it
// here.
TEST(Autorun, RunningExecutablePathIsThisTestProgram) {
    const std::string path = RunningExecutablePath();
    EXPECT_TRUE(path.starts_with("/")) << path;
    EXPECT_TRUE(path.ends_with("platform_tests")) << path;
    // Compares the files themselves rather than their spelling, following the /proc link to the
    // running program.
    EXPECT_TRUE(std::filesystem::equivalent(path, "/proc/self/exe"));
}

} // namespace
} // namespace zentik

#include <unistd.h>

#include "core/base/UserFolders.h"
#include "core/platform/ProgramFolder.h"

namespace zentik {
namespace {

TEST(ProgramFolder, TheExecutablesFolderWhenPortableElseTheUsersDataFolder) {
    // The test runs from the build tree: its own folder when it is a portable one of this user's (the builder's),
    // the user's data folder when not (another user running the built tests, as a system install).
    const std::string expected =
        IsPortableFolder(ExecutableFolder(), ::geteuid()) ? ExecutableFolder() : DataHome() + "/zentik";
    EXPECT_EQ(ProgramDataFolder(), expected);
    {
        // Declared before the override, so the override ends first, while the sandbox still
        // exists.
        test::TSandbox box;
        TScopedProgramFolder here(box.Path().string());
        EXPECT_EQ(ProgramDataFolder(), box.Path().string());
    }
    // Leaving the block must bring back the earlier answer, or the override would leak into later
    // tests of the same process.
    EXPECT_EQ(ProgramDataFolder(), expected);
}

} // namespace
} // namespace zentik
