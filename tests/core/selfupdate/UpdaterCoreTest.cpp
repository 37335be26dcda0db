// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <httplib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "TestCabinet.h"
#include "TestPki.h"
#include "TestSandbox.h"
#include "core/selfupdate/AppUpdater.h"
#include "core/selfupdate/UDownloadThread.h"
#include "core/selfupdate/UpdaterCommandLine.h"
#include "core/selfupdate/UpdaterInstall.h"

namespace zentik {
namespace {

using namespace zentik::test;

// Each row holds the program's own version, the announced one and whether an update is due. A
// result of false covers an equal version, an older one and text that is no version at all, so a
// caller cannot tell these apart and has to treat true as the sole reason to update. Parts longer
// than 64 bits count too: the 20-digit 99999999999999999999 is lower than the 21-digit number
// beside it, so an implementation that converts parts to a fixed-width integer fails these rows.
TEST(Versions, CompareAsNumbersPartByPart) {
    const struct {
        const char *Own, *Announced;
        bool Lower;
    } cases[] = {
        {"0.5.9.0", "0.5.10.0", true},       // 10 is more than 9, though "1" sorts before "9"
        {"0.5.10.151", "0.5.9.0", false},    // an older announcement offers nothing
        {"0.5.10.151", "0.5.10.151", false}, // equal
        {"0.5.10.151", "0.5.10.1510", true}, // 1510 is more than 151
        {"0.5.10.1510", "0.5.10.151", false},
        {"0.5.10.151", "0.0.0.0", false}, // the default announces nothing
        {"0.0.0.0", "0.0.0.0", false},    // no version of its own
        {"0.0.0.0", "0.0.0.1", true},
        {"1.0.0.0", "9.9.9.9", true},
        {"1.9.9.9", "2.0.0.0", true}, // the first part that differs decides
        {"2.0.0.0", "1.9.9.9", false},
        {"1.0", "1.0.0.1", true}, // a missing part is 0
        {"1.0.0.1", "1.0", false},
        {"1.0", "1.0.0.0", false},      // equal with the missing parts
        {"1.0.0.0", "1.0.0.0.1", true}, // more than four parts compare the same way
        {"1.0.0.09", "1.0.0.10", true}, // leading zeros say nothing
        {"1.0.0.010", "1.0.0.10", false},
        {"1.0.0.99999999999999999999", "1.0.0.100000000000000000000", true}, // beyond 64 bits
        {"1.0.0.100000000000000000000", "1.0.0.99999999999999999999", false},
        // Not a version on either side: no update is offered.
        {"1.0.0.0", "", false}, // no configuration read
        {"1.0.0.0", "1.0.0.0a", false},
        {"1.0.0.0", "2.0.0.0a", false},
        {"1.0.0.0", "v2.0.0.0", false},
        {"1.0.0.0", " 2.0.0.0", false},
        {"1.0.0.0", "2.0.0.0 ", false},
        {"1.0.0.0", "2..0.0", false},
        {"1.0.0.0", "2.0.0.", false},
        {"1.0.0.0", ".2.0.0", false},
        {"1.0.0.0", "-2.0.0.0", false},
        {"1.0.0.0", "+2.0.0.0", false},
        {"", "2.0.0.0", false},
        {"unknown", "2.0.0.0", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VersionIsLower(c.Own, c.Announced), c.Lower) << c.Own << " vs " << c.Announced;
}

// A quote switches quoting on or off but does not end the argument. In x"y z"w the blank between y
// and z is quoted, so the pieces join into the single argument xy zw. A run of blanks yields no
// empty arguments, while an empty pair of quotes yields one, and a quote left open reaches to the
// end of the line.
TEST(UpdaterCommandLine, SplitsAtBlanksOutsideQuotes) {
    const struct {
        const char* Line;
        std::vector<std::string> Arguments;
    } cases[] = {
        {"", {}},
        {"  a  b\tc ", {"a", "b", "c"}},
        {"\"with blank\" x\"y z\"w", {"with blank", "xy zw"}},
        {"\"\" next", {"", "next"}},
        {"\"unclosed rest", {"unclosed rest"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitCommandLine(c.Line), c.Arguments) << c.Line;
}

// The first argument is the program's name and is skipped. The rest is taken two at a time: if the
// second to fifth characters of the first one spell a known switch, the next argument is its
// value; otherwise the two are a source and its destination. So "/wai 5" is no short form of /wait
// but a file pair with source /wai and destination 5.
TEST(UpdaterCommandLine, ReadsPairsAndTheirSwitches) {
    const struct {
        std::vector<std::string> Arguments;
        std::vector<std::string> Sources, Dests;
        // A repeated switch overwrites the earlier value: with xExec p1 followed by /exec p2 the
        // result is p2.
        std::string Exec;
        // The value has to be a whole decimal number from 0 to 2147483647. A sign, a larger number
        // or trailing letters as in 12ab give 0, the same as no switch, and WaitForProcessEnd
        // takes 0 as nothing to wait for.
        std::uint32_t Wait;
    } cases[] = {
        {{"updater"}, {}, {}, "", 0},
        {{"updater", "/wait", "42"}, {}, {}, "", 42},
        {{"updater", "a", "b", "odd"}, {"a"}, {"b"}, "", 0},                        // the unpaired one is ignored
        {{"updater", "-WAIT", "7", "xExec", "p1", "/exec", "p2"}, {}, {}, "p2", 7}, // any first character, any case
        {{"updater", "/waiting", "5"}, {}, {}, "", 5},                              // characters after the fifth
        {{"updater", "/wai", "5"}, {"/wai"}, {"5"}, "", 0},                         // too short for a switch
        {{"updater", "/wait", "-1"}, {}, {}, "", 0},
        {{"updater", "/wait", "2147483648"}, {}, {}, "", 0},
        {{"updater", "/wait", "12ab"}, {}, {}, "", 0},
        {{"updater", "/wait", "2147483647"}, {}, {}, "", 2147483647u},
        {{"updater", "https://h/f", "/d/f"}, {"https://h/f"}, {"/d/f"}, "", 0},
    };
    for (const auto& c : cases) {
        const TUpdaterArguments a = ParseUpdaterArguments(c.Arguments);
        EXPECT_EQ(a.Sources, c.Sources);
        EXPECT_EQ(a.Dests, c.Dests);
        EXPECT_EQ(a.ExecFile, c.Exec);
        EXPECT_EQ(a.WaitHandle, c.Wait);
    }
}

// Builder and parser have to agree on quoting and on the switches, as the line is the one thing
// that passes between the two programs. The folder with a blank in its name shows that the quotes
// survive the trip.
TEST(UpdaterCommandLine, WhatZentikBuildsTheUpdaterReadsBack) {
    const std::string line =
        BuildUpdaterCommandLine({"http://p/zentik/ZentikSetup"}, {"/opt/my apps/ZentikSetup"}, 4321, "0.6.0.10");
    // The line starts with a blank because it is appended directly to the program's path. The
    // destination appears twice, once as the copy target and once after /exec as the program to
    // start afterwards.
    EXPECT_EQ(line, " \"http://p/zentik/ZentikSetup\" \"/opt/my apps/ZentikSetup\" /exec \"/opt/my apps/ZentikSetup\""
                    " /version \"0.6.0.10\" /wait 4321");
    std::vector<std::string> arguments = SplitCommandLine(line);
    // The built line does not contain the program's name, yet the parser skips its first argument.
    // Without this placeholder the source address would be skipped and the pairs would shift by
    // one.
    arguments.insert(arguments.begin(), "updater");
    const TUpdaterArguments a = ParseUpdaterArguments(arguments);
    EXPECT_EQ(a.Sources, std::vector<std::string>{"http://p/zentik/ZentikSetup"});
    EXPECT_EQ(a.Dests, std::vector<std::string>{"/opt/my apps/ZentikSetup"});
    EXPECT_EQ(a.ExecFile, "/opt/my apps/ZentikSetup");
    EXPECT_EQ(a.Version, "0.6.0.10");
    EXPECT_EQ(a.WaitHandle, 4321u);
}

// Drives one updater object through refusal, consent, a failed start and uneven lists. Starting a
// program and ending this one are replaced by lambdas that record the call, so the order and the
// conditions can be checked without launching anything.
TEST(ApplicationUpdater, HandsOverOnlyWithFilesAndConsent) {
    TApplicationUpdater updater("/opt/zentik");
    EXPECT_EQ(updater.FUpdaterPath, "/opt/zentik/updater");
    std::string started;
    int ended = 0;
    bool startable = true;
    updater.StartProgram = [&](const std::string& program, const std::string& line) {
        // Recorded before the result is returned, so an attempt that fails still leaves its trace
        // for the checks further down.
        started = program + line;
        return startable;
    };
    updater.Terminate = [&] { ++ended; };
    updater.ProcessId = 99;

    updater.CheckForUpdates(); // nobody asks for files: nothing
    EXPECT_TRUE(started.empty());

    bool consent = false;
    int asked = 0;
    // The handler appends to the updater's own lists, one destination for each source at the same
    // position.
    updater.OnUpdatesCheck = [](std::vector<std::string>& s, std::vector<std::string>& d) {
        s.push_back("http://p/ZentikSetup");
        d.push_back("/opt/zentik/ZentikSetup");
    };
    updater.OnUpdatesAvailable = [&](bool& perform) {
        ++asked;
        // The flag arrives as true, so a handler that leaves it alone agrees to the update;
        // refusing takes an explicit false.
        EXPECT_TRUE(perform);
        perform = consent;
    };
    updater.CheckForUpdates();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(started.empty());
    EXPECT_EQ(ended, 0);

    consent = true;
    // The handler appends, so whatever the refused check left in the lists is dropped first.
    // Otherwise the same pair could stand twice in the expected command line.
    updater.FSourceFiles.clear();
    updater.FDestFiles.clear();
    updater.AnnouncedVersion = "0.6.0.0";
    updater.CheckForUpdates();
    EXPECT_EQ(started, "/opt/zentik/updater \"http://p/ZentikSetup\" \"/opt/zentik/ZentikSetup\" /exec "
                       "\"/opt/zentik/ZentikSetup\" /version \"0.6.0.0\" /wait 99");
    EXPECT_EQ(ended, 1);
    // After a successful hand-over both lists are empty, so a later check starts from nothing.
    EXPECT_TRUE(updater.FSourceFiles.empty() && updater.FDestFiles.empty());

    // An updater that cannot be started does not end the program: nothing would bring it back.
    startable = false;
    // Emptied so that text found here afterwards can come from the failing attempt alone. The
    // count staying at 1 then shows that the start was tried and Terminate was not called again.
    started.clear();
    updater.CheckForUpdates();
    EXPECT_FALSE(started.empty());
    EXPECT_EQ(ended, 1);

    // Adds a source without a destination. Earlier handlers added to both lists equally, so the
    // lengths differ by one whatever the failed start left behind.
    updater.OnUpdatesCheck = [](std::vector<std::string>& s, std::vector<std::string>&) { s.push_back("x"); };
    try {
        // The mismatch is thrown as an exception rather than passed over, as a source without its
        // destination could not be paired on the command line.
        updater.CheckForUpdates();
        ADD_FAILURE() << "lists of different length";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Need same number of files");
    }
}

TEST(TempFiles, NameAddressesByTheirHashAndKeepCollisionsApart) {
    // The running value is shifted left by two bits before each character is merged in: 0x61
    // becomes 0x184, with 0x62 it is 0x1E6, shifted 0x798, and with 0x63 it is 0x7FB. The file
    // name shows the value as eight hexadecimal digits.
    EXPECT_EQ(URLHash("abc"), 0x7FBu);
    EXPECT_EQ(URLHash(""), 0u);
    EXPECT_EQ(TempFileName("/u", "abc"), "/u/File000007FB.tmp");
    // Two different texts with one hash: rotating by 2 bits sixteen times comes back round.
    const std::string a = std::string(1, '\x01') + std::string(16, '\0');
    // One zero byte more than needed; substr(1) below drops it, which leaves sixteen zeros and
    // then the 1. In the first text the leading 1 is rotated by 32 bits in all and is 1 again, in
    // this one the 1 comes last, so both hash to 1 and the added x keeps them equal.
    const std::string b = std::string(17, '\0') + std::string(1, '\x01');
    // A precondition, not the result under test: if the hash changes and the two no longer
    // collide, the check on distinct names would pass without proving anything.
    ASSERT_EQ(URLHash(a + "x"), URLHash(b.substr(1) + "x"));
    // Names are given out for the whole list together, since a collision shows up only next to the
    // other addresses. The first holder of a hash keeps the plain name and the later, different
    // address gets another one.
    const auto files = TempFileNames("/u", {a + "x", "abc", b.substr(1) + "x", "abc"});
    EXPECT_EQ(files[0], TempFileName("/u", a + "x"));
    EXPECT_EQ(files[1], "/u/File000007FB.tmp");
    EXPECT_NE(files[2], files[0]) << "another address, another file";
    EXPECT_EQ(files[3], files[1]) << "the same address may share its file";
}

TEST(Install, WaitsForTheOldProgramAtMostTheTimeGiven) {
    // A program that ends at once, or only when it is killed.
    auto child = [](bool ends) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            // The loop is needed because pause returns after a handled signal. The child leaves
            // through _exit, so it does not run the test framework's remaining code or exit
            // handlers inherited from the parent.
            while (!ends)
                ::pause();
            ::_exit(0);
        }
        return pid;
    };
    const pid_t slow = child(false);
    // The child never ends by itself, so the call has to give up after 300 ms. It is killed and
    // reaped afterwards, so no process outlives the test.
    EXPECT_EQ(WaitForProcessEnd(static_cast<std::uint32_t>(slow), 300), TWaitResult::StillRunning);
    ::kill(slow, SIGKILL);
    ::waitpid(slow, nullptr, 0);

    const pid_t quick = child(true);
    int idle = 0;
    // The child is reaped only after this call, so it may already be a zombie whose process id
    // still exists. It has to count as ended all the same, or the wait would run for the full 5000
    // ms.
    EXPECT_EQ(WaitForProcessEnd(static_cast<std::uint32_t>(quick), 5000, [&] { ++idle; }), TWaitResult::Ended);
    ::waitpid(quick, nullptr, 0);
    // Once reaped, the id belongs to no process. That is a result of its own, distinct from having
    // seen the program end, and the id 0 gives the same one.
    EXPECT_EQ(WaitForProcessEnd(static_cast<std::uint32_t>(quick), 5000), TWaitResult::NothingToWaitFor);
    EXPECT_EQ(WaitForProcessEnd(0, 5000), TWaitResult::NothingToWaitFor);
}

TEST(Install, CopiesReplacingWithFoldersAndKeepsPermissions) {
    TSandbox box;
    WriteTextFile(box.File("new"), "new content");
    std::string error;
    // None of the three folders exists yet; the copy has to create them before it can write the
    // file.
    const std::string dest = box.File("a/b/c/ZentikSetup");
    ASSERT_TRUE(CopyFileReplacing(box.File("new"), dest, error, 0755)) << error;
    EXPECT_EQ(ReadFile(dest), "new content");
    struct stat st {};
    ASSERT_EQ(::stat(dest.c_str(), &st), 0);
    // The mode passed in applies because there was no file at the destination to take permissions
    // from.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    ::chmod(dest.c_str(), 0700);
    WriteTextFile(box.File("newer"), "newer");
    ASSERT_TRUE(CopyFileReplacing(box.File("newer"), dest, error, 0644)) << error;
    ASSERT_EQ(::stat(dest.c_str(), &st), 0);
    // The replaced file's 0700 wins over the 0644 passed in, so an update does not widen or narrow
    // what the user had set.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_FALSE(CopyFileReplacing(box.File("missing"), dest, error));
    // A source that cannot be read leaves the destination as it was, so a failed copy does not
    // cost the user the installed program.
    EXPECT_EQ(ReadFile(dest), "newer");
}

TEST(Install, ALinkAtTheDestinationIsReplacedNotWrittenThrough) {
    TSandbox box;
    // The link's target gets mode 0600, unlike the 0755 requested below, so permissions taken over
    // through the link would show up in the last mode check.
    const std::string victim = WriteTextFile(box.File("victim"), "keep");
    ::chmod(victim.c_str(), 0600);
    const std::string dest = box.File("zentik");
    std::filesystem::create_symlink(victim, dest);
    std::string error;
    ASSERT_TRUE(WriteFileReplacing(dest, "new program", error, 0755)) << error;
    EXPECT_EQ(ReadFile(victim), "keep");
    struct stat st {};
    // lstat looks at the name itself. With stat, a link still in place would be followed and
    // reported as a regular file.
    ASSERT_EQ(::lstat(dest.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0755u) << "the link's target hands on no permissions";
    EXPECT_EQ(ReadFile(dest), "new program");
}

TEST(Install, WritesTheBytesItWasGivenAndReadsNoMoreThanItsBound) {
    TSandbox box;
    std::string error;
    const std::string dest = box.File("a/ZentikSetup");
    // The length is given because the text holds a zero byte: 7 characters, the zero and 5 more
    // make 13. Built without it, the string would stop after "checked".
    ASSERT_TRUE(WriteFileReplacing(dest, std::string("checked\0bytes", 13), error, 0755)) << error;
    EXPECT_EQ(ReadFile(dest), std::string("checked\0bytes", 13));
    struct stat st {};
    ASSERT_EQ(::stat(dest.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);

    const struct {
        std::size_t Size;
        // The bound is inclusive: 100000 bytes pass a bound of 100000, one more is refused, and a
        // bound of 0 still admits an empty file.
        std::int64_t Bound;
        bool Read;
    } cases[] = {{0, 0, true}, {100000, 100000, true}, {100001, 100000, false}, {1, 0, false}};
    for (const auto& c : cases) {
        WriteTextFile(box.File("file"), std::string(c.Size, 'x'));
        // Filled beforehand to show that old content does not survive: success replaces it, and
        // failure leaves the string empty, so a caller that ignores the result does not go on with
        // stale or partial bytes.
        std::string bytes = "left over";
        error.clear();
        EXPECT_EQ(ReadFileBounded(box.File("file"), c.Bound, bytes, error), c.Read) << c.Size << " / " << c.Bound;
        EXPECT_EQ(bytes, c.Read ? std::string(c.Size, 'x') : std::string()) << c.Size << " / " << c.Bound;
        EXPECT_EQ(error.empty(), c.Read) << error;
    }
    std::string bytes;
    EXPECT_FALSE(ReadFileBounded(box.File("missing"), 100, bytes, error));
    EXPECT_NE(error.find("missing"), std::string::npos) << error;
}

// The worker against a real server, with the test's thread as the window's thread.
class DownloadThreadTest : public ::testing::Test {
protected:
    // The routes cover a known size, an unknown size, a redirect, an endless body, bodies over the
    // bound and a stalled one. They run on the server's threads. Binding comes before the thread
    // starts, so FPort is settled before a test can build an address from it.
    void SetUp() override {
        FServer.Get("/setup", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(200000, 's'), "application/octet-stream");
        });
        // Chunked, so no length is announced. The provider sends 25000 bytes at offsets 0 and
        // 25000 and ends at offset 50000.
        FServer.Get("/unsized", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
                if (offset < 50000)
                    sink.write(std::string(25000, 'u').data(), 25000);
                else
                    sink.done();
                return true;
            });
        });
        FServer.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/setup"); });
        // Sends four bytes about every 20 ms without ever calling done. The result of write is
        // passed back, so the provider stops once the client has gone.
        FServer.Get("/endless", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink& sink) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                return sink.write("xxxx", 4);
            });
        });
        FServer.Get("/big", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(300000, 'b'), "application/octet-stream");
        });
        // Twelve chunks of 25000 bytes make 300000. With a bound of 250000 the excess appears with
        // the eleventh chunk, and no header gives it away earlier.
        FServer.Get("/bigunsized", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
                if (offset < 300000)
                    sink.write(std::string(25000, 'b').data(), 25000);
                else
                    sink.done();
                return true;
            });
        });
        // A few bytes, then silence until the test ends.
        FServer.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream",
                                             [this](size_t offset, httplib::DataSink& sink) {
                                                 if (offset == 0)
                                                     return sink.write("abc", 3);
                                                 // Polls instead of sleeping once, so that TearDown
                                                 // can end it early through FRelease. The cap of 1000
                                                 // turns of 10 ms keeps the handler silent for about
                                                 // 10 s, longer than the 3000 ms the client allows.
                                                 for (int i = 0; i < 1000 && !FRelease; ++i)
                                                     std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                                 sink.done();
                                                 return true;
                                             });
        });
        FServer.Get("/tohttps", [this](const httplib::Request&, httplib::Response& res) {
            // The port is read when the request arrives, not when the route is set up, because the
            // https server starts later, inside the test that uses it.
            res.set_redirect("https://127.0.0.1:" + std::to_string(FTlsPort) + "/setup");
        });
        FPort = FServer.bind_to_any_port("127.0.0.1");
        FThread = std::thread([this] { FServer.listen_after_bind(); });
        WaitUntilRunning(FServer);
    }
    void TearDown() override {
        // Set before stop, so a stalled handler leaves its loop and the join below does not have
        // to wait for it.
        FRelease = true;
        FServer.stop();
        FThread.join();
    }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(FPort) + path; }

    // Filled by the event callbacks and read by the test without a lock, which relies on the
    // callbacks running inside Serve on the test's own thread.
    struct TRecord {
        std::vector<TDownloadProgress> Progress;
        std::vector<std::string> Errors;
        int Finished = 0;
        bool Terminated = false;
    };
    // Runs the worker, the test thread serving its calls, until its end notification.
    std::unique_ptr<TDownloadThread> Start(const std::vector<std::string>& paths, const std::string& folder,
                                           TRecord& record) {
        std::vector<std::string> addresses;
        for (const auto& p : paths)
            addresses.push_back(Url(p));
        return StartAddresses(addresses, folder, record);
    }
    // Takes complete addresses, so a test can mix http and https, and its own limits. The events
    // hold a reference to the record, so the record has to be declared before the worker and
    // outlive it.
    std::unique_ptr<TDownloadThread> StartAddresses(const std::vector<std::string>& addresses,
                                                    const std::string& folder, TRecord& record,
                                                    TDownloadLimits limits = {}) {
        TDownloadThread::TEvents events;
        // Called from the worker's thread: the call is only queued here and runs when the test
        // thread gets to Serve. This stands in for a window's message queue.
        events.Post = [this](std::function<void()> call) {
            std::lock_guard lock(FQueueLock);
            FQueue.push_back(std::move(call));
        };
        events.UpdateProgress = [&record](const TDownloadProgress& p) { record.Progress.push_back(p); };
        events.DoError = [&record](const std::string& address, const std::string&) {
            record.Errors.push_back(address);
        };
        events.DoFinish = [&record] { ++record.Finished; };
        events.OnTerminate = [&record] { record.Terminated = true; };
        return std::make_unique<TDownloadThread>(addresses, TempFileNames(folder, addresses), std::move(events),
                                                 limits);
    }
    // Serves the worker's calls until `done` or about 10 s.
    void Serve(const std::function<bool()>& done) {
        // The condition is checked between batches, so a whole batch has run before it is looked
        // at. 2000 turns of 5 ms give the limit of about 10 s; callers check afterwards whether
        // the condition was really met.
        for (int i = 0; i < 2000 && !done(); ++i) {
            std::deque<std::function<void()>> calls;
            {
                std::lock_guard lock(FQueueLock);
                // The queue is swapped out under the lock and run after its release. Running the
                // calls with the lock held would block the worker, or deadlock if a call posts
                // another one.
                calls.swap(FQueue);
            }
            for (auto& call : calls)
                call();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    httplib::Server FServer;
    int FPort = 0;
    // Atomic because the test thread sets it while the server's threads read it; the same holds
    // for FRelease.
    std::atomic<int> FTlsPort{0};
    std::atomic<bool> FRelease{false};
    std::thread FThread;
    std::mutex FQueueLock;
    std::deque<std::function<void()>> FQueue;
    TSandbox FBox;
};

TEST_F(DownloadThreadTest, FetchesEveryAddressWithItsProgress) {
    TRecord record;
    auto worker = Start({"/setup", "/unsized"}, FBox.Path().string(), record);
    Serve([&] { return record.Terminated; });
    ASSERT_TRUE(record.Terminated);
    EXPECT_EQ(record.Finished, 1);
    EXPECT_TRUE(record.Errors.empty());
    // Names are recomputed from the same list in the same order that Start used, as a name can
    // depend on the other addresses in the list.
    const auto files = TempFileNames(FBox.Path().string(), {Url("/setup"), Url("/unsized")});
    EXPECT_EQ(ReadFile(files[0]), std::string(200000, 's'));
    EXPECT_EQ(ReadFile(files[1]), std::string(50000, 'u'));
    ASSERT_FALSE(record.Progress.empty());
    bool sawSized = false, sawUnsized = false;
    for (const auto& p : record.Progress) {
        EXPECT_EQ(p.FileCount, 2);
        // The report that reaches the full size has to exist for each file; a worker that skipped
        // the last one would leave the flag false.
        if (p.FileIndex == 0 && p.WorkCount == 200000)
            sawSized = p.WorkCountMax == 200000;
        if (p.FileIndex == 1 && p.WorkCount == 50000)
            sawUnsized = p.WorkCountMax == 0; // no size announced
    }
    EXPECT_TRUE(sawSized);
    EXPECT_TRUE(sawUnsized);
}

// The temporary files' names are easy to guess: what holds one (a link planted there, an earlier run's file) is
// replaced, never written through, and the download lands in a new file of the user's own.
TEST_F(DownloadThreadTest, APlantedLinkAtATemporaryFilesNameIsReplacedNotFollowed) {
    const std::string folder = FBox.Path().string();
    const std::string victim = WriteTextFile(FBox.File("victim"), "keep");
    const std::string wouldBeCreated = FBox.File("created-through-a-link");
    const auto files = TempFileNames(folder, {Url("/setup"), Url("/unsized")});
    std::filesystem::create_symlink(victim, files[0]);
    // This link's target does not exist. Opening the name for writing through the link would
    // create it, which the overwritten victim of the first link would not reveal.
    std::filesystem::create_symlink(wouldBeCreated, files[1]);
    TRecord record;
    auto worker = Start({"/setup", "/unsized"}, folder, record);
    Serve([&] { return record.Terminated; });
    ASSERT_TRUE(record.Terminated);
    EXPECT_TRUE(record.Errors.empty()) << worker->ErrorMessage();
    EXPECT_TRUE(ReadFile(victim) == "keep") << "the download went through the link";
    EXPECT_FALSE(std::filesystem::exists(wouldBeCreated));
    for (const std::string& file : files) {
        struct stat st {};
        ASSERT_EQ(::lstat(file.c_str(), &st), 0) << file;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << file;
        // Mode 0600 shows that a new file was created, readable by its owner alone, before the
        // content went in under that name.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
    }
    EXPECT_TRUE(ReadFile(files[0]) == std::string(200000, 's'));
    EXPECT_TRUE(ReadFile(files[1]) == std::string(50000, 'u'));
}

TEST_F(DownloadThreadTest, AFailedAddressEndsTheRunWithItsError) {
    // The server has no route for /missing and answers 404. In both rounds the failing address
    // comes first, so a file for /setup would mean the worker went on after the error.
    for (const char* path : {"/missing", "/moved"}) { // a redirect fails like any other answer
        TRecord record;
        auto worker = Start({path, "/setup"}, FBox.Path().string(), record);
        Serve([&] { return record.Terminated; });
        EXPECT_EQ(record.Errors, std::vector<std::string>{Url(path)}) << path;
        EXPECT_EQ(record.Finished, 0);
        EXPECT_FALSE(std::filesystem::exists(TempFileName(FBox.Path().string(), Url("/setup"))))
            << "the rest is not fetched";
    }
}

TEST_F(DownloadThreadTest, StopBreaksATransferAtOnce) {
    TRecord record;
    auto worker = Start({"/endless"}, FBox.Path().string(), record);
    // Waits for the first progress report, so Stop meets a transfer in full flow and not one that
    // has yet to begin.
    Serve([&] { return !record.Progress.empty(); });
    worker->Stop();
    // Serving has to go on after Stop, because the error and the end notification still arrive as
    // queued calls.
    Serve([&] { return record.Terminated; });
    ASSERT_TRUE(record.Terminated) << "the endless transfer was broken";
    EXPECT_EQ(record.Finished, 0);
    EXPECT_EQ(record.Errors.size(), 1u) << "reported like any failure";
}

TEST_F(DownloadThreadTest, AFolderThatTakesNoFileIsReportedAsAFailedAddress) {
    TRecord record;
    auto worker = Start({"/setup", "/unsized"}, FBox.File("no/such/folder"), record);
    Serve([&] { return record.Terminated; });
    EXPECT_TRUE(record.Terminated);
    // The first file that cannot be created ends the run, so the second address is neither tried
    // nor reported.
    EXPECT_EQ(record.Errors, std::vector<std::string>{Url("/setup")});
    EXPECT_EQ(record.Finished, 0);
    EXPECT_NE(worker->ErrorMessage().find("cannot create " + FBox.File("no/such/folder")), std::string::npos)
        << worker->ErrorMessage();
}

TEST_F(DownloadThreadTest, StaysOnHttpsAndWithinItsBounds) {
    // An https server of its own, its certificate under a root that TLS trusts through SSL_CERT_FILE.
    const TPemPair ca = MakeCa("Download Test Root");
    const TPemPair server = MakeServerCert(ca, "localhost", {"localhost"}, {"127.0.0.1"});
    TScopedEnv trust("SSL_CERT_FILE", WriteTextFile(FBox.File("ca.pem"), ca.CertPem));
    httplib::SSLServer tls(WriteTextFile(FBox.File("server.pem"), server.CertPem).c_str(),
                           WriteTextFile(FBox.File("server.key"), server.KeyPem).c_str());
    tls.Get("/setup", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(200000, 's'), "application/octet-stream");
    });
    tls.Get("/tohttp", [this](const httplib::Request&, httplib::Response& res) { res.set_redirect(Url("/setup")); });
    FTlsPort = tls.bind_to_any_port("127.0.0.1");
    std::thread thread([&tls] { tls.listen_after_bind(); });
    WaitUntilRunning(tls);
    const std::string https = "https://127.0.0.1:" + std::to_string(FTlsPort);

    TDownloadLimits limits;
    // Lies between the two body sizes: the 200000 bytes of /setup pass and the 300000 of /big and
    // /bigunsized do not.
    limits.MaxBytes = 250000;
    limits.StallTimeoutMs = 3000; // roomy enough for a TLS handshake on a busy machine; the stalled row waits it out
    const struct {
        std::string Address;
        std::string Error; // empty: fetched
    } cases[] = {
        {https + "/setup", ""},
        {Url("/tohttps"), ""},                            // from http on to https
        {https + "/tohttp", "Redirect refused"},          // from https back to http
        {Url("/big"), "larger than 250000 bytes"},        // announced
        {Url("/bigunsized"), "larger than 250000 bytes"}, // counted as it comes
        {Url("/stall"), "Read Timeout"},
    };
    for (const auto& c : cases) {
        // A folder of its own for each row, so a file left by one row cannot stand in for the
        // download of another.
        TSandbox folder;
        TRecord record;
        auto worker = StartAddresses({c.Address}, folder.Path().string(), record, limits);
        Serve([&] { return record.Terminated; });
        ASSERT_TRUE(record.Terminated) << c.Address;
        const std::string file = TempFileName(folder.Path().string(), c.Address);
        if (c.Error.empty()) {
            EXPECT_EQ(record.Finished, 1) << c.Address << ": " << worker->ErrorMessage();
            EXPECT_TRUE(record.Errors.empty()) << c.Address;
            EXPECT_EQ(ReadFile(file), std::string(200000, 's')) << c.Address;
        } else {
            EXPECT_EQ(record.Finished, 0) << c.Address;
            EXPECT_EQ(record.Errors, std::vector<std::string>{c.Address});
            EXPECT_NE(worker->ErrorMessage().find(c.Error), std::string::npos)
                << c.Address << ": " << worker->ErrorMessage();
            // Whatever a refused download leaves behind stays within the bound, so the limit stops
            // the writing and is not just checked at the end.
            EXPECT_LE(ReadFile(file).size(), 250000u) << c.Address;
        }
    }
    // The server refers to local objects, so it is stopped and its thread joined before they go
    // out of scope.
    tls.stop();
    thread.join();
}

TEST_F(DownloadThreadTest, TheWindowMayGoWhileTheWorkerWaitsForIt) {
    TRecord record;
    auto worker = Start({"/endless"}, FBox.Path().string(), record);
    // Until the worker has a call waiting for the window, which nobody serves.
    const auto waiting = [this] {
        std::lock_guard lock(FQueueLock);
        return !FQueue.empty();
    };
    for (int i = 0; i < 2000 && !waiting(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(waiting());
    // Destroying the worker has to release its wait for a call that will never be served and then
    // end its thread. A destructor that simply joined would block for good, since the thread that
    // could serve the call is the one waiting here.
    worker.reset(); // must not hang
    // The end notification also has to go through the queue; the worker must not call it directly
    // on its own thread while the window is going away.
    EXPECT_FALSE(record.Terminated);
}

} // namespace
} // namespace zentik
