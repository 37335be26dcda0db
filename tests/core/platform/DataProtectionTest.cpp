// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "TestSandbox.h"
#include "core/platform/TDataProtection.h"

namespace zentik {
namespace {

using test::ReadFile;
using test::TSandbox;
using test::TScopedEnv;

// The blob layout these tests count on is 4 bytes of magic, 12 bytes of nonce, a ciphertext as
// long as the text, then the tag. A one-byte text therefore gives 16 + 1 + 16 = 33 bytes, and 32
// is the shortest well-formed blob.
constexpr std::size_t kHeaderSize = 4 + 12;
constexpr std::size_t kTagSize = 16;

// The temporary stream is closed at the end of the statement, so the text is in the file before
// the caller's next line. Earlier content is replaced. The parent folder must exist already,
// because a failed open is not reported here.
void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Works on its own copy, so the caller's blob stays intact for the next case. The XOR changes
// exactly one bit, so the result always differs from the input. `at` must be below the blob's
// size.
std::string Flip(std::string blob, std::size_t at) {
    blob[at] = static_cast<char>(blob[at] ^ 0x40);
    return blob;
}

// The mask drops the file type bits and leaves the permission bits, so results compare directly
// with octal values. If stat fails, the test is marked failed and the zeroed struct yields 0.
mode_t Mode(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

class DataProtectionTest : public ::testing::Test {
protected:
    // Only the two machine id files are made beforehand. The key file and its folders stay absent,
    // which the tests of key creation depend on.
    void SetUp() override {
        WriteText(FMachineA, "0123456789abcdef0123456789abcdef\n");
        WriteText(FMachineB, "fedcba9876543210fedcba9876543210\n");
    }

    // Must stay the first member: the initializers below call it, and members are initialized in
    // order of declaration.
    TSandbox FSandbox;
    std::string FKeyFile = FSandbox.File("data/zentik/protect.key");
    std::string FMachineA = FSandbox.File("machine-a");
    std::string FMachineB = FSandbox.File("machine-b");
};

TEST_F(DataProtectionTest, TextsSurviveTheRoundTrip) {
    std::string allBytes;
    for (int b = 0; b < 256; ++b)
        allBytes += static_cast<char>(b);
    // The text with a NUL inside needs its explicit length of 10, since a plain literal would end
    // at the third character.
    const std::string texts[] = {
        "",
        "x",
        "secret password",
        "\xCF\xE0\xF0\xEE\xEB\xFC \xB9 5", // "Пароль № 5" in Windows-1251
        std::string("nul\0inside", 10),
        allBytes,
        std::string(5000, 'a'),
    };
    TDataProtection protection(FKeyFile, FMachineA);
    for (const std::string& text : texts) {
        std::string blob;
        ASSERT_TRUE(protection.Protect(text, blob)) << text.size();
        EXPECT_EQ(blob.size(), kHeaderSize + text.size() + kTagSize);
        EXPECT_EQ(blob.substr(0, 4), "ZDP1");
        // A short text proves nothing here: the empty one is found at position 0 of any blob, and
        // a single byte can turn up in it by chance.
        if (text.size() >= 8) {
            EXPECT_EQ(blob.find(text), std::string::npos) << "plain text visible in the blob";
        }
        std::string plain = "stale";
        // A fresh object has to take the key from the file, so the round trip also covers what the
        // first Protect call stored.
        ASSERT_TRUE(TDataProtection(FKeyFile, FMachineA).Unprotect(blob, plain)) << text.size();
        EXPECT_EQ(plain, text);
    }
}

TEST_F(DataProtectionTest, KeyFileIsCreatedPrivateOnlyByProtect) {
    TDataProtection protection(FKeyFile, FMachineA);
    std::string plain = "stale";
    // With 44 bytes and the right magic this blob passes for well-formed, so length or magic
    // cannot explain the refusal.
    EXPECT_FALSE(protection.Unprotect("ZDP1" + std::string(40, 'x'), plain));
    EXPECT_EQ(plain, "");
    EXPECT_FALSE(std::filesystem::exists(FKeyFile));
    EXPECT_FALSE(std::filesystem::exists(FSandbox.File("data")));

    std::string blob;
    ASSERT_TRUE(protection.Protect("secret", blob));
    ASSERT_TRUE(std::filesystem::is_regular_file(FKeyFile));
    EXPECT_EQ(Mode(FKeyFile), 0600u);
    EXPECT_EQ(Mode(FSandbox.File("data/zentik")), 0700u);
    EXPECT_EQ(std::filesystem::file_size(FKeyFile), 32u);
    // Nothing is left behind from writing the key.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(FSandbox.File("data/zentik")), {}), 1);

    // Later calls reuse the key rather than replacing it.
    const std::string key = ReadFile(FKeyFile);
    std::string second;
    ASSERT_TRUE(protection.Protect("other", second));
    EXPECT_EQ(ReadFile(FKeyFile), key);
}

TEST_F(DataProtectionTest, DefaultKeyFileFollowsTheDataHome) {
    struct TCase {
        std::optional<std::string> DataHome;
        std::string Home;
        std::string Expected;
    };
    // Only the absolute data home is followed. The absent, empty and relative values all fall back
    // to the same path under the home folder.
    const TCase cases[] = {
        {FSandbox.File("xdg"), FSandbox.File("home"), FSandbox.File("xdg/zentik/protect.key")},
        {std::nullopt, FSandbox.File("home"), FSandbox.File("home/.local/share/zentik/protect.key")},
        {"", FSandbox.File("home"), FSandbox.File("home/.local/share/zentik/protect.key")},
        {"relative/data", FSandbox.File("home"), FSandbox.File("home/.local/share/zentik/protect.key")},
    };
    for (const TCase& c : cases) {
        TScopedEnv dataHome("XDG_DATA_HOME", c.DataHome);
        TScopedEnv home("HOME", c.Home);
        // Built after both variables are set, and without arguments, so the default key path is
        // worked out from this case's environment.
        TDataProtection protection;
        EXPECT_EQ(protection.KeyFile(), c.Expected);
        std::string blob;
        std::string plain;
        ASSERT_TRUE(protection.Protect("secret", blob));
        EXPECT_TRUE(std::filesystem::is_regular_file(c.Expected));
        ASSERT_TRUE(protection.Unprotect(blob, plain));
        EXPECT_EQ(plain, "secret");
        // Three cases expect the same path, so a key file left over from one would let the next
        // pass without creating its own.
        std::filesystem::remove_all(FSandbox.File("xdg"));
        std::filesystem::remove_all(FSandbox.File("home"));
    }
}

TEST_F(DataProtectionTest, AnotherKeyOrMachineCannotRead) {
    std::string blob;
    ASSERT_TRUE(TDataProtection(FKeyFile, FMachineA).Protect("secret", blob));
    std::string otherBlob;
    // This call creates other.key, so the first refusal below comes from a wrong key rather than
    // from a missing one.
    ASSERT_TRUE(TDataProtection(FSandbox.File("other.key"), FMachineA).Protect("secret", otherBlob));

    std::string plain;
    EXPECT_FALSE(TDataProtection(FSandbox.File("other.key"), FMachineA).Unprotect(blob, plain));
    EXPECT_EQ(plain, "");
    EXPECT_FALSE(TDataProtection(FKeyFile, FMachineA).Unprotect(otherBlob, plain));
    EXPECT_FALSE(TDataProtection(FKeyFile, FMachineB).Unprotect(blob, plain));
    EXPECT_FALSE(TDataProtection(FKeyFile, FSandbox.File("no-machine-id")).Unprotect(blob, plain));
    EXPECT_FALSE(TDataProtection(FSandbox.File("missing.key"), FMachineA).Unprotect(blob, plain));
    EXPECT_FALSE(std::filesystem::exists(FSandbox.File("missing.key")));
    EXPECT_EQ(plain, "");

    // Without a machine id the key file alone still protects.
    TDataProtection noMachine(FKeyFile, FSandbox.File("no-machine-id"));
    ASSERT_TRUE(noMachine.Protect("secret", blob));
    ASSERT_TRUE(noMachine.Unprotect(blob, plain));
    EXPECT_EQ(plain, "secret");
    // The blob now comes from the object without a machine id, so this checks the opposite
    // direction: adding an id makes it unreadable too.
    EXPECT_FALSE(TDataProtection(FKeyFile, FMachineA).Unprotect(blob, plain));
}

TEST_F(DataProtectionTest, DamagedBlobsAreRefused) {
    TDataProtection protection(FKeyFile, FMachineA);
    std::string good;
    ASSERT_TRUE(protection.Protect("a secret of some length", good));
    struct TCase {
        const char* Name;
        std::function<std::string(std::string)> Damage;
    };
    // The text has 23 characters, so the good blob is 16 + 23 + 16 = 55 bytes. The flips hit
    // offset 5 in the nonce, 19 in the ciphertext and 54 in the tag; the short case keeps 31
    // bytes, one below the minimum.
    const TCase cases[] = {
        {"empty", [](std::string) { return std::string(); }},
        {"magic only", [](std::string b) { return b.substr(0, 4); }},
        {"shorter than header and tag", [](std::string b) { return b.substr(0, kHeaderSize + kTagSize - 1); }},
        {"last byte cut", [](std::string b) { return b.substr(0, b.size() - 1); }},
        {"byte appended", [](std::string b) { return b + 'x'; }},
        {"wrong magic", [](std::string b) { return b.replace(0, 4, "ZDP2"); }},
        {"flipped nonce byte", [](std::string b) { return Flip(b, 5); }},
        {"flipped ciphertext byte", [](std::string b) { return Flip(b, kHeaderSize + 3); }},
        {"flipped tag byte", [](std::string b) { return Flip(b, b.size() - 1); }},
        {"tag zeroed", [](std::string b) { return b.replace(b.size() - kTagSize, kTagSize, kTagSize, '\0'); }},
    };
    for (const TCase& c : cases) {
        // Reset for each case, so every refusal has to clear the output itself.
        std::string plain = "stale";
        EXPECT_FALSE(protection.Unprotect(c.Damage(good), plain)) << c.Name;
        EXPECT_EQ(plain, "") << c.Name;
    }
    // The undamaged blob still opens, so the refusals above were due to the damage and did not
    // spoil the object.
    std::string plain;
    ASSERT_TRUE(protection.Unprotect(good, plain));
    EXPECT_EQ(plain, "a secret of some length");
}

TEST_F(DataProtectionTest, BadKeyFilesAreNotReplaced) {
    // Lengths of 0, 31 and 33 surround the 32 bytes of a valid key file.
    const std::string badKeys[] = {"", std::string(31, 'k'), std::string(33, 'k')};
    for (const std::string& bad : badKeys) {
        std::filesystem::create_directories(std::filesystem::path(FKeyFile).parent_path());
        WriteText(FKeyFile, bad);
        TDataProtection protection(FKeyFile, FMachineA);
        std::string blob = "stale";
        EXPECT_FALSE(protection.Protect("secret", blob)) << bad.size();
        EXPECT_EQ(blob, "");
        EXPECT_EQ(ReadFile(FKeyFile), bad);
    }
    // A key file that is a folder, or that cannot be created, fails the same way.
    std::filesystem::remove(FKeyFile);
    std::filesystem::create_directory(FKeyFile);
    std::string blob;
    EXPECT_FALSE(TDataProtection(FKeyFile, FMachineA).Protect("secret", blob));
    // A regular file stands where a parent folder is needed, so creating the key fails whatever
    // rights the test runs with.
    WriteText(FSandbox.File("plain-file"), "x");
    EXPECT_FALSE(TDataProtection(FSandbox.File("plain-file/zentik/protect.key"), FMachineA).Protect("secret", blob));
    EXPECT_EQ(blob, "");
}

TEST_F(DataProtectionTest, SameTextGivesDifferentBlobs) {
    TDataProtection protection(FKeyFile, FMachineA);
    std::string first;
    std::string second;
    ASSERT_TRUE(protection.Protect("same text", first));
    ASSERT_TRUE(protection.Protect("same text", second));
    EXPECT_NE(first, second);
    // Bytes 4 to 15 are the nonce. Comparing them separately shows that each call picks a new one,
    // which the unequal blobs alone would not prove.
    EXPECT_NE(first.substr(4, 12), second.substr(4, 12));
}

} // namespace
} // namespace zentik
