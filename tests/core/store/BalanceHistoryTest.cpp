// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <time.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "TestSandbox.h"
#include "core/base/Win1251.h"
#include "core/store/BalanceHistory.h"
#include "core/store/TrafficObservation.h"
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
    // A reading of `balance` dated `day` days from today's midnight, whatever the order: a clock that moved dates it.
    THistory& Read(double day, double balance) {
        FBalance = balance;
        FPoints.push_back({TDateTime{kToday + day}, Rub(FBalance), Rub(FCredit)});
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

// The latest reading is the one taken last. A clock that went back leaves readings dated after later ones; one that
// was a month ahead dates a reading a month ahead, which is left out, rather than standing for the latest until real
// time passes it. 30 days of 50 a day leave 900 this morning; a payment of 1000 follows.
TEST(ForecastTest, TheLatestReadingIsTheLastOneTaken) {
    const auto charged = [] { return THistory(2400, 30).Daily(30, 30, 50); };
    const struct {
        const char* Name;
        std::vector<TBalancePoint> Points;
        double Balance;
        int DaysLeft, LeftOut;
    } cases[] = {
        {"in time order", charged().Read(0.6, 1900).Points(), 1900, 38, 0},
        {"the charge read under a clock a month ahead",
         THistory(2400, 30).Daily(30, 29, 50).Read(30.125, 900).Read(0.6, 1900).Points(), 1900, 39, 1},
        {"the charge read under a clock five hours ahead",
         THistory(2400, 30).Daily(30, 29, 50).Read(0.125 + 0.21, 900).Read(0.3, 1900).Points(), 1900, 38, 0},
        {"the payment dated within the day ahead", charged().Read(0.9, 1900).Points(), 1900, 38, 0},
        {"the last reading a month ahead", charged().Read(30.6, 1900).Points(), 900, 18, 1},
        {"every reading a month ahead", THistory(100, -30).Read(31, 90).Points(), 0, 0, 2},
    };
    for (const auto& c : cases) {
        const TForecast f = MakeForecast(c.Points, kNow);
        EXPECT_EQ(f.Balance, Rub(c.Balance)) << c.Name;
        EXPECT_EQ(f.DaysLeft, c.DaysLeft)
            << c.Name << ": " << Win1251ToUtf8(ForecastText(f, TFormatSettings::Russian()));
        EXPECT_EQ(f.LeftOut, c.LeftOut) << c.Name;
    }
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

std::string Shown(TDateTime time) {
    return FormatDateTime("yyyy-mm-dd hh:nn", time, TFormatSettings::English());
}

// A reading taken in Vladivostok keeps its moment wherever the subscriber takes the laptop; the file keeps the local
// time every version reads, the offset beside it.
TEST_F(BalanceHistoryStoreTest, AReadingKeepsItsMomentInAnotherZone) {
    {
        test::TScopedZone vladivostok("VLAT-10");
        TDM dm(Box.Path().string());
        dm.DataModuleCreate();
        ASSERT_TRUE(
            RecordBalance(dm.ADODSBalanceHistory, 1001, Rub(500), Currency{}, EncodeDateTime(2026, 12, 15, 12)));
        dm.DataModuleDestroy();
    }
    const std::string saved = test::ReadFile(Box.File("DB/balance.xml"));
    EXPECT_NE(saved.find("DateTime=\"2026-12-15T12:00:00\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("UTCOffset=\"600\""), std::string::npos) << saved;
    const struct {
        const char* Zone;
        const char* Shown;
    } zones[] = {
        {"VLAT-10", "2026-12-15 12:00"},
        {"EET-2", "2026-12-15 04:00"}, // Kaliningrad: not eight hours ahead of its clock
        {"UTC0", "2026-12-15 02:00"},
        {"EST+5EDT,M3.2.0,M11.1.0", "2026-12-14 21:00"},
    };
    for (const auto& z : zones) {
        test::TScopedZone zone(z.Zone);
        TDM dm(Box.Path().string());
        dm.DataModuleCreate();
        const auto points = BalancePoints(dm.ADODSBalanceHistory, 1001);
        ASSERT_EQ(points.size(), 1u);
        EXPECT_EQ(Shown(points[0].Time), z.Shown) << z.Zone;
    }
}

// Files of the versions before the offset load without a word; their rows read as the local time they were written
// in, new rows beside them carry the offset, and the files stay in the form those versions read.
TEST_F(BalanceHistoryStoreTest, FilesWrittenBeforeTheOffsetLoadAndTheirRowsAreLocalTime) {
    const std::filesystem::path data = std::filesystem::path(__FILE__).parent_path() / "data";
    std::filesystem::create_directories(Box.File("DB"));
    std::filesystem::copy_file(data / "balance-written-before.xml", Box.File("DB/balance.xml"));
    std::filesystem::copy_file(data / "traffichistory-written-before.xml", Box.File("DB/traffichistory.xml"));
    std::vector<std::string> log;
    const auto open = [&] {
        auto dm = std::make_unique<TDM>(Box.Path().string(), [&log](const std::string& line) { log.push_back(line); });
        dm->DataModuleCreate();
        return dm;
    };
    {
        test::TScopedZone vladivostok("VLAT-10");
        auto dm = open();
        EXPECT_TRUE(log.empty()) << log.front();
        ASSERT_EQ(dm->ADODSBalanceHistory.RecordCount(), 2);
        ASSERT_EQ(dm->ADODSTrafficHistory.RecordCount(), 1);
        ASSERT_TRUE(
            RecordBalance(dm->ADODSBalanceHistory, 1001, Rub(480), Currency{}, EncodeDateTime(2026, 12, 15, 12)));
        TSessionCounters counters;
        (void)ObserveTraffic(counters, dm->ADODSTrafficHistory, "Internet", 12.5, Rub(480),
                             EncodeDateTime(2026, 12, 15));
        ASSERT_TRUE(ObserveTraffic(counters, dm->ADODSTrafficHistory, "Internet", 13, Rub(480),
                                   EncodeDateTime(2026, 12, 15, 12)));
        dm->DataModuleDestroy();
    }
    test::TScopedZone kaliningrad("EET-2");
    auto dm = open();
    EXPECT_TRUE(log.empty()) << log.front();
    std::vector<std::string> shown;
    for (const TBalancePoint& p : BalancePoints(dm->ADODSBalanceHistory, 1001))
        shown.push_back(Shown(p.Time));
    EXPECT_EQ(shown, (std::vector<std::string>{"2026-12-14 09:30", "2026-12-15 09:30", "2026-12-15 04:00"}));
    TDataTable& traffic = dm->ADODSTrafficHistory;
    ASSERT_EQ(traffic.RecordCount(), 2);
    traffic.First();
    EXPECT_TRUE(traffic.FieldByName("UTCOffset").IsNull());
    traffic.Last();
    EXPECT_EQ(traffic.FieldByName("UTCOffset").AsInteger(), 600);
    EXPECT_EQ(Shown(HistoryRowTime(traffic, 0)), "2026-12-15 09:30");
    EXPECT_EQ(Shown(HistoryRowTime(traffic, 1)), "2026-12-15 04:00");
    std::vector<std::string> all;
    for (const TDateTime time : HistoryRowTimes(traffic))
        all.push_back(Shown(time));
    EXPECT_EQ(all, (std::vector<std::string>{"2026-12-15 09:30", "2026-12-15 04:00"}));

    // What an older version reads: the columns it wants, every row, the date-times as they were.
    for (const char* file : {"DB/balance.xml", "DB/traffichistory.xml"}) {
        TDataTable older;
        ASSERT_NO_THROW(older.LoadFromFile(Box.File(file))) << file;
        for (const char* column : {"DateTime", "Balance"})
            EXPECT_GE(older.FieldIndex(column), 0) << file << " " << column;
        older.Last();
        EXPECT_EQ(Shown(older.FieldByName("DateTime").AsDateTime()), "2026-12-15 12:00") << file;
    }
    const std::string saved = test::ReadFile(Box.File("DB/balance.xml"));
    EXPECT_NE(saved.find("<z:row DateTime=\"2026-12-14T09:30:00\" Account=\"1001\" Balance=\"500\" Credit=\"0\"/>"),
              std::string::npos)
        << saved;
    EXPECT_NE(saved.find("DateTime=\"2026-12-15T12:00:00\" Account=\"1001\" Balance=\"480\" Credit=\"0\" "
                         "UTCOffset=\"600\"/>"),
              std::string::npos)
        << saved;
}

// "Once a day" compares days: the day kept is today or tomorrow (a clock a little ahead, a zone further east);
// anything else, a day a clock far ahead wrote included, lets the warning come again.
TEST(LowBalanceWarning, OnceADayComparesDays) {
    const TDateTime noon = EncodeDateTime(2026, 12, 15, 12);
    const struct {
        const char* Marker;
        TDateTime Now;
        bool Warned;
    } cases[] = {
        {"2026/12/15", noon, true},
        {"2026/12/15\r\n", noon, true},
        {" 2026/12/15 ", noon, true},
        {"2026/12/15", EncodeDateTime(2026, 12, 15, 23, 59, 59), true},
        {"2026/12/16", noon, true},
        {"2026/12/14", noon, false},
        {"2026/12/15", EncodeDateTime(2026, 12, 16, 0, 0, 1), false},
        {"2025/12/15", noon, false},
        {"2026/12/17", noon, false},
        {"2027/01/15", noon, false}, // a clock a month ahead wrote it
        {"2026/1/5", EncodeDateTime(2026, 1, 5, 8), true},
        {"2026/13/01", noon, false},
        {"2026/12", noon, false},
        {"2026/12/15/1", noon, false},
        {"2026-12-15", noon, false},
        {"", noon, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LowBalanceWarnedToday(c.Marker, c.Now), c.Warned) << c.Marker << " at " << Shown(c.Now);
    // What a warning writes holds the warning back that day, and only that day.
    EXPECT_EQ(LowBalanceMarker(noon), "2026/12/15");
    EXPECT_TRUE(LowBalanceWarnedToday(LowBalanceMarker(EncodeDateTime(2026, 12, 15, 23, 59)), noon));
    EXPECT_FALSE(
        LowBalanceWarnedToday(LowBalanceMarker(EncodeDateTime(2026, 12, 15, 23, 59)), TDateTime{noon.Value + 1}));
}

} // namespace
} // namespace zentik
