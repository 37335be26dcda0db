// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "core/base/Win1251.h"
#include "core/cabinet/LinkState.h"

namespace zentik {
namespace {

// However long the fault, the figures come back within half a minute of its end.
TEST(LinkStateTest, RetriesBackOffFromFiveSecondsToTheIntervalOrHalfAMinute) {
    // Without jitter the delay is 5000 ms doubled per attempt, capped by the refresh interval and
    // by 27000 ms: attempt 2 gives 20000, attempt 3 would give 40000 and is cut to 27000. Jitter
    // moves the result by up to a tenth either way, so the cap is 27000 to keep 27000 * 1.1 =
    // 29700 under half a minute. A jitter of 7 counts as 1, and attempt 50 must not overflow the
    // doubling.
    struct TCase {
        int Attempt;
        std::int64_t RefreshMs;
        double Jitter;
        std::int64_t Expected;
    } const cases[] = {
        {0, 120000, 0, 5000},   {1, 120000, 0, 10000},  {2, 120000, 0, 20000}, {3, 120000, 0, 27000},
        {50, 120000, 0, 27000}, {50, 120000, 1, 29700}, {0, 120000, 1, 5500},  {0, 120000, -1, 4500},
        {9, 120000, -1, 24300}, {0, 3000, 0, 3000},     {3, 3000, 0, 3000},    {2, 15000, 0, 15000},
        {0, 120000, 7, 5500},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(RetryDelayMs(c.Attempt, c.RefreshMs, c.Jitter), c.Expected)
            << "attempt " << c.Attempt << ", interval " << c.RefreshMs << ", jitter " << c.Jitter;
}

TEST(LinkStateTest, FiguresAreCurrentForTwoIntervalsByEitherClock) {
    // TDateTime counts in days, so a minute is 1/1440. With a 120000 ms interval the limit is
    // 240000 ms, and reaching it exactly is already too old. Either clock alone can make the
    // figures stale, but a wall clock behind the reading time does not, as the last case shows.
    const TDateTime read = EncodeDateTime(2026, 12, 18, 14, 5, 0, 0);
    const double minute = 1.0 / 24 / 60;
    struct TCase {
        const char* Name;
        double WallMinutes;
        std::int64_t MonotonicMs;
        bool Current;
    } const cases[] = {
        {"just read", 0, 0, true},
        {"three minutes", 3, 180000, true},
        {"four minutes", 4, 240000, false},
        {"after a night's sleep", 8 * 60, 1000, false},   // the monotonic clock stood still
        {"a clock set back an hour", -60, 300000, false}, // the wall clock says it was read in the future
        {"a clock set back, just read", -60, 1000, true},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(FiguresCurrent(read, TDateTime{read.Value + c.WallMinutes * minute}, c.MonotonicMs, 120000),
                  c.Current)
            << c.Name;
}

TEST(LinkStateTest, TheFiguresTimeNamesTheDayOnlyWhenItIsAnotherOne) {
    const TDateTime read = EncodeDateTime(2026, 12, 17, 14, 5, 0, 0);
    const TFormatSettings ru = TFormatSettings::Russian();
    // 0.1 of a day is 2 h 24 min, so 14:05 becomes 16:29 on the same date and the day is left out.
    EXPECT_EQ(FiguresTimeText(read, TDateTime{read.Value + 0.1}, ru), "14:05");
    EXPECT_EQ(FiguresTimeText(read, TDateTime{read.Value + 1}, ru), "17.12 14:05");
    // The last argument set to false drops the time and leaves the date alone.
    EXPECT_EQ(FiguresTimeText(read, TDateTime{read.Value + 1}, ru, false), "17.12");
    EXPECT_EQ(FiguresTimeText(read, TDateTime{read.Value + 1}, TFormatSettings::English()), "12/17 14:05");
}

TEST(LinkStateTest, OnlyARefusedLoginWaitsForANewPassword) {
    for (TLinkFault fault :
         {TLinkFault::NoConfiguration, TLinkFault::NoNetwork, TLinkFault::Unavailable, TLinkFault::Portal})
        EXPECT_TRUE(LinkFaultPasses(fault));
    // None is no fault at all, so there is nothing to pass and it answers false just as Refused
    // does.
    EXPECT_FALSE(LinkFaultPasses(TLinkFault::Refused));
    EXPECT_FALSE(LinkFaultPasses(TLinkFault::None));
    // The fault text is held in Windows-1251 and is converted here to compare with this UTF-8
    // source.
    EXPECT_EQ(Win1251ToUtf8(LinkFaultText(TLinkFault::Portal)), "Сеть требует входа в систему (портал)");
    // The tray's words fit its 63 characters beside "Баланс на 17.12: " and a balance.
    for (TLinkFault fault : {TLinkFault::NoConfiguration, TLinkFault::NoNetwork, TLinkFault::Unavailable,
                             TLinkFault::Portal, TLinkFault::Refused})
        EXPECT_LE(LinkFaultShortText(fault).size(), 32u);
}

} // namespace
} // namespace zentik
