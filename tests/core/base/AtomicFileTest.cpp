// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "TestSandbox.h"
#include "core/base/AtomicFile.h"

namespace zentik {
namespace {

using namespace zentik::test;

TEST(AtomicFile, AWriteClearsWhatInterruptedWritesLeftLongAgo) {
    TSandbox box;
    const std::string target = box.File("traffichistory.xml");
    const auto make = [&](const std::string& name, std::chrono::minutes age) {
        std::ofstream(box.File(name)) << "left over";
        std::filesystem::last_write_time(box.File(name), std::filesystem::file_time_type::clock::now() - age);
    };
    make("traffichistory.xml.a1B2c3", std::chrono::minutes(5));    // an interrupted write: goes
    make("traffichistory.xml.Zz9Yy8", std::chrono::minutes(0));    // may be another program's write: stays
    make("traffichistory.xml.damaged-x", std::chrono::minutes(5)); // a file kept aside on purpose: stays
    make("message.xml.a1B2c3", std::chrono::minutes(5));           // another file's: stays
    ASSERT_TRUE(WriteFileAtomically(target, "<new/>"));
    EXPECT_EQ(ReadFile(target), "<new/>");
    EXPECT_FALSE(std::filesystem::exists(box.File("traffichistory.xml.a1B2c3")));
    for (const char* kept : {"traffichistory.xml.Zz9Yy8", "traffichistory.xml.damaged-x", "message.xml.a1B2c3"})
        EXPECT_TRUE(std::filesystem::exists(box.File(kept))) << kept;
}

// The store's, the registry's and the markers' files: a link planted at the file's name or at a temporary's is
// replaced or removed, never written through, so the file it points at stays as it was.
TEST(AtomicFile, NeverWritesThroughALink) {
    TSandbox box;
    const std::string victim = box.File("victim");
    std::ofstream(victim) << "keep";
    std::filesystem::last_write_time(victim, std::filesystem::file_time_type::clock::now() - std::chrono::minutes(5));
    const std::string target = box.File("message.xml");
    std::filesystem::create_symlink(victim, target);
    std::filesystem::create_symlink(victim, target + ".a1B2c3"); // looks like an interrupted write, long ago
    ASSERT_TRUE(WriteFileAtomically(target, "<new/>"));
    EXPECT_EQ(ReadFile(victim), "keep");
    EXPECT_FALSE(std::filesystem::is_symlink(target));
    EXPECT_EQ(ReadFile(target), "<new/>");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(target + ".a1B2c3")));
}

} // namespace
} // namespace zentik
