// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "TestSandbox.h"
#include "TestUnprivileged.h"
#include "core/store/UnitDM.h"

namespace zentik {
namespace {

using namespace zentik::test;

// Runs TDM against a throwaway folder and checks what reaches the files under its DB folder.
// DataModuleCreate loads the tables and DataModuleDestroy saves them, so several tests model a
// restart: open a store, post rows, shut it down, change the files if need be, then open another
// store on the same folder. Log lines are collected through the callback given to the constructor,
// because load problems are reported there and not thrown. Tests that loop over file variants make
// a sandbox of their own for each, so no variant sees another's files.
class UnitDMTest : public ::testing::Test {
protected:
    // Each call makes a new store on the same folder, which stands for the next start of the
    // program. The callback writes to the fixture's Log, so the lines of several stores add up
    // there within one test.
    std::unique_ptr<TDM> Open() {
        auto dm = std::make_unique<TDM>(Box.Path().string(), [this](const std::string& line) { Log.push_back(line); });
        dm->DataModuleCreate();
        return dm;
    }
    // The day is the one part of SendDate that varies (January 2009, 10:00), so it alone decides
    // the order by date. ReadDate and Message stay unset.
    void AddMessage(TDM& dm, int day, const std::string& subject) {
        dm.ADODSMessages.Append();
        dm.ADODSMessages.FieldByName("SendDate").SetAsDateTime(EncodeDateTime(2009, 1, day, 10));
        dm.ADODSMessages.FieldByName("Subject").SetAsString(subject);
        dm.ADODSMessages.FieldByName("State").SetAsInteger(1);
        dm.ADODSMessages.Post();
    }
    TSandbox Box;
    std::vector<std::string> Log;
};

TEST_F(UnitDMTest, AFirstStartCreatesTheFolderAndEmptyTablesWithoutOrders) {
    auto dm = Open();
    EXPECT_TRUE(std::filesystem::is_directory(Box.Path() / "DB"));
    EXPECT_EQ(dm->FMessagesFileName, (Box.Path() / "DB" / "message.xml").string());
    EXPECT_EQ(dm->FTrafficHistoryFileName, (Box.Path() / "DB" / "traffichistory.xml").string());
    for (TDataTable* t : {&dm->ADODSMessages, &dm->ADODSPayments, &dm->ADODSTraffic, &dm->ADODSTrafficHistory}) {
        EXPECT_TRUE(t->Active());
        EXPECT_EQ(t->RecordCount(), 0);
        // Messages and payments get their order when a file is loaded; a first start has no files,
        // hence no sort yet.
        EXPECT_EQ(t->Sort(), "");
    }
    EXPECT_FALSE(std::filesystem::exists(dm->FMessagesFileName)) << "nothing is written at creation";
    // The two tables spell this column differently. Fields are looked up by these names, and files
    // already saved carry them, so bringing the spellings in line would cut the link to stored
    // data.
    EXPECT_EQ(dm->ADODSTraffic.FieldIndex("TraficClass"), 1);
    EXPECT_EQ(dm->ADODSTrafficHistory.FieldIndex("TrafficClass"), 1);

    // Posted oldest first: after the reload "new" can stand at record 1 only through the sort, not
    // through the order of posting.
    AddMessage(*dm, 1, "old");
    AddMessage(*dm, 5, "new");
    dm->DataModuleDestroy();
    // The three tables without a row are written too; a missing file is created even when its
    // table is empty.
    for (const char* f : {"message.xml", "payments.xml", "traffic.xml", "traffichistory.xml"})
        EXPECT_TRUE(std::filesystem::exists(Box.Path() / "DB" / f)) << f;

    // The next start loads them, newest message first.
    dm = Open();
    EXPECT_EQ(dm->ADODSMessages.Sort(), "SendDate DESC");
    EXPECT_EQ(dm->ADODSPayments.Sort(), "PaymentDate DESC");
    EXPECT_EQ(dm->ADODSTraffic.Sort(), "");
    EXPECT_EQ(dm->ADODSMessages.RecNo(), 1);
    EXPECT_EQ(dm->ADODSMessages.FieldByName("Subject").AsString(), "new");
    EXPECT_TRUE(Log.empty());
}

TEST_F(UnitDMTest, ADamagedFileIsMovedAsideAndTheOthersLoad) {
    {
        auto dm = Open();
        AddMessage(*dm, 3, "kept");
        dm->ADODSTrafficHistory.Append();
        dm->ADODSTrafficHistory.FieldByName("Count").SetAsFloat(1.5);
        dm->ADODSTrafficHistory.Post();
        dm->DataModuleDestroy();
    }
    // Not well-formed, so parsing fails. The temporary stream closes at the end of the statement,
    // which puts the text on disk before Open reads it.
    std::ofstream(Box.Path() / "DB" / "payments.xml") << "<xml><broken";
    // A traffic file of another program: its columns are not ours.
    std::ofstream(Box.Path() / "DB" / "traffic.xml")
        << "<xml><s:Schema><s:ElementType name='row'><s:AttributeType name='Other'><s:datatype dt:type='int'/>"
           "</s:AttributeType></s:ElementType></s:Schema><rs:data><z:row Other='1'/></rs:data></xml>";
    auto dm = Open();
    EXPECT_EQ(dm->ADODSMessages.RecordCount(), 1);
    EXPECT_EQ(dm->ADODSTrafficHistory.RecordCount(), 1);
    EXPECT_EQ(dm->ADODSPayments.RecordCount(), 0);
    EXPECT_EQ(dm->ADODSTraffic.RecordCount(), 0);
    EXPECT_EQ(dm->ADODSTraffic.FieldIndex("TraficClass"), 1) << "the empty table has its own columns";
    EXPECT_EQ(Log.size(), 2u);
    int aside = 0;
    for (const auto& entry : std::filesystem::directory_iterator(Box.Path() / "DB"))
        aside += entry.path().filename().string().find(".damaged-") != std::string::npos;
    EXPECT_EQ(aside, 2);
    // Moved and not copied: the name is free again, and the shutdown below can save a new payments
    // file under it.
    EXPECT_FALSE(std::filesystem::exists(Box.Path() / "DB" / "payments.xml"));
    // The empty tables save and work as usual.
    dm->ADODSPayments.Append();
    dm->ADODSPayments.FieldByName("Sum").SetAsCurrency(Currency::FromUnits(5));
    dm->ADODSPayments.Post();
    EXPECT_NO_THROW(dm->DataModuleDestroy());
}

// Unlike a damaged file, one that cannot be read may hold everything: it stays where it is, its table starts empty,
// and no save of the run (a page's or the shutdown's) replaces it, while the other tables load and save as usual.
TEST_F(UnitDMTest, AFileThatCannotBeReadIsKeptAndNeverSavedOver) {
    // Make turns the stored payments file into something that cannot be read; Error is the errno
    // whose strerror text the log line has to carry.
    struct TCase {
        const char* Name;
        std::function<void(const std::filesystem::path&)> Make;
        int Error;
    };
    const TCase cases[] = {
        {"no read permission", [](const std::filesystem::path& f) { ASSERT_EQ(::chmod(f.c_str(), 0), 0); }, EACCES},
        {"a folder in its place",
         [](const std::filesystem::path& f) {
             std::filesystem::remove(f);
             std::filesystem::create_directories(f / "inside");
         },
         EISDIR},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TSandbox box;
        const std::filesystem::path db = box.Path() / "DB";
        {
            TDM dm(box.Path().string());
            dm.DataModuleCreate();
            AddMessage(dm, 1, "earlier");
            dm.ADODSPayments.Append();
            dm.ADODSPayments.FieldByName("Comments").SetAsString("stored payment");
            dm.ADODSPayments.Post();
            dm.ADODSTrafficHistory.Append();
            dm.ADODSTrafficHistory.FieldByName("Count").SetAsFloat(1.5);
            dm.ADODSTrafficHistory.Post();
            dm.DataModuleDestroy();
        }
        // Kept from before Make, since afterwards the file may be unreadable; the permission case
        // compares it with the file at the end.
        const std::string stored = ReadFile((db / "payments.xml").string());
        ASSERT_NO_FATAL_FAILURE(c.Make(db / "payments.xml"));

        // Root reads a file whatever its mode bits say, so the mode 0 case would load normally
        // under root and prove nothing.
        ASSERT_NO_FATAL_FAILURE(RunUnprivileged(box.Path(), [&] {
            std::vector<std::string> log;
            TDM dm(box.Path().string(), [&](const std::string& line) { log.push_back(line); });
            dm.DataModuleCreate();
            EXPECT_TRUE(dm.ADODSPayments.Active());
            EXPECT_EQ(dm.ADODSPayments.RecordCount(), 0);
            EXPECT_EQ(dm.ADODSPayments.FieldIndex("Comments"), 6);
            EXPECT_EQ(dm.ADODSMessages.RecordCount(), 1);
            EXPECT_EQ(dm.ADODSTrafficHistory.RecordCount(), 1);
            ASSERT_EQ(log.size(), 1u);
            EXPECT_NE(log[0].find(dm.FPaymentsFileName + " cannot be read (" + std::strerror(c.Error) + ")"),
                      std::string::npos)
                << log[0];

            // Messages, payments and traffic history each get a row, so the shutdown has something
            // new to write before, at and after the blocked file.
            AddMessage(dm, 2, "later");
            dm.ADODSPayments.Append();
            dm.ADODSPayments.FieldByName("Comments").SetAsString("payment of this run");
            dm.ADODSPayments.Post();
            // Posted with no field set; it still counts as a row, which makes two in the history
            // file at the end.
            dm.ADODSTrafficHistory.Append();
            dm.ADODSTrafficHistory.Post();
            // This goes straight to the table and not through TDM's Save, so the refusal must hold
            // on this path too. It is logged and not thrown.
            EXPECT_NO_THROW(dm.ADODSPayments.SaveToFile(dm.FPaymentsFileName)) << "the reports page's save";
            EXPECT_NO_THROW(dm.DataModuleDestroy());
            // One line from the load, then one for each of the two refused saves: the direct one
            // and the shutdown's.
            ASSERT_EQ(log.size(), 3u);
            EXPECT_NE(log[2].find(dm.FPaymentsFileName + " not saved"), std::string::npos) << log[2];
        }));

        for (const auto& entry : std::filesystem::directory_iterator(db))
            EXPECT_EQ(entry.path().filename().string().find(".damaged-"), std::string::npos) << entry.path();
        // For the folder case the content cannot be compared as text; the subfolder still being
        // there shows that nothing was removed or replaced.
        if (c.Error == EISDIR) {
            EXPECT_TRUE(std::filesystem::is_directory(db / "payments.xml" / "inside"));
        } else {
            // Read permission comes back first, or the comparison could not open the file.
            ASSERT_EQ(::chmod((db / "payments.xml").c_str(), 0600), 0);
            EXPECT_EQ(ReadFile((db / "payments.xml").string()), stored);
        }
        // The tables before and after it in the shutdown's order were saved.
        TDataTable messages, history;
        messages.LoadFromFile((db / "message.xml").string());
        history.LoadFromFile((db / "traffichistory.xml").string());
        EXPECT_EQ(messages.RecordCount(), 2);
        EXPECT_EQ(history.RecordCount(), 2);
    }
}

// A payments file saved by the platform (currency as "number") and one saved by this program before (currency as
// "i8", date-times with milliseconds) both load with their values, and keep them through a save and a load again.
TEST_F(UnitDMTest, PaymentFilesOfBothFormsLoadAndComeBackUnchanged) {
    struct TRow {
        TDateTime PaymentDate;
        Currency Sum, SumCurrency;
        const char* PaymentType; // Windows-1251
        const char* Comments;
    };
    const std::string dataFolder = (std::filesystem::path(__FILE__).parent_path() / "data").string();
    // Shared by both files. The sums are given in raw form to reach digits that whole units cannot
    // express, and one of them is negative.
    const TRow first{EncodeDateTime(2009, 2, 1), Currency::FromRaw(12345678), Currency::FromRaw(-100),
                     "\xCA\xF0\xE5\xE4\xE8\xF2", ""}; // Кредит
    struct TCase {
        const char* File;
        std::vector<TRow> Rows; // newest first, as the store orders them
    };
    const TCase cases[] = {
        {"payments-platform.xml",
         {first,
          {EncodeDateTime(2009, 1, 15, 13, 45, 20), Currency::FromUnits(900), Currency::FromUnits(900),
           "\xCA\xE0\xF0\xF2\xE0", "\xCE\xEF\xEB\xE0\xF2\xE0 \xE7\xE0 \xFF\xED\xE2\xE0\xF0\xFC"},
          {EncodeDateTime(2008, 12, 31, 23, 59, 59), Currency::FromRaw(INT64_MAX), Currency::FromRaw(INT64_MIN), "",
           ""}}},
        {"payments-written-before.xml",
         {first,
          {EncodeDateTime(2009, 1, 15, 13, 45, 20), Currency::FromUnits(900), Currency::FromUnits(900),
           "\xCA\xE0\xF0\xF2\xE0", "\xCE\xEF\xEB\xE0\xF2\xE0 \"\xE7\xE0\" \xFF\xED\xE2\xE0\xF0\xFC"}}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.File);
        TSandbox box;
        std::filesystem::create_directories(box.Path() / "DB");
        // A copy, because the shutdown below writes the file again and the test data must stay as
        // it is.
        std::filesystem::copy_file(dataFolder + "/" + c.File, box.Path() / "DB" / "payments.xml");
        // Walks the table in its own order, so the newest-first sort is checked along with the
        // values. Its ASSERT leaves only the lambda, which is why the callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        auto check = [&](TDataTable& t) {
            ASSERT_EQ(t.RecordCount(), static_cast<int>(c.Rows.size()));
            t.First();
            for (const TRow& row : c.Rows) {
                EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", t.FieldByName("PaymentDate").AsDateTime(),
                                         TFormatSettings::English()),
                          FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", row.PaymentDate, TFormatSettings::English()));
                // Sums must match exactly. With INT64_MAX among the rows, a detour through double,
                // which holds 53 significant bits, would already change the value.
                EXPECT_EQ(t.FieldByName("Sum").AsCurrency(), row.Sum);
                EXPECT_EQ(t.FieldByName("Sum_Currency").AsCurrency(), row.SumCurrency);
                EXPECT_EQ(t.FieldByName("PaymentType").AsString(), row.PaymentType);
                EXPECT_EQ(t.FieldByName("Comments").AsString(), row.Comments);
                t.Next();
            }
        };
        std::vector<std::string> log;
        {
            TDM dm(box.Path().string(), [&](const std::string& line) { log.push_back(line); });
            dm.DataModuleCreate();
            // The streamed log.front() is evaluated only when the check fails, and then the log
            // has a first line.
            EXPECT_TRUE(log.empty()) << log.front();
            EXPECT_TRUE(std::filesystem::exists(dm.FPaymentsFileName)) << "not moved aside";
            ASSERT_NO_FATAL_FAILURE(check(dm.ADODSPayments));
            // A row touched: the file is written again at the end, in the platform's form.
            dm.ADODSPayments.Edit();
            dm.ADODSPayments.Post();
            dm.DataModuleDestroy();
        }
        // Saved in the platform's form.
        const std::string saved = ReadFile((box.Path() / "DB" / "payments.xml").string());
        EXPECT_NE(saved.find("name=\"Sum\" rs:number=\"3\" rs:nullable=\"true\" rs:write=\"true\">\n\t\t\t"
                             "<s:datatype dt:type=\"number\" rs:dbtype=\"currency\""),
                  std::string::npos)
            << saved;
        EXPECT_EQ(saved.find("\"i8\""), std::string::npos);
        // Both files hold a row at 13:45:20; a dot after the seconds would mean that milliseconds
        // were written.
        EXPECT_EQ(saved.find("T13:45:20."), std::string::npos) << "date-times to the second";
        TDM again(box.Path().string(), [&](const std::string& line) { log.push_back(line); });
        again.DataModuleCreate();
        EXPECT_TRUE(log.empty()) << log.front();
        ASSERT_NO_FATAL_FAILURE(check(again.ADODSPayments));
    }
}

