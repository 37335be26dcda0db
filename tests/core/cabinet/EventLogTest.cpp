// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>

#include "TestSandbox.h"
#include "core/cabinet/EventLog.h"

namespace zentik {
namespace {

using test::ReadFile;
using test::TSandbox;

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
    std::regex shape(R"(\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d\.\d{3} Start one\r\n)"
                     R"(\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d\.\d{3} two\r\nlines\r\n)");
    EXPECT_TRUE(std::regex_match(log, shape)) << log;

    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u); // it holds account data
}

TEST(WriteLogLine, LevelZeroWritesNothingAndAMissingFolderIsNoError) {
    TSandbox box;
    WriteLogLine(box.File("quiet.log"), 0, "never", TFormatSettings::Russian());
    EXPECT_FALSE(std::filesystem::exists(box.File("quiet.log")));
    EXPECT_NO_THROW(WriteLogLine(box.File("missing/x.log"), 1, "dropped", TFormatSettings::Russian()));
}

} // namespace
} // namespace zentik
