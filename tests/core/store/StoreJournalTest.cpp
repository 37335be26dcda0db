// SPDX-License-Identifier: GPL-3.0-or-later
// The store's journal: readings cost their own rows, and a run that is killed loses none of them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "TestSandbox.h"
#include "core/store/BalanceHistory.h"
#include "core/store/UnitDM.h"

namespace zentik {
namespace {

using namespace zentik::test;

// Every row of a table in the file's form, whatever their order.
std::multiset<std::string> Rows(const TDataTable& table) {
    std::multiset<std::string> rows;
    for (std::size_t row = 0; row < static_cast<std::size_t>(table.RecordCount()); ++row)
        rows.insert(table.RowXml(row));
    return rows;
}

// The rows a file holds, read on its own.
std::multiset<std::string> FileRows(const std::string& file, const std::vector<TFieldDef>& fields) {
    TDataTable table(fields);
    table.LoadFromFile(file);
    return Rows(table);
}

// "" when the texts are the same; else where they part, a little of each.
std::string Difference(const std::string& a, const std::string& b) {
    const auto at = static_cast<std::size_t>(std::mismatch(a.begin(), a.begin() + std::min(a.size(), b.size()), b.begin()).first - a.begin());
    if (at == a.size() && at == b.size())
        return {};
    return "at " + std::to_string(at) + ": '" + a.substr(at, 120) + "' against '" + b.substr(at, 120) + "'";
}

std::string FileIdentity(const std::string& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0)
        return "none";
    return std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) +
           "." + std::to_string(st.st_mtim.tv_nsec);
}

class StoreJournalTest : public ::testing::Test {
protected:
    std::unique_ptr<TDM> Open() {
        auto dm = std::make_unique<TDM>(Box.Path().string(), [this](const std::string& line) { Log.push_back(line); });
        dm->DataModuleCreate();
        return dm;
    }
    bool Logged(const std::string& part) const {
        return std::any_of(Log.begin(), Log.end(), [&](const std::string& l) { return l.find(part) != l.npos; });
    }
    // A store of some history, written whole, as a run that ended well leaves it.
    void Seed(int readings) {
        auto dm = Open();
        for (int i = 0; i < readings; ++i)
            Reading(*dm, i);
        AddMessage(*dm, 1, "first");
        AddMessage(*dm, 2, "second");
        dm->DataModuleDestroy();
    }
    // What a tick stores: the balance moved, the traffic grew.
    static void Reading(TDM& dm, int i) {
        const TDateTime now{45000.0 + i / 720.0};
        ASSERT_TRUE(RecordBalance(dm.ADODSBalanceHistory, 1234, Currency::FromUnits(1000 - i), {}, now));
        TDataTable& traffic = dm.ADODSTrafficHistory;
        traffic.Append();
        traffic.FieldByName("DateTime").SetAsDateTime(now);
        traffic.FieldByName("TrafficClass").SetAsString("Internet");
        traffic.FieldByName("Count").SetAsFloat(1.25);
        traffic.FieldByName("CountAll").SetAsFloat(i * 1.25);
        traffic.FieldByName("Balance").SetAsCurrency(Currency::FromUnits(1000 - i));
        traffic.Post();
    }
    static void AddMessage(TDM& dm, int day, const std::string& subject) {
        TDataTable& m = dm.ADODSMessages;
        m.Append();
        m.FieldByName("SendDate").SetAsDateTime(EncodeDateTime(2026, 12, day, 10));
        m.FieldByName("Subject").SetAsString(subject);
        m.FieldByName("Message").SetAsString("line one\nline two\t\"quoted\" & <b>");
        m.FieldByName("State").SetAsInteger(1);
        m.Post();
    }
    std::string Journal() const { return Box.File("DB/journal"); }

    TSandbox Box;
    std::vector<std::string> Log;
};