// A column declared wider than the store's own reads, without losing a character: a string column declared as a
// long text, an integer declared as i2 or i4.
TEST_F(UnitDMTest, ColumnsDeclaredWiderAreRead) {
    // The subject in the file has 300 characters. A declared length of 1000 or more keeps them
    // all, while a column declared with 255 is cut to 255.
    const struct {
        std::string Type;
        std::size_t Kept; // of a subject 300 characters long
    } subjectTypes[] = {
        {"<s:datatype dt:type='string' rs:dbtype='str' dt:maxLength='1000'/>", 300},
        {"<s:datatype dt:type='string' rs:dbtype='str' dt:maxLength='2147483647' rs:long='true'/>", 300},
        {"<s:datatype dt:type='string' dt:maxLength='255'/>", 255},
    };
    const std::string stateTypes[] = {"i2", "i4", "int"};
    for (const auto& [subject, kept] : subjectTypes) {
        for (const auto& state : stateTypes) {
            SCOPED_TRACE(subject + " " + state);
            TSandbox box;
            std::filesystem::create_directories(box.Path() / "DB");
            std::ofstream(box.Path() / "DB" / "message.xml")
                << "<xml xmlns:s='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882' "
                   "xmlns:dt='uuid:C2F41010-65B3-11d1-A29F-00AA00C14882' xmlns:rs='urn:schemas-microsoft-com:rowset' "
                   "xmlns:z='#RowsetSchema'><s:Schema id='RowsetSchema'><s:ElementType name='row'>"
                   "<s:AttributeType name='SendDate'><s:datatype dt:type='dateTime'/></s:AttributeType>"
                   "<s:AttributeType name='ReadDate'><s:datatype dt:type='dateTime'/></s:AttributeType>"
                   "<s:AttributeType name='Subject'>"
                << subject
                << "</s:AttributeType>"
                   "<s:AttributeType name='Message'><s:datatype dt:type='string' rs:dbtype='str' "
                   "dt:maxLength='2147483647' rs:long='true'/></s:AttributeType>"
                   "<s:AttributeType name='State'><s:datatype dt:type='"
                << state
                << "'/></s:AttributeType></s:ElementType></s:Schema><rs:data>"
                   "<z:row SendDate='2009-01-15T13:45:20' Subject='"
                << std::string(300, 's') << "' Message='" << std::string(300, 'm') << "' State='-1'/></rs:data></xml>";
            std::vector<std::string> log;
            TDM dm(box.Path().string(), [&](const std::string& line) { log.push_back(line); });
            dm.DataModuleCreate();
            EXPECT_TRUE(log.empty()) << log.front();
            ASSERT_EQ(dm.ADODSMessages.RecordCount(), 1);
            EXPECT_EQ(dm.ADODSMessages.FieldByName("Subject").AsString(), std::string(kept, 's'));
            EXPECT_EQ(dm.ADODSMessages.FieldByName("Message").AsString(), std::string(300, 'm'));
            EXPECT_EQ(dm.ADODSMessages.FieldByName("State").AsInteger(), -1);
        }
    }
}

