#include <gtest/gtest.h>

#include <fstream>

#include "TestSandbox.h"
#include "core/store/UnitDM.h"

namespace zentik {
namespace {

using namespace zentik::test;

class UnitDMTest : public ::testing::Test {
protected:
    std::unique_ptr<TDM> Open() {
        auto dm = std::make_unique<TDM>(Box.Path().string(), [this](const std::string& line) { Log.push_back(line); });
        dm->DataModuleCreate();
        return dm;
    }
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
        EXPECT_EQ(t->Sort(), "");
    }
    EXPECT_FALSE(std::filesystem::exists(dm->FMessagesFileName)) << "nothing is written at creation";
    EXPECT_EQ(dm->ADODSTraffic.FieldIndex("TraficClass"), 1);
    EXPECT_EQ(dm->ADODSTrafficHistory.FieldIndex("TrafficClass"), 1);

    AddMessage(*dm, 1, "old");
    AddMessage(*dm, 5, "new");
    dm->DataModuleDestroy();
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
    EXPECT_FALSE(std::filesystem::exists(Box.Path() / "DB" / "payments.xml"));
    // The empty tables save and work as usual.
    dm->ADODSPayments.Append();
    dm->ADODSPayments.FieldByName("Sum").SetAsCurrency(Currency::FromUnits(5));
    dm->ADODSPayments.Post();
    EXPECT_NO_THROW(dm->DataModuleDestroy());
}

TEST_F(UnitDMTest, ShutdownSavesInOrderAndStopsAtAFailure) {
    auto dm = Open();
    AddMessage(*dm, 1, "saved");
    dm->ADODSTraffic.Append();
    dm->ADODSTraffic.FieldByName("Period").SetAsString("not saved");
    dm->ADODSTraffic.Post();
    // The payments file cannot be written: a folder stands in its place.
    std::filesystem::create_directories(dm->FPaymentsFileName + "/blocker");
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
    dm->OnMessagesBeforeScroll = [&] { ++cleared; };
    dm->ADODSMessages.First();
    dm->ADODSMessages.Next();
    EXPECT_EQ(cleared, 2);
}

} // namespace
} // namespace zentik
