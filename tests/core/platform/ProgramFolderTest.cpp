// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/platform/ProgramFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TestSandbox.h"

namespace zentik {
namespace {

using test::TSandbox;
using ::testing::HasSubstr;

// Judges two things against real files: whether a folder counts as a user's own portable one, and
// whether a file can be believed because no other user could have placed or altered it. The rows
// are built in a sandbox with exact modes, so the answers rest on what the file system reports.
// For files, one helper puts a row through the check by path and through the checking open, and
// both must agree on the verdict. Rows that need a second owner run only as root, since ownership
// cannot be given away otherwise.
constexpr uid_t kNobody = 65534;

// A folder with exactly `mode`, whatever the umask.
std::string MakeFolder(const std::string& folder, mode_t mode) {
    // Creation asks for 0777 and the umask then takes bits away: under 022 a folder meant to be
    // 0775 would come out 0755 and no longer be group-writable. The chmod afterwards is not
    // subject to the umask.
    std::filesystem::create_directory(folder);
    ::chmod(folder.c_str(), mode);
    return folder;
}

std::string MakeFile(const std::string& file, mode_t mode, const std::string& text = "bytes") {
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the mode changes.
    std::ofstream(file, std::ios::binary) << text;
    ::chmod(file.c_str(), mode);
    return file;
}

// Gives a file or folder to another user; only root can.
bool GiveToNobody(const std::string& path) {
    // The uid is asked first, so without root nothing is attempted. lchown acts on a link itself
    // and not on its target.
    return ::geteuid() == 0 && ::lchown(path.c_str(), kNobody, kNobody) == 0;
}

TEST(ProgramFolder, PortableOnlyWhenTheUsersOwnAndNoOneElseMayWriteIt) {
    TSandbox box;
    const uid_t me = ::geteuid();
    // If the tests themselves run as 65534, that uid would be the caller's own, so root takes the
    // part of the other user.
    const uid_t someoneElse = me == kNobody ? 0 : kNobody;
    const std::string own = MakeFolder(box.File("own"), 0755);
    std::filesystem::create_directory_symlink(own, box.File("link-to-own"));
    std::filesystem::create_directory_symlink("/usr/lib", box.File("link-to-usr-lib"));
    struct TCase {
        std::string Name;
        std::string Folder;
        uid_t User;
        bool Portable;
    };
    // Group write is bit 0020 and others' write is 0002: 0775 holds the first, 0757 the second,
    // 01777 both, and the sticky bit does not make up for them. The 0555 row must be refused even
    // when root runs the test, whom that mode would not stop from writing.
    std::vector<TCase> cases = {
        {"own, 0755", own, me, true},
        {"own, 0700", MakeFolder(box.File("private"), 0700), me, true},
        {"own, its group may write it", MakeFolder(box.File("group"), 0775), me, false},
        {"own, others may write it", MakeFolder(box.File("others"), 0757), me, false},
        {"own, shared and sticky", MakeFolder(box.File("sticky"), 01777), me, false},
        {"own, not writable by its owner", MakeFolder(box.File("read-only"), 0555), me, false},
        {"another user's", own, someoneElse, false},
        // The link's target is the folder the files would land in, so it is the one judged.
        {"a link to an own folder", box.File("link-to-own"), me, true},
        {"root's programs under /usr", "/usr/lib", 0, false},
        {"a link to /usr/lib, for root", box.File("link-to-usr-lib"), 0, false},
        {"missing", box.File("missing"), me, false},
        {"a file", MakeFile(box.File("file"), 0755), me, false},
        {"a relative path", "own", me, false},
        {"unknown", "", me, false},
    };
    if (const std::string theirs = MakeFolder(box.File("theirs"), 0755); GiveToNobody(theirs))
        cases.push_back({"a folder that belongs to 65534", theirs, me, false});
    for (const TCase& c : cases)
        EXPECT_EQ(IsPortableFolder(c.Folder, c.User), c.Portable) << c.Name;
}

// Files that decide what runs or what is trusted: each case the check, and the open that reads what was judged.
class TrustedFileTest : public ::testing::Test {
protected:
    struct TCase {
        std::string Name;
        std::string Path;
        TFileTrust Trust;
        std::string Why; // found in the reason given; empty when trusted
    };