// A table whose file holds it already is not written again: not at the end, not by a save with nothing new (a message
// check that found none, a page shown), nor for a new order. A row posted goes to the journal, and the end writes the
// file whole; a row deleted at the end too.
TEST_F(UnitDMTest, ATableWithNothingNewIsNotWrittenAgain) {
    {
        auto dm = Open();
        AddMessage(*dm, 1, "first");
        dm->DataModuleDestroy();
    }
    // Tells one writing of a file from another without looking at its content: a file replaced by
    // a rename has another inode, one written in place has another modification time. A missing
    // file gives "none".
    auto identity = [](const std::string& file) {
        struct stat st {};
        return ::stat(file.c_str(), &st) == 0
                   ? std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
                         std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec)
                   : std::string("none");
    };
    auto dm = Open();
    const std::string messages = dm->FMessagesFileName;
    const std::string journal = Box.File("DB/journal");
    const std::string before = identity(messages);
    // Without this a store that wrote nothing would leave "none" before and after, and the steps
    // expecting no write would pass.
    ASSERT_NE(before, "none");
    // The steps run in this order on one store, each from the state the last one left. Written
    // says whether message.xml changed during the step itself.
    struct TStep {
        const char* Name;
        std::function<void()> Do;
        bool Written;
        bool Journaled; // the journal is there after the step
    } const steps[] = {
        {"a save with nothing new", [&] { EXPECT_TRUE(dm->Save(dm->ADODSMessages)); }, false, false},
        {"another order",
         [&] {
             dm->ADODSMessages.SetSort("SendDate");
             EXPECT_TRUE(dm->Save(dm->ADODSMessages));
         },
         false, false},
        {"moving through the rows",
         [&] {
             dm->ADODSMessages.Last();
             dm->ADODSMessages.First();
             EXPECT_TRUE(dm->Save(dm->ADODSMessages));
         },
         false, false},
        {"the end of the run", [&] { dm->DataModuleDestroy(); }, false, false},
        {"a new message",
         [&] {
             // Save puts the posted row in the journal and leaves message.xml alone; the shutdown
             // in the next step writes the file and removes the journal.
             AddMessage(*dm, 2, "second");
             EXPECT_TRUE(dm->Save(dm->ADODSMessages));
         },
         false, true},
        {"the end after that save", [&] { dm->DataModuleDestroy(); }, true, false},
        {"a message deleted",
         [&] {
             dm->ADODSMessages.First();
             dm->ADODSMessages.Delete();
             dm->DataModuleDestroy();
         },
         true, false},
    };
    std::string last = before;
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.Name);
        step.Do();
        const std::string now = identity(messages);
        EXPECT_EQ(now != last, step.Written);
        EXPECT_EQ(std::filesystem::exists(journal), step.Journaled);
        last = now;
    }
}

