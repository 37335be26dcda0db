// SPDX-License-Identifier: GPL-3.0-or-later
#include "../cabinet/CabinetFixture.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/base/Conversions.h"
#include "core/store/MessageStore.h"
#include "core/store/ReportStore.h"
#include "core/store/UnitDM.h"

namespace zentik {
namespace {

using test::CabinetFixture;

// Serves fixed HTML pages through the fake cabinet and loads them into in-memory tables, to pin
// down which rows the loaders keep, what range they ask for and what they tell a table's
// subscribers. SetUp has to install a page and connect before a loader runs. Each test then checks
// the count the loader returned, the rows in the table and, where the range matters, the request
// the cabinet recorded. A row is known by its date, so loading the same page again adds nothing.
const char* const kList =
    "<TABLE>"
    "<TR><TD>10:00:00 01/12/2026</TD><TD>10:00:00 01/12/2026</TD><TD>A</TD><TD>first</TD></TR>"
    "<TR><TD>11:00:00 02/12/2026</TD><TD>11:00:00 02/12/2026</TD><TD>B</TD><TD>second</TD></TR>"
    "<TR><TD>11:00:00 02/12/2026</TD><TD>11:00:00 02/12/2026</TD><TD>C</TD><TD>same time</TD></TR>"
    "</TABLE>";

// The fixture is built anew for each test, so Messages starts empty and no rows carry over from
// one test to the next.
class MessageStoreTest : public CabinetFixture {
protected:
    void SetUp() override {
        CabinetFixture::SetUp();
        // The account is a local copy, so the page takes effect only once SetAccount hands it
        // back.
        auto account = Cabinet.Account();
        account.Pages["user_additional"] = kList;
        Cabinet.SetAccount(account);
        Messages.CreateDataSet();
        ASSERT_TRUE(Zentik->Connect());
    }
    TDataTable Messages{TDM::MessagesFields()};
};

TEST_F(MessageStoreTest, ALoadAddsEachSendTimeOnce) {
    EXPECT_EQ(LoadMessages(*Zentik, Messages, EncodeDateTime(2026, 12, 1), EncodeDateTime(2026, 12, 15)), 2);
    // The end of the range is sent as midnight of the day after: 15 December becomes mday=16 at
    // 0:00. Months count from zero, so December is 11.
    EXPECT_EQ(Cabinet.CountTargets("&e_hour=0&e_min=0&e_mday=16&e_mon=11&e_year=2026"), 1) << "the last day whole";
    Messages.First();
    EXPECT_EQ(Messages.FieldByName("Subject").AsString(), "A");
    EXPECT_EQ(Messages.FieldByName("Message").AsString(), "first");
    // A loaded message gets State 1, while the sent one in the next test carries -1.
    EXPECT_EQ(Messages.FieldByName("State").AsInteger(), 1);
    Messages.Next();
    EXPECT_EQ(Messages.FieldByName("Subject").AsString(), "B") << "the second of two with one send time is dropped";
    // The same page comes back, but both send times are in the table by now, so the count is 0.
    EXPECT_EQ(LoadMessages(*Zentik, Messages, EncodeDateTime(2026, 12, 1), EncodeDateTime(2026, 12, 15)), 0);
    EXPECT_EQ(Messages.RecordCount(), 2);
}

TEST_F(MessageStoreTest, TheCheckAsksSinceTheNewestAndKeepsTheViewWhereItWas) {
    // An empty table asks from the very beginning.
    EXPECT_EQ(CheckNewMessages(*Zentik, Messages, EncodeDateTime(2026, 12, 15, 12)), 2);
    // The zero date, 30 December 1899 at 0:00, stands in for the newest message when there is
    // none.
    EXPECT_EQ(Cabinet.CountTargets("&s_hour=0&s_min=0&s_mday=30&s_mon=11&s_year=1899"), 1);

    // A sent message is the newest now; the table has an order of its own and a current row.
    Messages.Append();
    // Later than anything on the page, whose newest row is 2 December 11:00, so the next request
    // has to start at 9:30 on the 10th.
    Messages.FieldByName("SendDate").SetAsDateTime(EncodeDateTime(2026, 12, 10, 9, 30));
    Messages.FieldByName("Subject").SetAsString("Sent: x");
    Messages.FieldByName("State").SetAsInteger(-1);
    Messages.Post();
    Messages.SetSort("[Subject] ASC");
    ASSERT_TRUE(Messages.Locate("Subject", std::string_view("B")));
    std::vector<TTableChange::TKind> told;
    // Subscribing after the edits above keeps their notices out, so whatever lands here comes from
    // the check.
    Messages.Subscribe([&](const TTableChange& c) { told.push_back(c.Kind); });
    EXPECT_EQ(CheckNewMessages(*Zentik, Messages, EncodeDateTime(2026, 12, 15, 12)), 0);
    EXPECT_EQ(Cabinet.CountTargets("&s_hour=9&s_min=30&s_mday=10&s_mon=11&s_year=2026"), 1);
    EXPECT_EQ(Messages.Sort(), "[Subject] ASC");
    EXPECT_EQ(Messages.FieldByName("Subject").AsString(), "B");
    EXPECT_TRUE(told.empty()) << "nothing new: the views have nothing to redo";

    Zentik->Connected = false;
    // A result of 0 could also mean an answer with nothing new; an unchanged request count shows
    // that nothing was asked while disconnected.
    const auto requests = Cabinet.Targets().size();
    EXPECT_EQ(CheckNewMessages(*Zentik, Messages, EncodeDateTime(2026, 12, 15, 12)), 0);
    EXPECT_EQ(Cabinet.Targets().size(), requests);
}

// Under any desktop locale the cabinet's day/month/year dates are the dates stored, and a row that does not read
// is neither stored nor announced as new.
TEST_F(MessageStoreTest, CabinetDatesAreReadTheSameUnderEveryLocaleAndHalfReadRowsAreDropped) {
    auto account = Cabinet.Account();
    // 05/12 reads as 12 May if the month is taken first, and 13/12 does not read that way at all,
    // so the two good rows catch a mix-up of either kind. Row C fails on its send time, row D only
    // on its read time.
    account.Pages["user_additional"] =
        "<TABLE>"
        "<TR><TD>09:00:00 05/12/2026</TD><TD>09:05:00 05/12/2026</TD><TD>A</TD><TD>fifth</TD></TR>"
        "<TR><TD>18:30:00 13/12/2026</TD><TD>18:31:00 13/12/2026</TD><TD>B</TD><TD>thirteenth</TD></TR>"
        "<TR><TD>12/13/2026 6:30 PM</TD><TD></TD><TD>C</TD><TD>unreadable</TD></TR>"
        "<TR><TD>10:00:00 14/12/2026</TD><TD>never</TD><TD>D</TD><TD>half read</TD></TR>"
        "</TABLE>";
    Cabinet.SetAccount(account);
    for (const TFormatSettings& locale :
         {TFormatSettings::Russian(), TFormatSettings::English(), TFormatSettings::FromPosixLocale("C")}) {
        Zentik->FormatSettings = locale;
        // A new table for each locale; with a shared one the second pass would find both dates
        // stored and return 0.
        TDataTable messages{TDM::MessagesFields()};
        messages.CreateDataSet();
        EXPECT_EQ(CheckNewMessages(*Zentik, messages, EncodeDateTime(2026, 12, 15, 12)), 2);
        ASSERT_EQ(messages.RecordCount(), 2);
        messages.SetSort("SendDate ASC");
        messages.First();
        EXPECT_EQ(messages.FieldByName("SendDate").AsDateTime(), EncodeDateTime(2026, 12, 5, 9));
        EXPECT_EQ(messages.FieldByName("ReadDate").AsDateTime(), EncodeDateTime(2026, 12, 5, 9, 5));
        messages.Next();
        EXPECT_EQ(messages.FieldByName("SendDate").AsDateTime(), EncodeDateTime(2026, 12, 13, 18, 30));
        EXPECT_EQ(messages.FieldByName("Message").AsString(), "thirteenth");
        // The zero date is what a row would carry if a failed conversion were stored as a default
        // value.
        EXPECT_FALSE(messages.Locate("SendDate", TDateTime{})) << "no message dated 30.12.1899";
    }
    // The logged text has the cell's parts swapped, since a cell puts the time before the date.
    // 820 comes from the first cell and 830 from the second.
    EXPECT_TRUE(Logged("Error 820 StrToDateTime  6:30 PM 12/13/2026"));
    EXPECT_TRUE(Logged("Error 830 StrToDateTime never "));
}

// Payments are known by their date, as messages are: one already stored, one twice on the page, and a row that does
// not read are left out, whatever the table's order.
TEST_F(MessageStoreTest, PaymentsAreAddedOncePerDate) {
    auto row = [](const char* date, const char* sum) {
        return std::string("<TR><TD>") + date + "</TD><TD>" + date + "</TD><TD>" + sum + "</TD><TD>" + sum +
               "</TD><TD>RUB</TD><TD>Card</TD><TD></TD></TR>";
    };
    auto account = Cabinet.Account();
    // Of five rows two are new: the 1st is already stored, 301 repeats the date of 300, and one
    // has no readable date. The 2nd comes after the 3rd, so the page is not in date order either.
    account.Pages["user_payments"] = "<TABLE>" + row("10:00:00 01/12/2026", "100") + row("10:00:00 03/12/2026", "300") +
                                     row("10:00:00 03/12/2026", "301") + row("not a date", "5") +
                                     row("09:00:00 02/12/2026", "200") + "</TABLE>";
    Cabinet.SetAccount(account);
    TDataTable payments(TDM::PaymentsFields());
    payments.CreateDataSet();
    payments.Append();
    payments.FieldByName("PaymentDate").SetAsDateTime(EncodeDateTime(2026, 12, 1, 10));
    payments.FieldByName("Sum").SetAsCurrency(Currency::FromUnits(100));
    payments.Post();
    payments.Append(); // a row without a date matches nothing
    payments.FieldByName("Sum").SetAsCurrency(Currency::FromUnits(7));
    payments.Post();
    payments.SetSort("PaymentDate DESC");
    std::vector<TTableChange> told;
    payments.Subscribe([&](const TTableChange& c) { told.push_back(c); });

    EXPECT_EQ(LoadPayments(*Zentik, payments, EncodeDateTime(2026, 12, 1), EncodeDateTime(2026, 12, 15)), 2);
    EXPECT_EQ(payments.RecordCount(), 4);
    // The views hear of the new rows once, as one insert at the end.
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].Kind, TTableChange::RowInserted);
    // Rows count from zero: the two stored payments are 0 and 1, so the new pair starts at 2.
    EXPECT_EQ(told[0].Row, 2);
    EXPECT_EQ(told[0].Count, 2);
    std::vector<std::string> sums;
    for (payments.First(); !payments.Eof(); payments.Next())
        sums.push_back(FormatCurrency(payments.FieldByName("Sum").AsCurrency(), TFormatSettings::English(), 0));
    // Sorted as text, which frees the check from the table's order and puts "$7" after "$300". The
    // missing "$301" shows that the first row of a date wins.
    std::sort(sums.begin(), sums.end());
    EXPECT_EQ(sums, (std::vector<std::string>{"$100", "$200", "$300", "$7"}));
    EXPECT_EQ(LoadPayments(*Zentik, payments, EncodeDateTime(2026, 12, 1), EncodeDateTime(2026, 12, 15)), 0);
}

} // namespace
} // namespace zentik
