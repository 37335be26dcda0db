// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "TestSandbox.h"
#include "TestUnprivileged.h"
#include "core/platform/TRegistry.h"

namespace zentik {
namespace {

using namespace zentik::test;

// Exercises a store of keys and typed values kept in one text file laid out like a Windows
// registry export. Tests write that file by hand or through one registry object, then open another
// object on the same path, so the answers come from disk and not from memory. A key has to be
// opened before its values are used, and changes reach the file on a flush, on closing the key or
// when the object goes out of scope. The later tests rest on a flush reading the file again first:
// changes by other programs are merged in, and a file that cannot be read is left alone.
constexpr const char* kParameters = "\\Software\\Tarvek\\Zentik\\Parameters\\";

class RegistryTest : public ::testing::Test {
protected:
    std::string File() const { return Box.File("zentik/registry.reg"); }
    // Replaces the whole file. The text goes out by its length, so NUL bytes and carriage returns
    // arrive as given.
    void WriteFile(const std::string& text) {
        std::filesystem::create_directories(Box.Path() / "zentik");
        std::ofstream(File(), std::ios::binary) << text;
    }
    TRegistry::TLog Logger() {
        // The callback holds a pointer to the fixture, and lines from successive registry objects
        // in one test pile up in the same vector until it is cleared.
        return [this](const std::string& line) { Logged.push_back(line); };
    }
    TSandbox Box;
    std::vector<std::string> Logged;
};

TEST_F(RegistryTest, ValuesComeBackByteForByteWithTheirTypes) {
    std::string everyByte;
    // The counter is an int because a char could not reach 256 to end the loop.
    for (int b = 0; b < 256; ++b)
        everyByte += static_cast<char>(b);
    const std::string cyrillic = "\xC8\xE2\xE0\xED\xEE\xE2 \"\xE8\" C:\\path\r\n\ttab\x01\x7F\xFF"; // Иванов "и" ...
    {
        // This object is gone before the second one opens the file, so the values below must have
        // been read from disk.
        TRegistry reg(File());
        ASSERT_TRUE(reg.OpenKey(kParameters, true));
        reg.WriteString("WEBRoot", "http://127.0.0.1:8080/zentik/");
        reg.WriteString("Login", cyrillic);
        reg.WriteInteger("SavePassword", 1);
        reg.WriteInteger("MainFormPositionX", -100);
        reg.WriteBinaryData("Password", everyByte);
        reg.WriteBinaryData("Empty", "");
        reg.CloseKey();
    }
    struct stat st {};
    ASSERT_EQ(stat(File().c_str(), &st), 0);
    // The file holds a login and a password, so nobody but its owner gets access.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    TRegistry reg(File(), Logger());
    // The path also comes without its outer backslashes here, and must still lead to the same key.
    ASSERT_TRUE(reg.OpenKey("Software\\Tarvek\\zentik\\PARAMETERS", false)); // names ignore letter case
    EXPECT_EQ(reg.ReadString("webroot"), "http://127.0.0.1:8080/zentik/");
    EXPECT_EQ(reg.ReadString("Login"), cyrillic);
    EXPECT_EQ(reg.ReadInteger("SavePassword"), 1);
    EXPECT_EQ(reg.ReadInteger("MainFormPositionX"), -100);
    EXPECT_EQ(reg.ReadBinaryData("Password"), everyByte);
    EXPECT_EQ(reg.ReadBinaryData("Empty"), "");
    EXPECT_EQ(reg.GetDataType("Password"), TRegDataType::Binary);
    EXPECT_EQ(reg.GetDataType("Login"), TRegDataType::String);
    EXPECT_EQ(reg.GetDataType("Nothing"), TRegDataType::None);
    EXPECT_TRUE(Logged.empty());

    // Reading with the wrong type.
    EXPECT_THROW(reg.ReadString("SavePassword"), ERegistryException);
    EXPECT_THROW(reg.ReadInteger("Login"), ERegistryException);
    // A missing integer throws, while a missing string reads as empty and TryReadInteger gives no
    // value instead of throwing.
    EXPECT_THROW(reg.ReadInteger("Nothing"), ERegistryException);
    EXPECT_FALSE(reg.TryReadInteger("Login"));
    EXPECT_EQ(reg.ReadString("Nothing"), "");

    // The file reads like a registry export.
    const std::string text = ReadFile(File());
    // rfind with position 0 can match only at the very start, so this is a prefix test: the header
    // and the first value must stand exactly there.
    EXPECT_EQ(text.rfind("Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Tarvek\\Zentik\\"
                         "Parameters]\n\"WEBRoot\"=\"http://127.0.0.1:8080/zentik/\"\n",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("\"SavePassword\"=dword:00000001\n"), std::string::npos);
    // Negative numbers are stored as 32-bit two's complement: 4294967296 - 100 = 4294967196, which
    // is ffffff9c.
    EXPECT_NE(text.find("\"MainFormPositionX\"=dword:ffffff9c\n"), std::string::npos);
    // Strings in memory are Windows-1251 and the file is UTF-8, so the last byte 0xFF turns into a
    // letter. Quotes, backslashes and control characters are escaped, which keeps a value with
    // line breaks on one line.
    EXPECT_NE(text.find("\"Login\"=\"Иванов \\\"и\\\" C:\\\\path\\r\\n\\ttab\\x01\\x7fя\"\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("\"Empty\"=hex:\n"), std::string::npos);
}

TEST_F(RegistryTest, ADamagedLineCostsThatLineOnly) {
    // Each bad line stands among good ones, so the test shows whether reading picks up again after
    // it. The value Big runs over two lines, joined by the backslash at the end of the first.
    WriteFile("Windows Registry Editor Version 5.00\r\n\r\n"
              "; a note\r\n"
              "\"Stray\"=\"outside any key\"\r\n"
              "[HKEY_CURRENT_USER\\Software\\Tarvek\\Zentik\\Parameters]\r\n"
              "\"WEBRoot\"=\"http://a/\"\r\n"
              "\"Login\"=\"unclosed\r\n"
              "\"SavePassword\"=dword:xyz\r\n"
              "\"Password\"=hex:01,zz\r\n"
              "\"Expand\"=hex(2):25,00,00,00\r\n"
              "\"Big\"=hex:00,01,02,\\\r\n"
              "  03,04\r\n"
              "\"OnInternetOnOpen\"=dword:00000000\r\n"
              "[HKEY_LOCAL_MACHINE\\Software\\X]\r\n"
              "\"Other\"=\"machine\"\r\n"
              "[HKEY_CURRENT_USER\\Software\\Tarvek\\Zentik\\Window\r\n");
    {
        TRegistry reg(File(), Logger());
        ASSERT_TRUE(reg.OpenKey(kParameters, false));
        EXPECT_EQ(reg.ReadString("WEBRoot"), "http://a/");
        EXPECT_FALSE(reg.ValueExists("Login"));
        EXPECT_FALSE(reg.ValueExists("SavePassword"));
        // A value with one bad byte is dropped whole: 01,zz does not come back as the single byte
        // 01.
        EXPECT_FALSE(reg.ValueExists("Password"));
        // The length is given because the literal begins with a NUL and would otherwise make an
        // empty string.
        EXPECT_EQ(reg.ReadBinaryData("Big"), std::string("\0\1\2\3\4", 5));
        EXPECT_EQ(reg.GetDataType("Expand"), TRegDataType::Unknown);
        EXPECT_EQ(reg.ReadInteger("OnInternetOnOpen"), 0);
        // That key stands under HKEY_LOCAL_MACHINE in the file, and must not turn up under the
        // current user's root.
        EXPECT_FALSE(reg.OpenKey("\\Software\\X\\", false));
        // The stray line, three damaged values, the kept type, another root with its value, a damaged key.
        EXPECT_EQ(Logged.size(), 8u);
        // Gives the object something to save when the scope ends; the unknown value can only be
        // checked after such a rewrite.
        reg.WriteString("Login", "new");
    }
    // A value of a type this program does not read survives the save.
    EXPECT_NE(ReadFile(File()).find("\"Expand\"=hex(2):25,00,00,00\n"), std::string::npos);
}

TEST_F(RegistryTest, AKeptValueCutInsideItsContinuationStaysTheSameThroughSaves) {
    // The file ends where the next line of the value would go; each save used to lose a character of it.
    for (const std::string& tail : {std::string("\\\\"), std::string("\0\\\\", 3), std::string("\\ \\\t")}) {
        // The three tails are two backslashes, a NUL with two backslashes, and backslashes mixed
        // with a space and a tab. In each case just hex(2):25,00, may remain of the value.
        WriteFile("Windows Registry Editor Version 5.00\r\n\r\n"
                  "[HKEY_CURRENT_USER\\Software\\Tarvek\\Zentik\\Parameters]\r\n"
                  "\"Expand\"=hex(2):25,00," +
                  tail);
        // Every round reads what the round before wrote, so a loss of one character per save would
        // show by the second or third.
        for (int save = 0; save < 3; ++save) {
            TRegistry reg(File(), Logger());
            ASSERT_TRUE(reg.OpenKey(kParameters, false));
            EXPECT_EQ(reg.GetDataType("Expand"), TRegDataType::Unknown);
            // A change is needed for the flush to have something to write.
            reg.WriteInteger("Saves", save);
            ASSERT_TRUE(reg.Flush());
            EXPECT_NE(ReadFile(File()).find("\"Expand\"=hex(2):25,00,\n"), std::string::npos) << ReadFile(File());
        }
    }
}

TEST_F(RegistryTest, MissingEmptyOrTruncatedFilesStartEmpty) {
    // The last content has its length spelled out, 3 NULs + 7 letters + 1 byte = 11, because it
    // would otherwise end at its first NUL.
    for (const std::string& content : {std::string(), std::string("Windows Registry Edi"),
                                       std::string("Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\So"),
                                       std::string("\0\0\0garbage\xFF", 11)}) {
        WriteFile(content);
        TRegistry reg(File(), Logger());
        EXPECT_FALSE(reg.OpenKey(kParameters, false));
    }
    std::filesystem::remove(File());
    TRegistry reg(File());
    EXPECT_FALSE(reg.OpenKey(kParameters, false));
    ASSERT_TRUE(reg.OpenKey(kParameters, true)); // a first start creates the key empty
    // Closing the key saves it: the file is read below while the object still exists.
    reg.CloseKey();
    EXPECT_NE(ReadFile(File()).find("[HKEY_CURRENT_USER\\Software\\Tarvek\\Zentik\\Parameters]\n"), std::string::npos);
}

TEST_F(RegistryTest, TwoProgramsChangingDifferentValuesKeepBoth) {
    TRegistry first(File());
    TRegistry second(File());
    ASSERT_TRUE(first.OpenKey(kParameters, true));
    // Both objects have opened the key before either one saves, so the second holds a picture of
    // the file without the first one's login.
    ASSERT_TRUE(second.OpenKey(kParameters, true));
    first.WriteString("Login", "a");
    ASSERT_TRUE(first.Flush());
    second.WriteString("WEBRoot", "http://b/");
    // Deleting a value that does not exist must neither fail nor disturb the save.
    second.DeleteValue("Nothing");
    // Writing out only what this object knows would drop the login; the flush has to apply its own
    // changes to the file as it is now.
    ASSERT_TRUE(second.Flush());
    TRegistry check(File());
    ASSERT_TRUE(check.OpenKey(kParameters, false));
    EXPECT_EQ(check.ReadString("Login"), "a");
    EXPECT_EQ(check.ReadString("WEBRoot"), "http://b/");
    EXPECT_TRUE(second.ValueExists("WEBRoot")) << "the key stays open across a flush";
}

// The same, at the same moment: two processes flushing over and over never write a copy built on what the other
// has just replaced, so each one's last value is there at the end.
TEST_F(RegistryTest, TwoProgramsFlushingAtOnceLoseNothing) {
    WriteFile("Windows Registry Editor Version 5.00\n");
    // Starts a child process that saves one value 150 times, and returns its pid to the test at
    // once.
    auto writer = [this](const char* name) {
        const pid_t pid = fork();
        if (pid != 0)
            return pid;
        for (int i = 1; i <= 150; ++i) {
            // A new object each round, so each one reads the file while the other process may be
            // replacing it.
            TRegistry registry(File());
            if (!registry.OpenKey(kParameters, true))
                _exit(2);
            registry.WriteInteger(name, i);
            if (!registry.Flush())
                _exit(3);
        }
        // _exit ends the child without running destructors or the rest of the tests, which would
        // otherwise run twice and could clear the sandbox under the parent.
        _exit(0);
    };
    // The second child starts without waiting for the first, so their rounds can overlap.
    const pid_t pids[] = {writer("First"), writer("Second")};
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    TRegistry check(File());
    ASSERT_TRUE(check.OpenKey(kParameters, false));
    // A lost value shows up as an empty optional here, a plain failed comparison and not an
    // exception.
    EXPECT_EQ(check.TryReadInteger("First"), 150);
    EXPECT_EQ(check.TryReadInteger("Second"), 150);
}

TEST_F(RegistryTest, ReadsTheRegistryEditorsUtf16Export) {
    const std::u16string text = u"Windows Registry Editor Version 5.00\r\n\r\n"
                                u"[HKEY_CURRENT_USER\\Software\\Tarvek\\Zentik\\Parameters]\r\n"
                                u"\"Login\"=\"Петров\"\r\n";
    // The byte order mark of little-endian UTF-16. The loop then writes the low byte of each unit
    // first, so U+041F becomes 1F 04.
    std::string bytes = "\xFF\xFE";
    for (char16_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    WriteFile(bytes);
    TRegistry reg(File());
    ASSERT_TRUE(reg.OpenKey(kParameters, false));
    EXPECT_EQ(reg.ReadString("Login"), "\xCF\xE5\xF2\xF0\xEE\xE2");
}

TEST_F(RegistryTest, AnUnwritableFileIsReportedNotThrown) {
    std::filesystem::create_directories(Box.Path() / "ro");
    // As a user whom the folder's mode really stops (root may write anywhere).
    ASSERT_NO_FATAL_FAILURE(RunUnprivileged(Box.Path(), [&] {
        // Mode 0500 still lets the folder be entered and listed, but nothing can be created in it.
        ASSERT_EQ(::chmod((Box.Path() / "ro").c_str(), 0500), 0);
        // Makes sure the mode really stops this user, or the failed flush below would prove
        // nothing.
        ASSERT_NE(::access((Box.Path() / "ro").c_str(), W_OK), 0);
        TRegistry reg(Box.File("ro/registry.reg"), Logger());
        // Opening with creation succeeds because the key exists in memory first; only the flush
        // meets the folder.
        ASSERT_TRUE(reg.OpenKey(kParameters, true));
        reg.WriteInteger("X", 1);
        EXPECT_FALSE(reg.Flush());
        EXPECT_FALSE(Logged.empty());
    }));
    EXPECT_FALSE(std::filesystem::exists(Box.Path() / "ro" / "registry.reg"));
}

TEST_F(RegistryTest, AFileThatCannotBeReadIsNeverWrittenOver) {
    WriteFile("Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Tarvek\\Zentik\\Parameters]\n"
              "\"WEBRoot\"=\"http://provider/\"\n\"Login\"=\"ivanov\"\n");
    const std::string stored = ReadFile(File());
    ASSERT_NO_FATAL_FAILURE(RunUnprivileged(Box.Path(), [&] {
        // Unreadable from the start: the values are those of an empty file, and no flush writes.
        ASSERT_EQ(::chmod(File().c_str(), 0), 0);
        {
            TRegistry reg(File(), Logger());
            EXPECT_TRUE(reg.Unreadable());
            ASSERT_TRUE(reg.OpenKey(kParameters, true));
            EXPECT_EQ(reg.ReadString("WEBRoot"), "");
            reg.WriteString("WEBRoot", "");
            EXPECT_EQ(reg.ReadString("WEBRoot"), "") << "changes stay in memory for the run";
            EXPECT_FALSE(reg.Flush());
        }
        // One line for the failed read and one for the failed flush: the object's end, just
        // before, adds no second complaint about the same changes.
        ASSERT_EQ(Logged.size(), 2u);
        EXPECT_NE(Logged[0].find(File() + " cannot be read: " + std::strerror(EACCES)), std::string::npos) << Logged[0];
        EXPECT_NE(Logged[1].find(File() + " not saved"), std::string::npos) << Logged[1];
        ASSERT_EQ(::chmod(File().c_str(), 0600), 0);
        EXPECT_EQ(ReadFile(File()), stored);

        // Unreadable only by the time of the save: the values this run did not touch would be lost.
        Logged.clear();
        TRegistry reg(File(), Logger());
        ASSERT_TRUE(reg.OpenKey(kParameters, false));
        reg.WriteString("Login", "petrov");
        ASSERT_EQ(::chmod(File().c_str(), 0), 0);
        // Merging needs the current file, so a flush that cannot read it gives up before writing.
        EXPECT_FALSE(reg.Flush());
        ASSERT_FALSE(Logged.empty());
        EXPECT_NE(Logged.back().find(std::string("not saved: it cannot be read now: ") + std::strerror(EACCES)),
                  std::string::npos)
            << Logged.back();
        // Readable again, the change is written with everything else kept.
        ASSERT_EQ(::chmod(File().c_str(), 0600), 0);
        // The failed flush kept the change pending, so the same object can save it now without it
        // being set again.
        EXPECT_TRUE(reg.Flush());
        TRegistry check(File());
        ASSERT_TRUE(check.OpenKey(kParameters, false));
        EXPECT_EQ(check.ReadString("Login"), "petrov");
        EXPECT_EQ(check.ReadString("WEBRoot"), "http://provider/");
    }));
}

} // namespace
} // namespace zentik
