// SPDX-License-Identifier: GPL-3.0-or-later
#include "CabinetFixture.h"

#include "core/base/EConvertError.h"
#include "core/base/TickCount.h"

namespace zentik {
namespace {

using test::CabinetFixture;

// Checks how the client turns the cabinet's service list and a service's detail page into records.
// The fixture serves both pages, logs in and hands the tick counter to the test; each test then
// fetches a page, reads rows by number from 1 and compares fields. A fetch has to come before the
// rows it feeds: GetServiceList before GetServiceRow, GetServiceInfo before the detail counts and
// rows. In this list row 1 is readable, and rows 2, 3 and 4 each break at a different cell: the
// month, the first amount and the id.
const char* const kServiceList =
    "<TABLE>\r\n"
    "<TR><TD>1</TD><TD>x</TD><TD>Internet cmd=service_info&amp;id=7&amp;t=2</TD><TD>Tariff A</TD>"
    "<TD>Mon Jan 5 00:00:00 2009 - Sat Jan 31 23:59:59 2009</TD><TD>450</TD><TD>12,5</TD></TR>\r\n"
    "<TR><TD>2</TD><TD></TD><TD>TV</TD><TD></TD>"
    "<TD>Mon Foo 5 00:00:00 2009 - Sat Jan 31 23:59:59 2009</TD><TD>1</TD><TD>2</TD></TR>\r\n"
    "<TR><TD>3</TD><TD></TD><TD>IP</TD><TD>T</TD>"
    "<TD>Mon Jan 5 00:00:00 2009 - Sat Jan 31 23:59:59 2009</TD><TD>1.5</TD><TD>2</TD></TR>\r\n"
    "<TR><TD>#4</TD><TD></TD><TD>IP</TD><TD>T</TD><TD></TD><TD></TD><TD></TD></TR>\r\n"
    "</TABLE>";

// The first table belongs to the downloaded part, and each later one follows its marker. The cells
// "n/a", "ten", "free" and "lots" are unreadable on purpose, since the row readers answer a bad
// cell in different ways.
const char* const kDetail =
    "<HTML><BODY>\r\n<TABLE><TR><TD>Internet</TD><TD>1234.567</TD></TR><TR><TD>Local</TD><TD>n/a</TD></TR></TABLE>"
    "M_IP_GROUPS<TABLE><TR><TD>10.0.0.1</TD><TD>255.255.255.0</TD><TD>demo</TD><TD>x</TD></TR></TABLE>"
    "M_BORDERS<TABLE><TR><TD>Internet</TD><TD>10240</TD><TD>0.90</TD><TD>over</TD></TR>"
    "<TR><TD>Local</TD><TD>ten</TD><TD>1</TD><TD>y</TD></TR><TR><TD>Local</TD><TD>5</TD><TD>free</TD><TD></TD></TR>"
    "</TABLE>M_PREPAID<TABLE><TR><TD>Internet</TD><TD>10240</TD></TR><TR><TD>Local</TD><TD>lots</TD></TR></TABLE>";

class ServicesTest : public CabinetFixture {
protected:
    // The account is edited as a copy, so the pages are served once SetAccount hands it back. A
    // failed login here is a fatal failure, and the test body does not run.
    void SetUp() override {
        CabinetFixture::SetUp();
        auto account = Cabinet.Account();
        account.Pages["user_services_list"] = kServiceList;
        account.Pages["service_info"] = kDetail;
        Cabinet.SetAccount(account);
        ASSERT_TRUE(Zentik->Connect());
    }
    // Milliseconds. The start lies far above the refetch interval, so the first list request of a
    // test is always due.
    std::uint32_t Now = 1'000'000;
    // Declared after Now, so it is built later and destroyed earlier than the variable its lambda
    // reads.
    TScopedTickSource Ticks{[this] { return Now; }};
};

TEST_F(ServicesTest, TheListIsFetchedAgainOnlyAfterTheInterval) {
    EXPECT_EQ(Zentik->GetServiceList(), 4);
    Now += 1000;
    // -1 means no new list: the kept one is 1000 ms old and no request goes out.
    EXPECT_EQ(Zentik->GetServiceList(), -1);
    EXPECT_EQ(Cabinet.CountTargets("cmd=user_services_list"), 1);
    // 6000 ms after the first fetch, past the interval.
    Now += 5000;
    EXPECT_EQ(Zentik->GetServiceList(), 4);
    EXPECT_EQ(Cabinet.CountTargets("cmd=user_services_list"), 2);

    // Clearing Connected makes the next fetch log in first, and the wrong password gets that login
    // refused. The clock moves as well, otherwise -1 could just mean that the kept list is still
    // fresh.
    Zentik->Connected = false;
    Zentik->Password = "wrong";
    Now += 6000;
    EXPECT_EQ(Zentik->GetServiceList(), -1) << "a failed login leaves the shown list as it is";
}

TEST_F(ServicesTest, RowsSplitNameAndLinkAndStopAtTheFirstBadCell) {
    ASSERT_EQ(Zentik->GetServiceList(), 4);
    TService s;
    EXPECT_TRUE(Zentik->GetServiceRow(1, s));
    EXPECT_EQ(s.ServiceId, 1);
    EXPECT_EQ(s.Extra, "x");
    // The third cell is cut where "cmd=" begins. The text before it is the name, its last space
    // included; the rest becomes the link with a "&" in front, ready to be appended to the session
    // key.
    EXPECT_EQ(s.ServiceName, "Internet ");
    EXPECT_EQ(s.Link, "&cmd=service_info&id=7&amp;t=2"); // only the first "&amp;" changes
    EXPECT_EQ(s.TariffName, "Tariff A");
    EXPECT_EQ(s.PeriodStart, EncodeDateTime(2009, 1, 5));
    EXPECT_EQ(s.PeriodEnd, EncodeDateTime(2009, 1, 31, 23, 59, 59));
    EXPECT_EQ(s.Amount1, Currency::FromUnits(450));
    EXPECT_EQ(s.Amount2, Currency::FromRaw(125000)); // read as it stands, with the cabinet's comma

    // An unknown month stops the row before the period; the link was already set.
    TService keep;
    // Preset values show whether a field was left alone, which a default-made record could not
    // tell apart from one that was reset.
    keep.PeriodEnd = TDateTime{1};
    keep.Amount1 = Currency::FromUnits(9);
    EXPECT_FALSE(Zentik->GetServiceRow(2, keep));
    // "Foo" matches no month, so the month's place between the slashes stays empty in the text
    // that fails to convert.
    EXPECT_TRUE(Logged("ERROR StrToDateTime 5//2009 00:00:00"));
    EXPECT_EQ(keep.ServiceName, "TV");
    // "TV" holds no "cmd=", so the whole cell is the name and the link is empty.
    EXPECT_EQ(keep.Link, "");
    EXPECT_EQ(keep.PeriodEnd, TDateTime{1});
    EXPECT_EQ(keep.Amount1, Currency::FromUnits(9));

    // An amount read as it stands does not take a point.
    EXPECT_FALSE(Zentik->GetServiceRow(3, keep));
    EXPECT_TRUE(Logged("ERROR StrToCurr 1.5"));
    // Row 3 has a good period, so reading got as far as this amount; the preset 9 shows that a
    // failed conversion assigns nothing.
    EXPECT_EQ(keep.Amount1, Currency::FromUnits(9));

    EXPECT_FALSE(Zentik->GetServiceRow(4, keep));
    EXPECT_TRUE(Logged("Error 622 StrToInt #4"));
    // The id is the first cell read. When it fails the record still holds row 3's values, so a
    // caller must not use the record after false.
    EXPECT_EQ(keep.ServiceId, 3);
}

TEST_F(ServicesTest, TheDetailPageSplitsIntoFourParts) {
    Zentik->GetServiceInfo("&cmd=service_info&id=7");
    EXPECT_EQ(Cabinet.CountTargets("SKEY=Zk42secret&cmd=service_info&id=7"), 1);
    EXPECT_EQ(Zentik->GetDownloadedCount(), 2);
    EXPECT_EQ(Zentik->GetIPGroupCount(), 1);
    // Counts cover all rows of a part, readable or not: two of these three borders fail below.
    EXPECT_EQ(Zentik->GetBorderCount(), 3);
    EXPECT_EQ(Zentik->GetPrepaidCount(), 2);

    TServiceInfoDownloaded d;
    Zentik->GetDownloadedRow(1, d);
    EXPECT_EQ(d.TrafficClass, "Internet");
    EXPECT_DOUBLE_EQ(d.Count, 1234.567);
    // "n/a" throws here, while the bad count in the prepaid part is logged and gives false.
    EXPECT_THROW(Zentik->GetDownloadedRow(2, d), EConvertError);

    TIPReport ip;
    Zentik->GetIPGroupRow(1, ip);
    EXPECT_EQ(ip.IP + "/" + ip.Mask + " " + ip.Login + " " + ip.Extra, "10.0.0.1/255.255.255.0 demo x");

    TBorderTraficClass b;
    EXPECT_TRUE(Zentik->GetBorderRow(1, b));
    EXPECT_EQ(b.Border, 10240);
    EXPECT_EQ(b.Cost, Currency::FromRaw(9000));
    EXPECT_EQ(b.Extra, "over");
    EXPECT_FALSE(Zentik->GetBorderRow(2, b));
    EXPECT_TRUE(Logged("Error 751 StrToInt ten"));
    // Reading stopped at "ten", before the cost, so this is still row 1's 0.90.
    EXPECT_EQ(b.Cost, Currency::FromRaw(9000));
    // Border 5 converts, then the cost "free" throws: within one row reader a bad whole number
    // returns false and bad money raises an exception.
    EXPECT_THROW((void)Zentik->GetBorderRow(3, b), EConvertError);

    TTraficClassCount p;
    EXPECT_TRUE(Zentik->GetPrepaidRow(1, p));
    EXPECT_DOUBLE_EQ(p.Count, 10240);
    EXPECT_FALSE(Zentik->GetPrepaidRow(2, p));
    EXPECT_TRUE(Logged("Error 771 StrToInt lots"));
    // The class is stored before the count is converted, so after the failure the record mixes row
    // 2's class with row 1's count.
    EXPECT_EQ(p.TrafficClass, "Local");
    EXPECT_DOUBLE_EQ(p.Count, 10240);
}

// Read as the information page and zentik-cli read the list: a service's row, then its detail page fetched, then
// the next service's row. Each service has a detail page of its own; halfway the list's interval has passed and it
// is fetched again, now listing the services the other way round under longer names.
TEST_F(ServicesTest, RowsReadBetweenDetailFetchesComeFromTheListKeptThen) {
    // An even number, so the list is swapped exactly halfway, after row 15.
    constexpr int kServices = 30;
    // Builds the list page in either order. The amount is the id with a "0" behind it, so service
    // 7 costs 70, which is the id * 10 expected below.
    const auto list = [](bool reversed) {
        std::string page = "<TABLE>\r\n";
        for (int n = 1; n <= kServices; ++n) {
            const std::string id = std::to_string(reversed ? kServices + 1 - n : n);
            page += "<TR><TD>" + id + "</TD><TD></TD><TD>" + (reversed ? "Renamed service " : "Service ") + id +
                    " cmd=detail_" + id + "</TD><TD>Tariff " + id +
                    "</TD><TD>Mon Jan 5 00:00:00 2009 - Sat Jan 31 23:59:59 2009</TD><TD>" + id +
                    "0</TD><TD>0</TD></TR>\r\n";
        }
        return page + "</TABLE>";
    };
    // Names both the service and the row, so a row taken from another service's page cannot pass.
    const auto className = [](int id, int row) { return "Class " + std::to_string(id) + "." + std::to_string(row); };
    auto account = Cabinet.Account();
    account.Pages["user_services_list"] = list(false);
    for (int id = 1; id <= kServices; ++id) {
        std::string detail = "<HTML><BODY>\r\n<TABLE>";
        // One to three rows by id (service 5 has 5 % 3 + 1 = 3), so neighbouring services differ
        // in their row count too.
        for (int row = 1; row <= id % 3 + 1; ++row)
            detail += "<TR><TD>" + className(id, row) + "</TD><TD>" + std::to_string(row) + ".5</TD></TR>";
        account.Pages["detail_" + std::to_string(id)] = detail + "</TABLE>M_IP_GROUPS M_BORDERS M_PREPAID";
    }
    Cabinet.SetAccount(account);

    ASSERT_EQ(Zentik->GetServiceList(), kServices);
    for (int i = 1; i <= kServices; ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        const bool reversed = i > kServices / 2;
        if (i == kServices / 2 + 1) {
            account.Pages["user_services_list"] = list(true);
            Cabinet.SetAccount(account);
            // Makes the list due again; without it GetServiceList would return -1 and the old
            // order would stay.
            Now += 6000;
            ASSERT_EQ(Zentik->GetServiceList(), kServices);
        }
        // The reversed list puts service 31 - i in row i: row 16 is service 15 and row 30 is
        // service 1.
        const int id = reversed ? kServices + 1 - i : i;
        TService s;
        // From the second pass on, a detail page was fetched since the last row was read; the row
        // must still come from the kept list.
        ASSERT_TRUE(Zentik->GetServiceRow(i, s));
        EXPECT_EQ(s.ServiceId, id);
        EXPECT_EQ(s.ServiceName, (reversed ? "Renamed service " : "Service ") + std::to_string(id) + " ");
        EXPECT_EQ(s.Link, "&cmd=detail_" + std::to_string(id));
        EXPECT_EQ(s.TariffName, "Tariff " + std::to_string(id));
        EXPECT_EQ(s.Amount1, Currency::FromUnits(id * 10));

        Zentik->GetServiceInfo(s.Link);
        ASSERT_EQ(Zentik->GetDownloadedCount(), id % 3 + 1);
        for (int row = 1; row <= Zentik->GetDownloadedCount(); ++row) {
            TServiceInfoDownloaded d;
            Zentik->GetDownloadedRow(row, d);
            EXPECT_EQ(d.TrafficClass, className(id, row));
            EXPECT_DOUBLE_EQ(d.Count, row + 0.5);
        }
    }
    EXPECT_EQ(Cabinet.CountTargets("cmd=user_services_list"), 2);
    // One fetch per pass. Services 1 to 15 are asked for twice, 16 to 30 not at all.
    EXPECT_EQ(Cabinet.CountTargets("cmd=detail_"), kServices);
}

TEST_F(ServicesTest, AMissingMarkerEmptiesItsPartAndShiftsTheRest) {
    auto account = Cabinet.Account();
    // The page leaves out M_BORDERS, the marker that would end the IP groups part.
    account.Pages["service_info"] = "<HTML><BODY>D<TR></TR>M_IP_GROUPSIP-PART-XYZ<TR><TD>b</TD></TR>M_PREPAID<TR>";
    Cabinet.SetAccount(account);
    Zentik->GetServiceInfo("&cmd=service_info");
    EXPECT_EQ(Zentik->DownloadedPart(), "D<TR></TR>");
    EXPECT_EQ(Zentik->IPGroupsPart(), "");
    // Nine characters went instead of the marker; the borders run to M_PREPAID.
    EXPECT_EQ(Zentik->BordersPart(), "YZ<TR><TD>b</TD></TR>");
    EXPECT_EQ(Zentik->PrepaidPart(), "<TR>");
}

} // namespace
} // namespace zentik
