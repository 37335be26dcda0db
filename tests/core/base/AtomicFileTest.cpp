// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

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

} // namespace
} // namespace zentik
