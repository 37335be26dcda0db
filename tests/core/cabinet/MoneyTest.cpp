// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <httplib.h>

#include <thread>

#include "TestCabinet.h"
#include "TestSandbox.h"
#include "core/cabinet/THttpClient.h"
#include "core/cabinet/UnitZentikMoney.h"

namespace zentik {
namespace {

using namespace zentik::test;

// The credit service answering whatever the test puts in Answer.
class MoneyTest : public ::testing::Test {
protected:
    // The routes are set before the server listens, and the port is bound before the thread
    // starts, so FPort is known when the address is built. Waiting until the server runs keeps the
    // first request from arriving too early.
    void SetUp() override {
        FServer.Get("/cgi-bin/auto/", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(FLock);
            FTargets.push_back(req.target);
            res.set_content(Answer, "text/html");
        });
        // The target is a route that works, so a client that followed the redirect would get an
        // ordinary answer instead of the 302 the failure test expects.
        FServer.Get("/moved/",
                    [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/cgi-bin/auto/"); });
        FPort = FServer.bind_to_any_port("127.0.0.1");
        FThread = std::thread([this] { FServer.listen_after_bind(); });
        WaitUntilRunning(FServer);
        // The route exists only with the final slash, so a request is answered only if the client
        // adds it.
        Money.HTTPMoneyURL = "http://127.0.0.1:" + std::to_string(FPort) + "/cgi-bin/auto"; // no final "/"
        Money.Login = "ivanov";
        // The & would end the password parameter early if it were not sent as %26.
        Money.Password = "p&ss";
        Money.LogFileName = Box.File("money.log");
    }
    // The join returns only once stop() has ended the listening loop. It must come before the
    // members go, as destroying a joinable std::thread terminates the program.
    void TearDown() override {
        THttpClient::CloseKeptConnections(); // the server's stop would wait for a kept connection to run out
        FServer.stop();
        FThread.join();
    }
    // Needs at least one earlier request to the credit route, since back() on an empty vector is
    // undefined. The lock is there because the handler appends on a server thread.
    std::string LastTarget() {
        std::lock_guard lock(FLock);
        return FTargets.back();
    }

    TSandbox Box;
    std::string Answer;
    TZentikMoney Money{TFormatSettings::Russian()};
    httplib::Server FServer;
    int FPort = 0;
    std::thread FThread;
    std::mutex FLock;
    std::vector<std::string> FTargets;
};

TEST_F(MoneyTest, TheLargestCreditReadsTheSameUnderEveryLocale) {
    // Raw is in ten-thousandths: 1500.50 is 15005000, and the failure value -1 is -10000. A bare
    // number is accepted without its name. For "abc" the sum is -1 while LastError stays empty, so
    // the sum is what tells of the failure.
    struct {
        std::string Answer;
        std::int64_t Raw;
        std::string Error;
    } cases[] = {
        {"MaxCreditSum=1500.50<BR>", 15005000, ""},
        {"  MaxCreditSum=1500.50<BR>\r\n", 15005000, ""},
        {"300", 3000000, ""},
        {"abc", -10000, ""},
        {"ACCESS=DENIED", -10000, "\xC4\xEE\xF1\xF2\xF3\xEF \xE7\xE0\xEF\xF0\xE5\xF9\xE5\xED"},
        {"", -10000, "\xCD\xE5\xE8\xE7\xE2\xE5\xF1\xF2\xED\xE0\xFF \xEE\xF8\xE8\xE1\xEA\xE0"},
    };
    // The service's own form holds whatever the desktop's locale.
    for (const TFormatSettings& locale :
         {TFormatSettings::Russian(), TFormatSettings::English(), TFormatSettings::FromPosixLocale("C")}) {
        Money.FormatSettings = locale;
        // One object serves all cases, so the first case of the next locale also proves that
        // LastError is cleared after the error of the empty answer.
        for (const auto& c : cases) {
            Answer = c.Answer;
            EXPECT_EQ(Money.GetMaxCreditSum(1001).Value, c.Raw) << c.Answer;
            EXPECT_EQ(Money.LastError, c.Error) << c.Answer;
        }
    }
    EXPECT_EQ(LastTarget(), "/cgi-bin/auto/?cmd=getmaxcreditsum&login=ivanov&password=p%26ss&account=1001");
}

TEST_F(MoneyTest, ACreditIsSetOnlyWhenConfirmedWithoutAbort) {
    // The confirming word is spelled as the service sends it and has to match as it stands. It is
    // not enough alone: ABORT or ACCESS=DENIED in the same answer overrules it.
    struct {
        std::string Answer;
        bool Set;
    } cases[] = {
        {"SetCreditSuccseful", true},
        {"SetCreditSuccseful ABORT", false},
        {"ABORT", false},
        {"OK", false},
        {"ACCESS=DENIED SetCreditSuccseful", false},
    };
    for (const auto& c : cases) {
        Answer = c.Answer;
        EXPECT_EQ(Money.SetCredit(1001, 700), c.Set) << c.Answer;
    }
    EXPECT_EQ(LastTarget(), "/cgi-bin/auto/?cmd=setcredit&login=ivanov&password=p%26ss&account=1001&creditsum=700");
}

TEST_F(MoneyTest, FailuresAndTheLog) {
    Answer = "MaxCreditSum=1.00\n<BR>";
    Money.DebugLevel = 2;
    EXPECT_EQ(Money.GetPage(Money.HTTPMoneyURL, "?cmd=x"), "MaxCreditSum=1.00\n<BR>"); // line feeds kept
    (void)Money.GetMaxCreditSum(7);
    const std::string log = ReadFile(Money.LogFileName);
    // The logged address has the password as five asterisks, whatever its length, while the
    // request itself carries the real one.
    EXPECT_NE(log.find(" Try Get http://127.0.0.1:" + std::to_string(FPort) +
                       "/cgi-bin/auto/?cmd=getmaxcreditsum&login=ivanov&password=*****&account=7\r\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(" : \nMaxCreditSum=1.00\n<BR>\r\n"), std::string::npos);
    EXPECT_NE(log.find(" GetMaxCreditSum result: MaxCreditSum=1.00\n<BR>\r\n"), std::string::npos);
    // Both spellings are looked for, because masking just the plain password would let the encoded
    // one from the address into the log.
    EXPECT_EQ(log.find("p&ss"), std::string::npos);
    EXPECT_EQ(log.find("p%26ss"), std::string::npos);

    // A redirect is not followed: it is a failure.
    Money.HTTPMoneyURL = "http://127.0.0.1:" + std::to_string(FPort) + "/moved/";
    // False alone would prove little, as the answer behind the redirect holds no confirmation
    // either. The status line in LastError shows that the request stopped at the 302.
    EXPECT_FALSE(Money.SetCredit(1, 1));
    EXPECT_EQ(Money.LastError, "HTTP/1.1 302 Found");

    // Nothing listens on this port, so there is no status line or body: LastError has the
    // connection's error and the log ends with an empty result.
    Money.HTTPMoneyURL = "http://127.0.0.1:" + std::to_string(UnusedPort()) + "/cgi-bin/auto/";
    EXPECT_EQ(Money.GetMaxCreditSum(1).Value, -10000);
    EXPECT_FALSE(Money.LastError.empty());
    EXPECT_NE(ReadFile(Money.LogFileName).find(" ERROR " + Money.LastError + ". Result: \r\n"), std::string::npos);
}

TEST(MoneyDefaults, TheBuiltInAddressIsAReservedName) {
    TZentikMoney money;
    // Names under .invalid are reserved and do not resolve, so an object left at its defaults
    // reaches no real service.
    EXPECT_EQ(money.HTTPMoneyURL, "https://credit.provider.invalid/cgi-bin/auto/");
    EXPECT_EQ(money.ReadTimeout, 2000);
    EXPECT_EQ(money.DebugLevel, 2);
    EXPECT_EQ(money.LogFileName, "ZentikStartup.log");
}

} // namespace
} // namespace zentik
