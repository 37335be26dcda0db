#include "CabinetFixture.h"

#include "core/base/EConvertError.h"
#include "core/base/TickCount.h"

namespace zentik {
namespace {

using test::CabinetFixture;

// The clock of these tests moves only when a test moves it.
class SummaryTest : public CabinetFixture {
protected:
    std::uint32_t Now = 1'000'000;
    TScopedTickSource Ticks{[this] { return Now; }};

    int SummaryRequests() const { return Cabinet.CountTargets("cmd=user_reports"); }
};

TEST_F(SummaryTest, ReadsTheSummaryFromTheLoginPage) {
    ASSERT_TRUE(Zentik->Connect());
    TUserReport report;
    Zentik->GetUser_Reports(report);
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
    Zentik->GetUser_Reports(report); // logs in by itself
    EXPECT_TRUE(report.Blocked);
    EXPECT_TRUE(report.InternetOn);
    EXPECT_TRUE(Zentik->InternetOn);
}

TEST_F(SummaryTest, TheKeptSummaryIsFetchedAgainOnlyWhenOlderThanTheInterval) {
    ASSERT_TRUE(Zentik->Connect());
    TUserReport report;
    Now += 1000;
    Zentik->GetUser_Reports(report);
    EXPECT_EQ(SummaryRequests(), 1);
    Now += 4000; // exactly the interval: not older yet
    Zentik->GetUser_Reports(report);
    EXPECT_EQ(SummaryRequests(), 1);
    Now += 1001;
    Zentik->GetUser_Reports(report);
    EXPECT_EQ(SummaryRequests(), 2);
    Zentik->GetUser_Reports(report);
    EXPECT_EQ(SummaryRequests(), 2);
}

TEST_F(SummaryTest, TheIntervalSurvivesTheTickCountersWrap) {
    Now = 0xFFFFFFFFu - 2000;
    ASSERT_TRUE(Zentik->Connect());
    TUserReport report;
    Now += 3000; // wraps; 3 s old
    EXPECT_LT(Now, 2000u);
    Zentik->GetUser_Reports(report);
    EXPECT_EQ(SummaryRequests(), 1);
    Now += 3000; // 6 s old
    Zentik->GetUser_Reports(report);
    EXPECT_EQ(SummaryRequests(), 2);
}

TEST_F(SummaryTest, AtStartUpTheIntervalHasElapsed) {
    Now = 10'000;
    EXPECT_TRUE(Zentik->IntervalElapsed(0));
    Now = 4'000;
    EXPECT_FALSE(Zentik->IntervalElapsed(0));
}

TEST_F(SummaryTest, TheSwitchAlwaysAsksAndItsAnswerIsKept) {
    ASSERT_TRUE(Zentik->Connect());
    EXPECT_FALSE(Zentik->IsInternetOn());
    EXPECT_TRUE(Zentik->InvertInternetStatus());
    EXPECT_EQ(Cabinet.CountTargets("int_status_cmd=invert"), 1);
    const int requests = SummaryRequests();
    EXPECT_TRUE(Zentik->IsInternetOn());
    EXPECT_EQ(SummaryRequests(), requests) << "the switch's answer is the kept summary";
    EXPECT_TRUE(Zentik->InvertInternetStatus());
    EXPECT_FALSE(Zentik->IsInternetOn());
    EXPECT_EQ(Cabinet.CountTargets("int_status_cmd=invert"), 2);
}

TEST_F(SummaryTest, ReadsTheAccountList) {
    EXPECT_EQ(Zentik->GetAccountCount(), 2);
    TUserAccount account;
    Zentik->GetAccountRow(2, account);
    EXPECT_EQ(account.Account, 1002);
    EXPECT_EQ(account.Balance, Currency::FromRaw(-52500));
    EXPECT_EQ(account.Credit, Currency::FromUnits(0));
    Zentik->GetAccountRow(1, account);
    EXPECT_EQ(account.Account, 1001);
    EXPECT_EQ(account.Balance, Currency::FromRaw(12345000));
}

TEST_F(SummaryTest, AnUnreadableNumberStopsTheReaderAndLeavesTheRestAlone) {
    auto account = Cabinet.Account();
    account.Id = "x17";
    account.Accounts = {{"A-1", "1.00", "2.00"}};
    Cabinet.SetAccount(account);
    TUserReport report;
    report.Login = "kept";
    report.Balance = Currency::FromUnits(7);
    Zentik->GetUser_Reports(report);
    EXPECT_TRUE(Logged("Error 470 StrToInt x17"));
    EXPECT_EQ(report.Login, "kept");
    EXPECT_EQ(report.Balance, Currency::FromUnits(7));

    TUserAccount row;
    row.Balance = Currency::FromUnits(9);
    EXPECT_EQ(Zentik->GetAccountCount(), 1);
    Zentik->GetAccountRow(1, row);
    EXPECT_TRUE(Logged("Error 539 StrToInt A-1"));
    EXPECT_EQ(row.Balance, Currency::FromUnits(9));
}

TEST_F(SummaryTest, UnreadableMoneyReachesTheCaller) {
    auto account = Cabinet.Account();
    account.Balance = "1 234.50";
    account.Accounts = {{"1001", "n/a", "0"}};
    Cabinet.SetAccount(account);
    TUserReport report;
    EXPECT_THROW(Zentik->GetUser_Reports(report), EConvertError);
    EXPECT_EQ(report.UserId, 17) << "fields before the failure are filled";
    EXPECT_THROW(Zentik->IsInternetOn(), EConvertError);
    TUserAccount row;
    EXPECT_THROW(Zentik->GetAccountRow(1, row), EConvertError);
}

TEST_F(SummaryTest, AFailedLoginLeavesTheRecordUntouched) {
    Zentik->Password = "wrong";
    TUserReport report;
    report.UserId = 5;
    Zentik->GetUser_Reports(report);
    EXPECT_EQ(report.UserId, 5);
    EXPECT_TRUE(Logged("ERROR GetUser_Reports"));
    EXPECT_FALSE(Zentik->IsInternetOn());
    EXPECT_FALSE(Zentik->InvertInternetStatus());
    EXPECT_EQ(Zentik->GetAccountCount(), 0);
    EXPECT_EQ(Cabinet.CountTargets("user5"), 0);
}

TEST_F(SummaryTest, AFailedRefreshServesTheFailureUntilTheIntervalPasses) {
    ASSERT_TRUE(Zentik->Connect());
    ASSERT_EQ(Zentik->GetAccountCount(), 2);
    Zentik->HTTPNativeURL = "http://127.0.0.1:" + std::to_string(test::UnusedPort()) + "/cgi-bin/";
    Now += 6000;
    TUserReport report;
    Zentik->GetUser_Reports(report); // still connected: the refresh request fails
    EXPECT_FALSE(Zentik->Connected);
    EXPECT_TRUE(Logged("Error 470 StrToInt "));
    EXPECT_EQ(Zentik->GetAccountCount(), 0); // logs in again, which fails: the failed page's parts remain
    EXPECT_FALSE(Zentik->IsInternetOn());
}

} // namespace
} // namespace zentik
