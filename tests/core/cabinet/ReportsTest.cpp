// SPDX-License-Identifier: GPL-3.0-or-later
#include "CabinetFixture.h"

#include "core/base/EConvertError.h"
#include "core/base/Win1251.h"

namespace zentik {
namespace {

using test::CabinetFixture;

// Tests of the cabinet client's reports and actions, run against the pages that the fixture's
// cabinet serves. A test stores a page under a command name, calls the client, then checks the
// parsed row, the last request target or the log. The report getters fetch a page and return its
// row count, and the row getters then read that page by row number, counted from 1, so the fetch
// has to come first. SetUp logs in beforehand, so the requests carry a session key.
std::string Table(const std::vector<std::vector<std::string>>& rows) {
    std::string t = "<HTML><BODY><TABLE>\r\n";
    for (const auto& r : rows) {
        t += "<TR>";
        // Cell text goes in unescaped, so a "<" inside a value would end that value early when the
        // page is read.
        for (const auto& c : r)
            t += "<TD>" + c + "</TD>";
        t += "</TR>\r\n";
    }
    return t + "</TABLE></BODY></HTML>";
}

class ReportsTest : public CabinetFixture {
protected:
    void SetUp() override {
        CabinetFixture::SetUp();
        // A fatal failure here keeps the test body from running, so the tests can rely on an open
        // session.
        ASSERT_TRUE(Zentik->Connect());
    }
    // Changes one page in a copy of the account and stores the copy back, so pages served earlier
    // for other commands stay. The card test needs this, as it serves three commands at once.
    void Serve(const std::string& cmd, const std::string& page) {
        auto account = Cabinet.Account();
        account.Pages[cmd] = page;
        Cabinet.SetAccount(account);
    }
    // Needs at least one recorded request, since back() on an empty list is undefined.
    std::string LastTarget() const { return Cabinet.Targets().back(); }
};

TEST_F(ReportsTest, RangesNameTheirMinuteWithMonthsFromZero) {
    // January gives mon=0 and February mon=1. Numbers are not padded (minute 7 is "7"), and the 59
    // seconds are dropped.
    EXPECT_EQ(TZentik::RangePart("s_", EncodeDateTime(2009, 1, 5)) +
                  TZentik::RangePart("e_", EncodeDateTime(2009, 2, 1, 13, 7, 59)),
              "&s_hour=0&s_min=0&s_mday=5&s_mon=0&s_year=2009&e_hour=13&e_min=7&e_mday=1&e_mon=1&e_year=2009");
    EXPECT_EQ(TZentik::RangePart("s_", EncodeDateTime(2026, 12, 31, 23, 59)),
              "&s_hour=23&s_min=59&s_mday=31&s_mon=11&s_year=2026");

    // A page without a table counts as 0 rows, but the request has still gone out, so its target
    // can be checked.
    Serve("user_payments", "no table here");
    EXPECT_EQ(Zentik->GetPayments(EncodeDateTime(2026, 12, 1), EncodeDateTime(2026, 12, 16)), 0);
    EXPECT_EQ(LastTarget(), "/cgi-bin/user5?SKEY=Zk42secret&cmd=user_payments&s_hour=0&s_min=0&s_mday=1&s_mon=11"
                            "&s_year=2026&e_hour=0&e_min=0&e_mday=16&e_mon=11&e_year=2026");
}

TEST_F(ReportsTest, PaymentRowsReadDatesTimeFirstAndStopAtABadOne) {
    // Row 1 is good, row 2 has the date before the time, and row 3 has a sum with both a comma and
    // a point. The last two fail differently: a bad date returns false and is logged, a bad sum
    // throws.
    Serve("user_payments", Table({{"13:45:20 15/01/2009", "13:46:00 15/01/2009", "500.00", "500", "RUB",
                                   "\xD0\x9A\xD0\xB0\xD1\x80\xD1\x82\xD0\xB0", "Card id:123"},
                                  {"15/01/2009 13:45:20", "x", "1", "1", "a", "b", "c"},
                                  {"10:00:00 16/01/2009", "10:00:00 16/01/2009", "1,234.00", "1", "a", "b", "c"}}));
    ASSERT_EQ(Zentik->GetPayments(EncodeDateTime(2009, 1, 1), EncodeDateTime(2009, 2, 1)), 3);
    TPayments p;
    EXPECT_TRUE(Zentik->GetPaymentRow(1, p));
    EXPECT_EQ(p.PaymentDate, EncodeDateTime(2009, 1, 15, 13, 45, 20));
    EXPECT_EQ(p.PaymentDateEnter, EncodeDateTime(2009, 1, 15, 13, 46));
    EXPECT_EQ(p.Sum, Currency::FromUnits(500));
    EXPECT_EQ(p.SumCurrency, Currency::FromUnits(500));
    // The page holds this word as ten UTF-8 bytes, and the client hands it out as five
    // Windows-1251 bytes.
    EXPECT_EQ(p.PaymentType, "\xCA\xE0\xF0\xF2\xE0"); // Windows-1251
    EXPECT_EQ(p.Comments, "Card id:123");

    // Row 2 fails at its first cell, so p has to keep the values of row 1.
    TPayments before = p;
    EXPECT_FALSE(Zentik->GetPaymentRow(2, p)) << "a row that stops is no payment";
    EXPECT_TRUE(Logged("Error 768 StrToDateTime  13:45:20 15/01/2009"));
    EXPECT_EQ(p.PaymentDate, before.PaymentDate);
    EXPECT_EQ(p.Comments, before.Comments);
    EXPECT_THROW((void)Zentik->GetPaymentRow(3, p), EConvertError);
}

TEST_F(ReportsTest, MessageAndTrafficRows) {
    // The first date reads and the second does not. SendDate is therefore already filled when the
    // row stops, while Subject, which stands after the bad cell, stays empty.
    Serve("user_additional", Table({{"09:00:00 01/12/2026", "bad", "S", "B"}}));
    ASSERT_EQ(Zentik->GetMessages(EncodeDateTime(2026, 12, 1), EncodeDateTime(2026, 12, 2)), 1);
    TMessage m;
    EXPECT_FALSE(Zentik->GetMessageRow(1, m));
    EXPECT_EQ(m.SendDate, EncodeDateTime(2026, 12, 1, 9));
    EXPECT_TRUE(Logged("Error 830 StrToDateTime bad "));
    EXPECT_EQ(m.Subject, "");

    Serve("user_reports_traffic", Table({{"Internet", "1024.5", "1.5", "0.00005"}, {"Local", "1", "free", "0"}}));
    ASSERT_EQ(Zentik->GetTrafficReport(EncodeDateTime(2026, 12, 1), EncodeDateTime(2026, 12, 2)), 2);
    TTrafficReport t;
    Zentik->GetTrafficRow(1, t);
    EXPECT_DOUBLE_EQ(t.Count, 1024.5);
    // Raw currency counts ten-thousandths: 1.5 is 15000, and the 0.00005 below is half of one raw
    // unit.
    EXPECT_EQ(t.Cost, Currency::FromRaw(15000));
    EXPECT_EQ(t.Sum, Currency::FromRaw(0)); // 0.5 of the last place goes to the even neighbour
    // "free" in the cost cell is not a number, and here that throws instead of returning false.
    EXPECT_THROW(Zentik->GetTrafficRow(2, t), EConvertError);
}

TEST_F(ReportsTest, CardPaymentOutcomeComesFromPaymentsAndMessages) {
    struct {
        std::vector<std::vector<std::string>> Payments;
        std::vector<std::vector<std::string>> Messages;
        bool Success;
        std::int64_t SumUnits;
        std::string ErrorText;
    } cases[] = {
        // A payment with the card's comment: success; "Unknow error" all the same.
        {{{"10:00:00 01/01/2009", "10:00:00 01/01/2009", "100.00", "100", "RUB", "Card", "Card id:1234"}},
         {},
         true,
         100,
         "Unknow error"},
        // The search is for a substring: card 123 matches "Card id:1234"; the last match sets the sum.
        {{{"10:00:00 01/01/2009", "10:00:00 01/01/2009", "100.00", "100", "RUB", "Card", "Card id:1234"},
          {"11:00:00 01/01/2009", "11:00:00 01/01/2009", "50.00", "50", "RUB", "Card", "paid Card id:123"}},
         {},
         true,
         50,
         "Unknow error"},
        // A refusing message wins over a found payment.
        {{{"10:00:00 01/01/2009", "10:00:00 01/01/2009", "100.00", "100", "RUB", "Card", "Card id:123"}},
         {{"10:00:00 01/01/2009", "10:00:00 01/01/2009", "S", "Card 123 refused"}},
         false,
         0,
         "Card 123 refused"},
        // Rows that do not read are neither a payment nor a refusal, and take nothing from the rows before them.
        {{{"10:00:00 01/01/2009", "10:00:00 01/01/2009", "100.00", "100", "RUB", "Card", "Card id:123"},
          {"bad", "10:00:00 01/01/2009", "7.00", "7", "RUB", "Card", "Card id:999"}},
         {{"bad", "10:00:00 01/01/2009", "S", "Card 123 refused"}},
         true,
         100,
         "Unknow error"},
        // A message with the number but without "Card" says nothing.
        {{}, {{"10:00:00 01/01/2009", "10:00:00 01/01/2009", "S", "card 123 refused"}}, false, 0, "Unknow error"},
    };
    for (const auto& c : cases) {
        Serve("user_payments", Table(c.Payments));
        Serve("user_additional", Table(c.Messages));
        // The answer to the replenish request does not decide the outcome; the payments and
        // messages served above do.
        Serve("user_replenish", "ignored");
        TPaymentResult r;
        // The card is 123 in all the cases; only the served rows differ. The "&" in the secret
        // shows up as %26 in the target below.
        Zentik->UserReplenish("1001", "123", "s3cr&t", r);
        EXPECT_EQ(r.Success, c.Success);
        EXPECT_EQ(r.Sum, Currency::FromUnits(c.SumUnits));
        EXPECT_EQ(r.CardNumber, "123");
        EXPECT_EQ(r.ErrorText, c.ErrorText);
    }
    // One replenish request for each of the five cases, so a new case has to raise this count.
    EXPECT_EQ(Cabinet.CountTargets("&cmd=user_replenish&account=1001&card_number=123&secret=s3cr%26t"), 5);
    EXPECT_TRUE(Logged("Try Get " + Cabinet.BaseUrl() +
                       "user5?SKEY=*****&cmd=user_replenish&account=1001&card_number=123&secret=*****"));
    // The secret's start must not appear anywhere in the log, in plain or in encoded form.
    EXPECT_EQ(Log().find("s3cr"), std::string::npos);
}

TEST_F(ReportsTest, MessagesGoOutPercentEncodedAndTheAnswerReplacesTheList) {
    Serve("user_additional", "<P>M_SEND_MESSAGE_OK</P>");
    // The subject goes from Windows-1251 to UTF-8 before encoding, so two bytes become four. Plain
    // letters are encoded too: "Hi" is sent as %48%69.
    EXPECT_TRUE(Zentik->SendMessage("\xC0\xC1", "Hi")); // "АБ"
    EXPECT_EQ(LastTarget(), "/cgi-bin/user5?SKEY=Zk42secret&cmd=user_additional&message_subject=%D0%90%D0%91"
                            "&message_body=%48%69");
    EXPECT_EQ(Zentik->MessagesPage(), "<P>M_SEND_MESSAGE_OK</P>");
    Serve("user_additional", "refused");
    EXPECT_FALSE(Zentik->SendMessage("a", "b"));
}

TEST_F(ReportsTest, PasswordChangeSendsTheNewPasswordTwiceAndMasksAll) {
    Serve("user_settings", "<P>M_PASSWORD_CHANGE_SUCCESS</P>");
    // Unlike message text, passwords keep their unreserved characters: only "&", the space and "#"
    // turn into %26, %20 and %23.
    EXPECT_TRUE(Zentik->ChangePassword("n&w pass", "old#1"));
    EXPECT_EQ(LastTarget(), "/cgi-bin/user5?SKEY=Zk42secret&cmd=user_settings&old_password=old%231"
                            "&new_password=n%26w%20pass&new_password_ret=n%26w%20pass");
    EXPECT_EQ(Zentik->Password, Cabinet.Account().Password) << "the caller stores the new password";
    EXPECT_TRUE(Logged("Try Get " + Cabinet.BaseUrl() +
                       "user5?SKEY=*****&cmd=user_settings&old_password=*****"
                       "&new_password=*****&new_password_ret=*****"));
    Serve("user_settings", "M_PASSWORD_CHANGE_FAILED");
    EXPECT_FALSE(Zentik->ChangePassword("a", "b"));
}

TEST_F(ReportsTest, ActionsLogInFirstAndSendNothingWithoutASession) {
    // With the flag cleared, the action has to log in again, and the wrong password makes that
    // login fail.
    Zentik->Connected = false;
    Zentik->Password = "wrong";
    // The page would report success, so a false result shows that it was never fetched.
    Serve("user_settings", "M_PASSWORD_CHANGE_SUCCESS");
    // The failed login emptied the key: without a session the action is not sent to the bare address.
    EXPECT_FALSE(Zentik->ChangePassword("a", "b"));
    // One login from SetUp and one failed attempt from ChangePassword.
    EXPECT_EQ(Cabinet.CountTargets("aaa5?"), 2);
    EXPECT_EQ(Cabinet.CountTargets("cmd=user_settings"), 0);
    EXPECT_EQ(Zentik->LastError, "NO SESSION");
    EXPECT_FALSE(Zentik->Connected);
    // Passwords are masked even in the log line of a request that is not sent.
    EXPECT_TRUE(Logged("ERROR No session key: the request &cmd=user_settings&old_password=*****&new_password=*****"
                       "&new_password_ret=***** is not sent"))
        << Log();
}

} // namespace
} // namespace zentik
