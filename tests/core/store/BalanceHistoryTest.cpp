// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "TestSandbox.h"
#include "core/base/Win1251.h"
#include "core/store/BalanceHistory.h"
#include "core/store/UnitDM.h"

namespace zentik {
namespace {

using K = TForecast::TKind;

Currency Rub(double units) {
    return Currency::FromRaw(static_cast<std::int64_t>(units * 10000));
}

// Readings as the program records them: a row only when the balance or the credit changed.
class THistory {
public:
    // The first reading, `startDaysAgo` days before today just after midnight.
    THistory(double balance, int startDaysAgo) : FBalance(balance) {
        FPoints.push_back({TDateTime{kToday - startDaysAgo + 0.02}, Rub(FBalance), Currency{}});
    }
    // Charges `perDay` at 03:00 on each of `days` days from `first` (days before today, counting down).
    THistory& Daily(int first, int days, double perDay) {
        for (int d = first; d > first - days; --d)
            Change(d, -perDay);
        return *this;
    }
    // A change of the balance on the day `daysAgo` before today, at 03:00 (a charge) or 14:00 (a payment).
    THistory& Change(int daysAgo, double by) {
        FBalance += by;
        FPoints.push_back({TDateTime{kToday - daysAgo + (by < 0 ? 0.125 : 0.6)}, Rub(FBalance), Rub(FCredit)});
        return *this;
    }
    THistory& Credit(int daysAgo, double credit) {
        FCredit = credit;
        FPoints.push_back({TDateTime{kToday - daysAgo + 0.3}, Rub(FBalance), Rub(FCredit)});
        return *this;
    }
    std::vector<TBalancePoint> Points() const { return FPoints; }