// The shutdown saves messages before payments, and traffic and traffic history after them; an
// exception from one save keeps the later ones from running.
TEST_F(UnitDMTest, ShutdownSavesInOrderAndStopsAtAFailure) {
    auto dm = Open();
    AddMessage(*dm, 1, "saved");
    dm->ADODSTraffic.Append();
    dm->ADODSTraffic.FieldByName("Period").SetAsString("not saved");
    dm->ADODSTraffic.Post();
    // The payments file cannot be written: a folder stands in its place.
    std::filesystem::create_directories(dm->FPaymentsFileName + "/blocker");
    // The folder appeared after the load, so the store has not marked the file as unreadable and
    // the save fails with an exception. In the test with unreadable files the save is skipped and
    // logged.
    EXPECT_THROW(dm->DataModuleDestroy(), std::runtime_error);
    EXPECT_TRUE(std::filesystem::exists(dm->FMessagesFileName));
    EXPECT_FALSE(std::filesystem::exists(dm->FTrafficFileName));
    EXPECT_FALSE(std::filesystem::exists(dm->FTrafficHistoryFileName));
}

TEST_F(UnitDMTest, MovingInTheMessagesTellsTheWindow) {
    auto dm = Open();
    AddMessage(*dm, 1, "a");
    AddMessage(*dm, 2, "b");
    int cleared = 0;
    // Set after the rows are in, so that appending them is not counted; First and Next then fire
    // it once each.
    dm->OnMessagesBeforeScroll = [&] { ++cleared; };
    dm->ADODSMessages.First();
    dm->ADODSMessages.Next();
    EXPECT_EQ(cleared, 2);
}

} // namespace
} // namespace zentik