// A reading goes to the journal, not to the files, whatever their size; a start after a kill has every row back, in
// the order it was taken, and writes the files whole, so that the journal ends.
TEST_F(StoreJournalTest, ReadingsGoToTheJournalAndAStartAfterAKillHasThemAll) {
    Seed(2000);
    auto dm = Open();
    const std::string history = dm->FTrafficHistoryFileName, balance = dm->FBalanceHistoryFileName;
    const std::string historyBefore = FileIdentity(history), balanceBefore = FileIdentity(balance);
    for (int i = 2000; i < 2010; ++i) {
        Reading(*dm, i);
        ASSERT_TRUE(dm->Save(dm->ADODSBalanceHistory));
        ASSERT_TRUE(dm->Save(dm->ADODSTrafficHistory));
    }
    EXPECT_EQ(FileIdentity(history), historyBefore) << "the history's file is not written for a reading";
    EXPECT_EQ(FileIdentity(balance), balanceBefore);
    EXPECT_LT(std::filesystem::file_size(Journal()), std::filesystem::file_size(history) / 20)
        << "the journal holds the readings' rows, not the history";

    const std::string traffic = dm->ADODSTrafficHistory.ToXml(), readings = dm->ADODSBalanceHistory.ToXml();
    dm.reset(); // killed: nothing more is written

    auto again = Open();
    EXPECT_EQ(Difference(again->ADODSTrafficHistory.ToXml(), traffic), "") << "every row back, in the order taken";
    EXPECT_EQ(Difference(again->ADODSBalanceHistory.ToXml(), readings), "");
    EXPECT_FALSE(std::filesystem::exists(Journal())) << "the files took the journal's rows";
    EXPECT_EQ(FileRows(history, TDM::TrafficHistoryFields()), Rows(again->ADODSTrafficHistory));
    EXPECT_TRUE(Logged("read back"));
}

// Rows changed and deleted go to the journal too (a message read, one deleted), and come back as they were.
TEST_F(StoreJournalTest, ChangedAndDeletedRowsComeBackAfterAKill) {
    Seed(50);
    for (int i = 3; i < 40; ++i) { // enough messages for a few changes to be worth the journal
        auto dm = Open();
        AddMessage(*dm, i % 28 + 1, "filler " + std::to_string(i));
        dm->ADODSMessages.Last();
        dm->ADODSMessages.Edit();
        dm->ADODSMessages.FieldByName("SendDate").SetAsDateTime(EncodeDateTime(2025, 1 + i % 12, 1 + i % 28, i % 24));
        dm->ADODSMessages.Post();
        dm->DataModuleDestroy();
    }
    auto dm = Open();
    const std::string messages = dm->FMessagesFileName;
    const std::string before = FileIdentity(messages);
    TDataTable& m = dm->ADODSMessages;
    ASSERT_TRUE(m.Locate("Subject", std::string_view("first")));
    m.Edit();
    m.FieldByName("State").SetAsInteger(0);
    m.FieldByName("ReadDate").SetAsDateTime(EncodeDateTime(2026, 12, 17, 9));
    m.Post();
    ASSERT_TRUE(dm->Save(m));
    ASSERT_TRUE(m.Locate("Subject", std::string_view("second")));
    m.Delete();
    ASSERT_TRUE(dm->Save(m));
    AddMessage(*dm, 20, "Sent: third");
    ASSERT_TRUE(dm->Save(m));
    EXPECT_EQ(FileIdentity(messages), before) << "a message read, deleted or added is not worth the whole file";
    const std::multiset<std::string> rows = Rows(m);
    dm.reset();

    auto again = Open();
    EXPECT_EQ(Rows(again->ADODSMessages), rows);
    EXPECT_EQ(again->ADODSMessages.Sort(), "SendDate DESC") << "the rows read back take the table's order";
}

// A kill between writing a table whole and ending the journal leaves lines the file holds already: they name the file
// as it was, and are left out.
TEST_F(StoreJournalTest, LinesOfAFileWrittenWholeSinceAreNotTakenAgain) {
    Seed(500);
    auto dm = Open();
    for (int i = 500; i < 505; ++i) {
        Reading(*dm, i);
        ASSERT_TRUE(dm->Save(dm->ADODSTrafficHistory));
    }
    const std::string journal = ReadFile(Journal());
    ASSERT_FALSE(journal.empty());
    dm->DataModuleDestroy(); // the files take the rows, and the journal ends
    ASSERT_FALSE(std::filesystem::exists(Journal()));
    std::ofstream(Journal(), std::ios::binary) << journal; // as if the kill came before it ended

    auto again = Open();
    EXPECT_EQ(again->ADODSTrafficHistory.RecordCount(), 505) << "no row twice";
    EXPECT_FALSE(std::filesystem::exists(Journal()));
}