    static constexpr double kToday = 46371; // 15 December 2026

private:
    double FBalance;
    double FCredit = 0;
    std::vector<TBalancePoint> FPoints;
};

const TDateTime kNow{THistory::kToday + 0.5}; // noon

// Charged in full months on the 1st, read since 1 November.
THistory MonthlyOnTheFirst(double balance, double charge) {
    THistory h(balance, 44);
    h.Change(44, -charge);
    h.Change(14, -charge); // 1 December
    return h;
}

TEST(ForecastTest, ReadsEachKindOfHistory) {
    const TFormatSettings ru = TFormatSettings::Russian();
    const struct {
        const char* Name;
        std::vector<TBalancePoint> Points;
        K Kind;
        int DaysLeft;
        const char* Text;
        const char* NextCharge;
    } cases[] = {
        {"daily charge", THistory(600, 30).Daily(30, 30, 10).Points(), K::Daily, 30,
         "Хватит примерно на 30 дней (до 14.01)", ""},
        {"payments between", THistory(100, 30).Daily(30, 10, 10).Change(20, 500).Daily(19, 19, 10).Points(), K::Daily,
         32, "Хватит примерно на 32 дня (до 16.01)", ""},
        {"gaps of days", THistory(400, 30).Daily(30, 5, 10).Change(15, -100).Daily(15, 15, 10).Points(), K::Daily, 10,
         "Хватит примерно на 10 дней (до 25.12)", ""},
        {"a long gap is daily spend, not a charge",
         THistory(400, 30).Daily(30, 3, 10).Change(1, -260).Change(0, -10).Points(), K::Daily, 10,
         "Хватит примерно на 10 дней (до 25.12)", ""},
        {"older readings count only as the start", THistory(2000, 90).Daily(90, 30, 50).Daily(30, 30, 10).Points(),
         K::Daily, 21, "Хватит примерно на 21 день (до 05.01)", ""},
        {"credit set", THistory(200, 31).Credit(31, 300).Daily(30, 30, 10).Points(), K::Daily, 20,
         "Хватит примерно на 20 дней (до 04.01)", ""},
        {"monthly, covered", MonthlyOnTheFirst(1500, 500).Points(), K::Monthly, 47,
         "Хватит примерно на 47 дней (до 31.01)", "Следующее списание 01.01: 500,00 р., баланса хватает"},
        {"monthly, not covered", MonthlyOnTheFirst(1300, 500).Points(), K::Monthly, 16,
         "Хватит примерно на 16 дней (до 31.12)", "Следующее списание 01.01: 500,00 р., баланса не хватает"},
        {"monthly with a credit", MonthlyOnTheFirst(1300, 500).Credit(2, 300).Points(), K::Monthly, 47,
         "Хватит примерно на 47 дней (до 31.01)", "Следующее списание 01.01: 500,00 р., баланса хватает"},
        {"one fall after days without a reading", THistory(140, 4).Change(0, -40).Points(), K::Daily, 11,
         "Хватит примерно на 11 дней (до 26.12)", ""},
        {"too little history", THistory(100, 2).Daily(2, 2, 10).Points(), K::TooLittleHistory, 0,
         "Прогноза нет: история баланса короче трёх дней", ""},
        {"no history", {}, K::TooLittleHistory, 0, "Прогноза нет: история баланса короче трёх дней", ""},
        {"a rising balance", THistory(100, 30).Change(20, 300).Change(5, 200).Points(), K::NoSpend, 0,
         "Прогноза нет: за 30 дней баланс не уменьшался", ""},
        {"already below", THistory(5, 10).Daily(10, 10, 10).Points(), K::Daily, 0, "Хватит меньше чем на день", ""},
        {"one day's spend", THistory(10.5, 9).Daily(9, 9, 1).Points(), K::Daily, 1,
         "Хватит примерно на 1 день (до 16.12)", ""},
    };
    for (const auto& c : cases) {
        const TForecast f = MakeForecast(c.Points, kNow);
        EXPECT_EQ(f.Kind, c.Kind) << c.Name;
        EXPECT_EQ(f.DaysLeft, c.DaysLeft) << c.Name << ": " << Win1251ToUtf8(ForecastText(f, ru));
        EXPECT_EQ(Win1251ToUtf8(ForecastText(f, ru)), c.Text) << c.Name;
        EXPECT_EQ(Win1251ToUtf8(NextChargeText(f, ru)), c.NextCharge) << c.Name;
    }
}

// A monthly charge on the 31st falls on the last day of shorter months; February's two charges inside one window
// are still monthly.
TEST(ForecastTest, AMonthlyChargeFollowsTheCalendar) {
    std::vector<TBalancePoint> points;
    const double jan31 = 46418; // 31 January 2027
    double balance = 2000;
    for (double day : {jan31 - 5, jan31 + 0.1, jan31 + 28.1, jan31 + 28.2}) { // 26 Jan, 31 Jan, 28 Feb (twice)
        if (day > jan31)
            balance -= day == jan31 + 28.2 ? 0 : 400;
        points.push_back({TDateTime{day}, Rub(balance), Currency{}});
    }
    const TForecast f = MakeForecast(points, TDateTime{jan31 + 30.5}); // 2 March
    ASSERT_EQ(f.Kind, K::Monthly);
    EXPECT_EQ(f.Charge, Rub(400));
    EXPECT_EQ(FormatDateTime("dd.mm.yyyy", f.NextCharge, TFormatSettings::Russian()), "31.03.2027");
    // 1200 pays 31 March, 30 April and 31 May; 30 June's charge would take it below zero.
    EXPECT_EQ(FormatDateTime("dd.mm.yyyy", f.LastsUntil, TFormatSettings::Russian()), "29.06.2027");
    EXPECT_EQ(f.DaysLeft, 119);
    EXPECT_EQ(Win1251ToUtf8(ForecastText(f, TFormatSettings::English())), "Хватит примерно на 119 дней (до 06/29)");
}

class BalanceHistoryStoreTest : public ::testing::Test {
protected:
    test::TSandbox Box;
};

TEST_F(BalanceHistoryStoreTest, ARowIsAddedOnlyWhenTheAccountBalanceOrCreditChanges) {
    TDM dm(Box.Path().string());
    dm.DataModuleCreate();
    TDataTable& h = dm.ADODSBalanceHistory;
    const struct {
        std::int32_t Account;
        double Balance, Credit;
        bool Added;
    } readings[] = {
        {1001, 100, 0, true},  {1001, 100, 0, false}, {1001, 90, 0, true},  {1001, 90, 50, true},
        {1001, 90, 50, false}, {1002, 90, 50, true},  {1001, 90, 50, true},
    };
    double t = 46000;
    for (const auto& r : readings)
        EXPECT_EQ(RecordBalance(h, r.Account, Rub(r.Balance), Rub(r.Credit), TDateTime{t += 0.01}), r.Added);
    dm.DataModuleDestroy();

    TDM again(Box.Path().string());
    again.DataModuleCreate();
    EXPECT_EQ(again.ADODSBalanceHistory.RecordCount(), 5);
    const auto points = BalancePoints(again.ADODSBalanceHistory, 1001);
    ASSERT_EQ(points.size(), 4u);
    EXPECT_EQ(points[2].Credit, Rub(50));
    EXPECT_EQ(points[1].Balance, Rub(90));
    EXPECT_EQ(FormatDateTime("hh:nn:ss", points[0].Time, TFormatSettings::Russian()), "00:14:24");
    // The four other files are written as before, and the fifth beside them.
    for (const char* file : {"message.xml", "payments.xml", "traffic.xml", "traffichistory.xml", "balance.xml"})
        EXPECT_TRUE(std::filesystem::exists(Box.File(std::string("DB/") + file))) << file;
    EXPECT_NE(test::ReadFile(Box.File("DB/balance.xml")).find("rs:dbtype=\"currency\""), std::string::npos);
}

TEST_F(BalanceHistoryStoreTest, ADamagedFileIsMovedAsideAndTheOthersLoad) {
    std::filesystem::create_directories(Box.File("DB"));
    std::ofstream(Box.File("DB/balance.xml")) << "<xml><broken";
    std::vector<std::string> log;
    TDM dm(Box.Path().string(), [&log](const std::string& line) { log.push_back(line); });
    dm.DataModuleCreate();
    EXPECT_TRUE(dm.ADODSBalanceHistory.IsEmpty());
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("balance.xml cannot be read"), std::string::npos) << log[0];
    EXPECT_FALSE(std::filesystem::exists(Box.File("DB/balance.xml")));
    EXPECT_TRUE(RecordBalance(dm.ADODSBalanceHistory, 1, Rub(1), Currency{}, TDateTime{46000}));
    dm.DataModuleDestroy();
    TDM again(Box.Path().string());
    again.DataModuleCreate();
    EXPECT_EQ(again.ADODSBalanceHistory.RecordCount(), 1);
}

} // namespace
} // namespace zentik
