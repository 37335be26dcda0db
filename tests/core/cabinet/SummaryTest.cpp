// SPDX-License-Identifier: GPL-3.0-or-later
#include "CabinetFixture.h"

#include "core/base/EConvertError.h"
#include "core/base/TickCount.h"

namespace zentik {
namespace {

using test::CabinetFixture;

// The clock of these tests moves only when a test moves it.
class SummaryTest : public CabinetFixture {
protected:
    // Milliseconds, starting far above the 5000 ms interval that the tests below step across.
    std::uint32_t Now = 1'000'000;
    // Reads Now through this, so it has to stay declared after it.
    TScopedTickSource Ticks{[this] { return Now; }};

    // A login is redirected to the summary page, so one Connect already counts as one request
    // here.
    int SummaryRequests() const { return Cabinet.CountTargets("cmd=user_reports"); }
};

TEST_F(SummaryTest, ReadsTheSummaryFromTheLoginPage) {
    ASSERT_TRUE(Zentik->Connect());
    TUserReport report;
    EXPECT_TRUE(Zentik->GetUser_Reports(report));
    EXPECT_EQ(report.UserId, 17);
    EXPECT_EQ(report.Login, "ivanov");
    EXPECT_EQ(report.BasicAccount, 1001);
    EXPECT_EQ(report.Balance, Currency::FromRaw(12345000)); // "1234.50" on a comma locale
    EXPECT_EQ(report.Credit, Currency::FromUnits(100));
    EXPECT_FALSE(report.Blocked);
    EXPECT_EQ(report.FullName, "\xC8\xE2\xE0\xED\xEE\xE2 \xC8\xE2\xE0\xED"); // Windows-1251
    EXPECT_FALSE(report.InternetOn);
    EXPECT_EQ(SummaryRequests(), 1) << "the login's own page serves the summary";
}

TEST_F(SummaryTest, FlagsComeFromMarkerPresence) {
    auto account = Cabinet.Account();
    account.Blocked = true;
    account.InternetOn = true;
    Cabinet.SetAccount(account);
    TUserReport report;
    EXPECT_TRUE(Zentik->GetUser_Reports(report)); // logs in by itself
    EXPECT_TRUE(report.Blocked);
    EXPECT_TRUE(report.InternetOn);
    // The client's own flag follows the record's.
    EXPECT_TRUE(Zentik->InternetOn);
}

TEST_F(SummaryTest, TheKeptSummaryIsFetchedAgainOnlyWhenOlderThanTheInterval) {
    ASSERT_TRUE(Zentik->Connect());
    TUserReport report;
    // The summary's age counts from the login, which fetched it: 1000 ms here, then 5000, then
    // 6001.
    Now += 1000;
    EXPECT_TRUE(Zentik->GetUser_Reports(report));
    EXPECT_EQ(SummaryRequests(), 1);
    Now += 4000; // exactly the interval: not older yet
    EXPECT_TRUE(Zentik->GetUser_Reports(report));
    EXPECT_EQ(SummaryRequests(), 1);
    Now += 1001;
    EXPECT_TRUE(Zentik->GetUser_Reports(report));
    EXPECT_EQ(SummaryRequests(), 2);
    // The refetch started a new interval, so an immediate second read sends nothing.
    EXPECT_TRUE(Zentik->GetUser_Reports(report));
    EXPECT_EQ(SummaryRequests(), 2);
}

TEST_F(SummaryTest, TheIntervalSurvivesTheTickCountersWrap) {
    // The login falls 2000 ticks before the 32-bit counter's end. Adding 3000 wraps it to 999, and
    // unsigned subtraction still gives an age of 3000; comparing the two values directly would
    // break here.
    Now = 0xFFFFFFFFu - 2000;
    ASSERT_TRUE(Zentik->Connect());
    TUserReport report;
    Now += 3000; // wraps; 3 s old
    EXPECT_LT(Now, 2000u);
    EXPECT_TRUE(Zentik->GetUser_Reports(report));
    EXPECT_EQ(SummaryRequests(), 1);
    Now += 3000; // 6 s old
    EXPECT_TRUE(Zentik->GetUser_Reports(report));
    EXPECT_EQ(SummaryRequests(), 2);
}

TEST_F(SummaryTest, AtStartUpTheIntervalHasElapsed) {
    Now = 10'000;
    EXPECT_TRUE(Zentik->IntervalElapsed(0));
    // 4000 ticks since a mark of 0 is less than the interval, so a mark of 0 has no special
    // meaning: it is compared like any other tick.
    Now = 4'000;
    EXPECT_FALSE(Zentik->IntervalElapsed(0));
}

TEST_F(SummaryTest, TheSwitchAlwaysAsksAndItsAnswerIsKept) {
    ASSERT_TRUE(Zentik->Connect());
    EXPECT_FALSE(Zentik->IsInternetOn());
    EXPECT_TRUE(Zentik->InvertInternetStatus());
    EXPECT_EQ(Cabinet.CountTargets("int_status_cmd=invert"), 1);
    // Taken after the switch, so a rise could only come from IsInternetOn asking again.
    const int requests = SummaryRequests();
    EXPECT_TRUE(Zentik->IsInternetOn());
    EXPECT_EQ(SummaryRequests(), requests) << "the switch's answer is the kept summary";
    // True again although the internet is now off: the result says that the switch was answered,
    // not which state it led to.
    EXPECT_TRUE(Zentik->InvertInternetStatus());
    EXPECT_FALSE(Zentik->IsInternetOn());
    EXPECT_EQ(Cabinet.CountTargets("int_status_cmd=invert"), 2);
}

TEST_F(SummaryTest, ReadsTheAccountList) {
    // There is no Connect before this; the call logs in by itself.
    EXPECT_EQ(Zentik->GetAccountCount(), 2);
    TUserAccount account;
    EXPECT_TRUE(Zentik->GetAccountRow(2, account));
    EXPECT_EQ(account.Account, 1002);
    // -5.25 in ten-thousandths.
    EXPECT_EQ(account.Balance, Currency::FromRaw(-52500));
    EXPECT_EQ(account.Credit, Currency::FromUnits(0));
    EXPECT_TRUE(Zentik->GetAccountRow(1, account));
    EXPECT_EQ(account.Account, 1001);
    EXPECT_EQ(account.Balance, Currency::FromRaw(12345000));
}

TEST_F(SummaryTest, AnUnreadableNumberStopsTheReaderAndLeavesTheRestAlone) {
    auto account = Cabinet.Account();
    // The id is the first field read, so with "x17" nothing after it may be touched; the presets
    // below prove it.
    account.Id = "x17";
    account.Accounts = {{"A-1", "1.00", "2.00"}};
    Cabinet.SetAccount(account);
    TUserReport report;
    report.Login = "kept";
    report.Balance = Currency::FromUnits(7);
    EXPECT_FALSE(Zentik->GetUser_Reports(report));
    EXPECT_TRUE(Logged("Error 470 StrToInt x17"));
    EXPECT_EQ(report.Login, "kept");
    EXPECT_EQ(report.Balance, Currency::FromUnits(7));

    TUserAccount row;
    row.Balance = Currency::FromUnits(9);
    // A row counts even when its number cannot be read.
    EXPECT_EQ(Zentik->GetAccountCount(), 1);
    EXPECT_FALSE(Zentik->GetAccountRow(1, row));
    EXPECT_TRUE(Logged("Error 539 StrToInt A-1"));
    EXPECT_EQ(row.Balance, Currency::FromUnits(9));
}

TEST_F(SummaryTest, UnreadableMoneyReachesTheCaller) {
    auto account = Cabinet.Account();
    // The space between the thousands makes the amount unreadable. Unlike a bad whole number,
    // which is logged and gives false, bad money leaves the reader as EConvertError, so callers
    // have to catch it.
    account.Balance = "1 234.50";
    account.Accounts = {{"1001", "n/a", "0"}};
    Cabinet.SetAccount(account);
    TUserReport report;
    EXPECT_THROW((void)Zentik->GetUser_Reports(report), EConvertError);
    EXPECT_EQ(report.UserId, 17) << "fields before the failure are filled";
    // The internet state is read from the same summary, so this call throws as well, though nobody
    // asked it for a balance.
    EXPECT_THROW(Zentik->IsInternetOn(), EConvertError);
    TUserAccount row;
    EXPECT_THROW((void)Zentik->GetAccountRow(1, row), EConvertError);
}

TEST_F(SummaryTest, AFailedLoginLeavesTheRecordUntouched) {
    Zentik->Password = "wrong";
    TUserReport report;
    report.UserId = 5;
    EXPECT_FALSE(Zentik->GetUser_Reports(report));
    EXPECT_EQ(report.UserId, 5);
    EXPECT_TRUE(Logged("ERROR GetUser_Reports"));
    // Without a session each call gives its plain negative answer, false or 0, and none throws.
    // The account count is 0 because no list was read before.
    EXPECT_FALSE(Zentik->IsInternetOn());
    EXPECT_FALSE(Zentik->InvertInternetStatus());
    EXPECT_EQ(Zentik->GetAccountCount(), 0);
    // No session page was requested at all, with or without a key.
    EXPECT_EQ(Cabinet.CountTargets("user5"), 0);
}

TEST_F(SummaryTest, AFailedRefreshKeepsTheLastGoodSummaryAndSaysSo) {
    ASSERT_TRUE(Zentik->Connect());
    ASSERT_EQ(Zentik->GetAccountCount(), 2);
    // Copied before the failure, to compare with what the client holds afterwards.
    const std::string kept = Zentik->SummaryPart();
    // The address changes after the login, so the client still believes it is connected and goes
    // straight to the refresh, which finds nothing listening.
    Zentik->HTTPNativeURL = "http://127.0.0.1:" + std::to_string(test::UnusedPort()) + "/cgi-bin/";
    Now += 6000;
    TUserReport report;
    report.UserId = 5;
    EXPECT_FALSE(Zentik->GetUser_Reports(report)); // still connected: the refresh request fails
    EXPECT_FALSE(Zentik->Connected);
    EXPECT_EQ(report.UserId, 5) << "a failed fetch is no summary";
    EXPECT_TRUE(Logged("ERROR GetUser_Reports"));
    EXPECT_FALSE(Logged("Error 470 StrToInt ")) << "the failure's text is not read as a summary";
    EXPECT_EQ(Zentik->SummaryPart(), kept);
    EXPECT_EQ(Zentik->GetAccountCount(), 2); // the login fails again: the accounts last read remain
    EXPECT_FALSE(Zentik->IsInternetOn());
    EXPECT_FALSE(Zentik->InvertInternetStatus());
}

// The cabinet forgets sessions (a restart, its own time-out) and answers a forgotten key with its login form.
TEST_F(SummaryTest, AForgottenSessionIsOpenedAgainByTheNextCaller) {
    ASSERT_TRUE(Zentik->Connect());
    TUserReport report;
    ASSERT_TRUE(Zentik->GetUser_Reports(report));
    auto account = Cabinet.Account();
    account.SessionKey = "SKEY=Zk43fresh"; // the old key is now unknown to the cabinet
    account.Balance = "99.00";
    Cabinet.SetAccount(account);

    // The heartbeat finds the login form: the session is lost, once, without reading the form as a page.
    EXPECT_EQ(Zentik->GetUserInfo(false), -1);
    EXPECT_FALSE(Zentik->Connected);
    EXPECT_EQ(Zentik->LastError, "SESSION LOST");
    EXPECT_TRUE(Logged("ERROR Session lost: the cabinet answered with its login form"));

    // A summary fetched into a lost session keeps the figures it had and logs no conversion error.
    Zentik->Connected = true;
    // Makes the summary due. A fresh one would be served from memory, and the lost session would
    // go unnoticed.
    Now += 6000;
    // Starts as a copy of the good record, so a balance that stays equal shows that nothing was
    // written.
    TUserReport stale = report;
    EXPECT_FALSE(Zentik->GetUser_Reports(stale));
    EXPECT_EQ(stale.Balance, report.Balance);
    EXPECT_FALSE(Zentik->Connected);
    EXPECT_FALSE(Logged("Error 470 StrToInt "));

    // The next caller logs in again and reads the new figures under the new key.
    TUserReport fresh;
    // The failed fetch cleared Connected, and that is what makes this call log in before it asks.
    EXPECT_TRUE(Zentik->GetUser_Reports(fresh));
    EXPECT_TRUE(Zentik->Connected);
    EXPECT_EQ(fresh.Balance, Currency::FromUnits(99));
    EXPECT_EQ(Zentik->SessionKey(), "user5?SKEY=Zk43fresh");
    // Zero or more means the session answers; with the new key in place the heartbeat needs no
    // login of its own.
    EXPECT_GE(Zentik->GetUserInfo(true), 0);
    // The login at the start and the one made by GetUser_Reports.
    EXPECT_EQ(Cabinet.CountTargets("aaa5?"), 2);
}

} // namespace
} // namespace zentik