    // Puts one row through all three entry points, which must give the same verdict.
    static void Expect(const TCase& c) {
        SCOPED_TRACE(c.Name);
        std::string why;
        EXPECT_EQ(CheckTrustedFile(c.Path, &why), c.Trust);
        EXPECT_EQ(IsTrustedFile(c.Path), c.Trust == TFileTrust::Trusted);
        if (c.Trust != TFileTrust::Trusted) {
            EXPECT_THAT(why, HasSubstr(c.Why));
        }
        TFileTrust opened = TFileTrust::Unusable;
        // Emptied so that the reason left by the first check cannot satisfy the comparison after
        // the open.
        why.clear();
        const int fd = OpenTrustedFile(c.Path, opened, &why);
        EXPECT_EQ(opened, c.Trust);
        EXPECT_EQ(fd >= 0, c.Trust == TFileTrust::Trusted);
        // The expectations above do not end the function, so the descriptor itself decides whether
        // there is anything to read.
        if (fd < 0) {
            EXPECT_THAT(why, HasSubstr(c.Why));
            return;
        }
        char byte = 0;
        EXPECT_EQ(::read(fd, &byte, 1), 1) << "a trusted file opens for reading";
        ::close(fd);
    }

    TSandbox FBox;
    // Built from FBox, so it has to stay declared after it.
    std::string FSafe = MakeFolder(FBox.File("safe"), 0755);
};

TEST_F(TrustedFileTest, OnlyRegularFilesThatNoOtherUserCanHavePutThereOrChange) {
    const std::string plain = MakeFile(FSafe + "/plain", 0644);
    std::filesystem::create_symlink(plain, FSafe + "/link");
    std::filesystem::create_symlink(FSafe + "/nowhere", FSafe + "/dangling");
    std::filesystem::create_directory(FSafe + "/folder");
    // A blocking open of a FIFO for reading waits for a writer, and there is none here: an open
    // that waited would hang this test.
    ASSERT_EQ(::mkfifo((FSafe + "/fifo").c_str(), 0600), 0);
    const std::string group = MakeFolder(FBox.File("group"), 0775);
    const std::string shared = MakeFolder(FBox.File("shared"), 01777);
    const TCase cases[] = {
        {"own, 0644", plain, TFileTrust::Trusted, ""},
        {"own, 0600", MakeFile(FSafe + "/private", 0600), TFileTrust::Trusted, ""},
        {"own, 0755", MakeFile(FSafe + "/module.so", 0755), TFileTrust::Trusted, ""},
        {"root's, in root's folder", "/etc/passwd", TFileTrust::Trusted, ""},
        {"its group may write it", MakeFile(FSafe + "/group-writable", 0664), TFileTrust::OthersMayChange,
         "other users may write it (mode 0664)"},
        {"others may write it", MakeFile(FSafe + "/other-writable", 0646), TFileTrust::OthersMayChange,
         "other users may write it (mode 0646)"},
        {"a link to a trusted file", FSafe + "/link", TFileTrust::SymbolicLink, "it is a symbolic link"},
        {"a link to nothing", FSafe + "/dangling", TFileTrust::SymbolicLink, "it is a symbolic link"},
        {"missing", FSafe + "/missing", TFileTrust::Missing, ""},
        {"in a missing folder", FBox.File("none/file"), TFileTrust::Missing, ""},
        {"a folder", FSafe + "/folder", TFileTrust::Unusable, "Is a directory"},
        {"a FIFO", FSafe + "/fifo", TFileTrust::Unusable, "not a regular file"},
        {"in a folder its group may write", MakeFile(group + "/file", 0644), TFileTrust::OthersMayChange,
         "other users may write its folder " + group + " (mode 0775)"},
        {"in a shared sticky folder", MakeFile(shared + "/file", 0644), TFileTrust::OthersMayChange,
         "other users may write its folder " + shared + " (mode 1777)"},
    };
    for (const TCase& c : cases)
        Expect(c);
}

TEST_F(TrustedFileTest, AnotherUsersFileOrFolderIsNotTrusted) {
    const std::string theirs = MakeFile(FSafe + "/theirs", 0644);
    const std::string theirFolder = MakeFolder(FBox.File("their-folder"), 0755);
    // Written while the folder is still the caller's own; only the folder changes hands, so the
    // file's own owner stays acceptable.
    const std::string ownInTheirs = MakeFile(theirFolder + "/own", 0644);
    if (!GiveToNobody(theirs) || !GiveToNobody(theirFolder))
        GTEST_SKIP() << "only root can give files to another user";
    const TCase cases[] = {
        {"a file of 65534's", theirs, TFileTrust::OthersMayChange, "it belongs to another user (uid 65534)"},
        {"an own file in a folder of 65534's", ownInTheirs, TFileTrust::OthersMayChange,
         "its folder " + theirFolder + " belongs to another user (uid 65534)"},
    };
    for (const TCase& c : cases)
        Expect(c);
}

} // namespace
} // namespace zentik