// What a kill can leave at the journal's end, or what cannot be a journal at all.
TEST_F(StoreJournalTest, AJournalCutShortOrDamagedGivesWhatReads) {
    struct TCase {
        const char* Name;
        std::string Tail;   // after the lines of five readings
        int Rows;           // traffic rows after the start
        bool KeptAside;     // the journal is kept for a look at it
    } const cases[] = {
        {"a line cut short", "+ traffichistory.xml <z:row DateTime=\"2023-03-", 105, false},
        {"a line that does not read", "+ traffichistory.xml <z:row DateTime=\"never\"/>\n", 105, true},
        {"an unknown kind of line", "? traffichistory.xml x\n", 105, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::filesystem::remove_all(Box.Path() / "DB");
        Seed(100);
        {
            auto dm = Open();
            for (int i = 100; i < 105; ++i) {
                Reading(*dm, i);
                ASSERT_TRUE(dm->Save(dm->ADODSTrafficHistory));
            }
        }
        std::ofstream(Journal(), std::ios::binary | std::ios::app) << c.Tail;
        Log.clear();
        auto dm = Open();
        EXPECT_EQ(dm->ADODSTrafficHistory.RecordCount(), c.Rows);
        EXPECT_EQ(dm->ADODSBalanceHistory.RecordCount(), 100) << "the other tables load as usual";
        EXPECT_FALSE(std::filesystem::exists(Journal()));
        bool aside = false;
        for (const auto& entry : std::filesystem::directory_iterator(Box.Path() / "DB"))
            aside = aside || entry.path().filename().string().rfind("journal.damaged-", 0) == 0;
        EXPECT_EQ(aside, c.KeptAside);
        // What was taken is in the file, and the next reading goes to a new journal.
        EXPECT_EQ(FileRows(dm->FTrafficHistoryFileName, TDM::TrafficHistoryFields()).size(),
                  static_cast<std::size_t>(c.Rows));
        Reading(*dm, 200);
        EXPECT_TRUE(dm->Save(dm->ADODSTrafficHistory));
        EXPECT_TRUE(std::filesystem::exists(Journal()));
    }
}

// Past its limit the journal is folded into the files; a load of rows as big as the file goes whole at once.
TEST_F(StoreJournalTest, AGrownJournalIsFoldedIntoTheFiles) {
    {
        auto dm = Open();
        for (int day = 1; day <= 28; ++day)
            AddMessage(*dm, day, "bulk");
        TDataTable& m = dm->ADODSMessages;
        for (m.First(); !m.Eof(); m.Next()) { // a file of some megabytes
            m.Edit();
            m.FieldByName("Message").SetAsString(std::string(100 * 1024, 'x'));
            m.Post();
        }
        dm->DataModuleDestroy();
    }
    auto dm = Open();
    const std::string messages = dm->FMessagesFileName;
    std::string before = FileIdentity(messages);
    bool folded = false;
    for (int i = 0; i < 12 && !folded; ++i) {
        TDataTable& m = dm->ADODSMessages;
        m.Append();
        m.FieldByName("SendDate").SetAsDateTime(EncodeDateTime(2027, 1, i + 1, 10));
        m.FieldByName("Message").SetAsString(std::string(100 * 1024, 'y'));
        m.Post();
        ASSERT_TRUE(dm->Save(m));
        folded = FileIdentity(messages) != before;
        EXPECT_LE(std::filesystem::exists(Journal()) ? std::filesystem::file_size(Journal()) : 0, TDM::kJournalLimit);
    }
    EXPECT_TRUE(folded) << "the journal never grew past its limit";
    EXPECT_FALSE(std::filesystem::exists(Journal())) << "folded: the file holds every row";
    EXPECT_EQ(FileRows(messages, TDM::MessagesFields()), Rows(dm->ADODSMessages));

    // A load as big as half the file is written whole straight away.
    before = FileIdentity(messages);
    for (int day = 1; day <= 20; ++day) {
        TDataTable& m = dm->ADODSMessages;
        m.Append();
        m.FieldByName("SendDate").SetAsDateTime(EncodeDateTime(2028, 1, day, 10));
        m.FieldByName("Message").SetAsString(std::string(100 * 1024, 'z'));
        m.Post();
    }
    ASSERT_TRUE(dm->Save(dm->ADODSMessages));
    EXPECT_NE(FileIdentity(messages), before);
    EXPECT_FALSE(std::filesystem::exists(Journal()));
}

// Another program's look at the store (the command line's forecast) sees the readings the window keeps in the
// journal, and writes nothing.
TEST_F(StoreJournalTest, ALookFromOutsideSeesTheJournalsRowsAndWritesNothing) {
    Seed(100);
    auto dm = Open();
    for (int i = 100; i < 103; ++i) {
        Reading(*dm, i);
        ASSERT_TRUE(dm->Save(dm->ADODSBalanceHistory));
    }
    const std::string journal = FileIdentity(Journal()), balance = FileIdentity(dm->FBalanceHistoryFileName);
    TDataTable seen(TDM::BalanceHistoryFields());
    TDM::ReadStoredTable(Box.Path().string(), "balance.xml", seen);
    EXPECT_EQ(Rows(seen), Rows(dm->ADODSBalanceHistory));
    EXPECT_EQ(FileIdentity(Journal()), journal);
    EXPECT_EQ(FileIdentity(dm->FBalanceHistoryFileName), balance);
}

} // namespace
} // namespace zentik
