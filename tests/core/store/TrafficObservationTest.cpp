// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "core/store/TrafficObservation.h"
#include "core/store/UnitDM.h"

namespace zentik {
namespace {

// Drives ObserveTraffic and IsClassInList directly, with an in-memory history table instead of a
// store on disk. The first test sends a series of readings through one counters object, so each
// expectation rests on what the calls before it left there: the first and last figure and the
// session's first balance. Once a baseline is set, a reading adds a history row when it exceeds
// the last figure. The second test checks how a class name is looked up in a list of lines.
TEST(TrafficObservation, BaselineGrowthAndDrops) {
    TDataTable history(TDM::TrafficHistoryFields());
    history.CreateDataSet();
    TSessionCounters c;
    const TDateTime now = EncodeDateTime(2026, 12, 15, 12);
    const Currency balance = Currency::FromUnits(100);
    EXPECT_FALSE(ObserveTraffic(c, history, "Internet", 0, balance, now)) << "zero sets no baseline";
    EXPECT_EQ(c.TrafficStart, 0);
    EXPECT_FALSE(ObserveTraffic(c, history, "Internet", 10, balance, now));
    EXPECT_EQ(c.TrafficStart, 10);
    EXPECT_FALSE(ObserveTraffic(c, history, "Internet", 10, balance, now)) << "an equal figure writes nothing";
    EXPECT_EQ(history.RecordCount(), 0);

    // The balance was 0 before: no earlier balance to compare with.
    EXPECT_TRUE(ObserveTraffic(c, history, "Internet", 12.5, balance, now));
    history.Last();
    // 12.5 less the last figure 10 gives 2.5; CountAll keeps the figure as read.
    EXPECT_DOUBLE_EQ(history.FieldByName("Count").AsFloat(), 2.5);
    EXPECT_DOUBLE_EQ(history.FieldByName("CountAll").AsFloat(), 12.5);
    EXPECT_EQ(history.FieldByName("MoneyLog").AsCurrency(), Currency{});
    EXPECT_EQ(c.BalanceStart, balance);

    EXPECT_TRUE(ObserveTraffic(c, history, "Internet", 13, Currency::FromUnits(99), now));
    history.Last();
    EXPECT_EQ(history.FieldByName("MoneyLog").AsCurrency(), Currency::FromUnits(-1));
    EXPECT_EQ(c.BalanceStart, balance) << "the session's first balance stays";

    // A new accounting period: the figure drops; nothing until the old figure is passed.
    EXPECT_FALSE(ObserveTraffic(c, history, "Internet", 1, balance, now));
    EXPECT_EQ(c.TrafficLast, 13);
    // Another watched class shares the counters.
    EXPECT_TRUE(ObserveTraffic(c, history, "Local", 20, balance, now));
    history.Last();
    EXPECT_EQ(history.FieldByName("TrafficClass").AsString(), "Local");
    // 20 less 13, the last figure seen for Internet, gives 7.
    EXPECT_DOUBLE_EQ(history.FieldByName("Count").AsFloat(), 7);
    EXPECT_EQ(history.RecordCount(), 3);
}

TEST(TrafficObservation, ClassListsMatchBySubstringOfTrimmedLines) {
    const std::vector<std::string> list = {"  Internet ", "Local=1"};
    EXPECT_TRUE(IsClassInList(list, "Internet"));
    EXPECT_TRUE(IsClassInList(list, " Inter "));
    EXPECT_TRUE(IsClassInList(list, "Local"));
    EXPECT_TRUE(IsClassInList(list, "=1")) << "a key line matches anything inside it";
    EXPECT_FALSE(IsClassInList(list, "internet")) << "case counts";
    // A blank name trims to nothing, and nothing would be found inside any line, so it has to be
    // refused on its own.
    EXPECT_FALSE(IsClassInList(list, "  "));
    EXPECT_FALSE(IsClassInList({}, "Internet"));
}

} // namespace
} // namespace zentik
