// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/store/UnitDM.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string_view>

#include "core/base/TDateTime.h"

namespace zentik {

namespace {

using F = TFieldType;

// Columns that later versions added: a file saved before them has none, and its rows leave them empty.
constexpr std::string_view kLaterColumns[] = {"UTCOffset"};

bool IsLaterColumn(std::string_view name) {
    return std::find(std::begin(kLaterColumns), std::end(kLaterColumns), name) != std::end(kLaterColumns);
}

// A saved file must still hold every column the program reads, with its type or one that holds it without loss (a
// string declared longer than 255 reads as a memo and keeps every character). A later column it lacks is added empty,
// so that a file of an older version loads, and its rows read as they did there.
bool HasColumns(TDataTable& table, const std::vector<TFieldDef>& wanted, std::string& missing) {
    for (const auto& w : wanted) {
        const int index = table.FieldIndex(w.Name);
        if (index < 0 && IsLaterColumn(w.Name)) {
            table.AddField(w);
            continue;
        }
        const TFieldType type = index < 0 ? w.Type : table.FieldDefs()[static_cast<std::size_t>(index)].Type;
        const bool holds = type == w.Type || (w.Type == TFieldType::String && type == TFieldType::Memo);
        if (index < 0 || !holds) {
            missing = w.Name;
            return false;
        }
    }
    return true;
}

} // namespace

std::vector<TFieldDef> TDM::MessagesFields() {
    return {{"SendDate", F::DateTime},
            {"ReadDate", F::DateTime},
            {"Subject", F::String},
            {"Message", F::Memo},
            {"State", F::Integer}};
}

std::vector<TFieldDef> TDM::PaymentsFields() {
    return {{"PaymentDate", F::DateTime},  {"PaymentDateEnter", F::DateTime}, {"Sum", F::Currency},
            {"Sum_Currency", F::Currency}, {"TypeCurrency", F::String},       {"PaymentType", F::String},
            {"Comments", F::String}};
}

std::vector<TFieldDef> TDM::TrafficFields() {
    return {{"Period", F::String},
            {"TraficClass", F::String},
            {"Count", F::Float},
            {"Cost", F::Currency},
            {"Sum", F::Currency}};
}

// UTCOffset: minutes east of UTC when the row was written; DateTime stays the local time every version reads.
std::vector<TFieldDef> TDM::TrafficHistoryFields() {
    return {{"DateTime", F::DateTime}, {"TrafficClass", F::String}, {"Count", F::Float},      {"CountAll", F::Float},
            {"Balance", F::Currency},  {"MoneyLog", F::Currency},   {"UTCOffset", F::Integer}};
}

std::vector<TFieldDef> TDM::BalanceHistoryFields() {
    return {{"DateTime", F::DateTime},
            {"Account", F::Integer},
            {"Balance", F::Currency},
            {"Credit", F::Currency},
            {"UTCOffset", F::Integer}};
}

TDM::TDM(std::string programFolder, TLog log)
    : ADODSMessages(MessagesFields()), ADODSPayments(PaymentsFields()), ADODSTraffic(TrafficFields()),
      ADODSTrafficHistory(TrafficHistoryFields()), ADODSBalanceHistory(BalanceHistoryFields()),
      FProgramFolder(std::move(programFolder)), FLog(std::move(log)) {
    while (FProgramFolder.size() > 1 && FProgramFolder.back() == '/')
        FProgramFolder.pop_back();
}

void TDM::Open(TDataTable& table, std::string& fileName, const char* file, const char* order) {
    FWritten.erase(&table);
    fileName = FProgramFolder + "/DB/" + file;
    const std::vector<TFieldDef> wanted = table.FieldDefs();
    std::error_code lookup;
    if (!std::filesystem::exists(fileName, lookup) && !lookup) {
        table.CreateDataSet();
        return;
    }
    try {
        table.LoadFromFile(fileName);
        std::string missing;
        if (!HasColumns(table, wanted, missing)) {
            table = TDataTable(wanted);
            throw EDataFileError("the column '" + missing + "' is missing or of another type");
        }
    } catch (const EDataFileReadError& e) {
        // Nothing is known of what it holds: it stays where it is, and no save of this run replaces it.
        if (FLog)
            FLog("ERROR " + fileName + " cannot be read (" + e.what() +
                 "); the table starts empty and the file is kept as it is, unsaved in this run");
        table = TDataTable(wanted);
        table.CreateDataSet();
        table.NeverOverwrite(fileName, [log = FLog](const std::string& name) {
            if (log)
                log("WARNING " + name + " not saved: it could not be read, and what it holds is kept");
        });
        return;
    } catch (const EDataFileError& e) {
        // Keep the damaged file for whoever wants to look at it; the table starts empty and nothing else is lost.
        const std::string aside =
            fileName + ".damaged-" + FormatDateTime("yyyymmdd-hhnnss", Now(), TFormatSettings::English());
        std::error_code ec;
        std::filesystem::rename(fileName, aside, ec);
        if (FLog)
            FLog("ERROR " + fileName + " cannot be read (" + e.what() + "); moved aside to " + aside +
                 (ec ? " (failed: " + ec.message() + ")" : "") + ", the table starts empty");
        table = TDataTable(wanted);
        table.CreateDataSet();
        return;
    }
    if (order)
        table.SetSort(order);
    table.First();
    FWritten[&table] = table.Changes(); // what the file holds: nothing to write until a row changes
}

void TDM::DataModuleCreate() {
    std::error_code ec;
    std::filesystem::create_directories(FProgramFolder + "/DB", ec); // a failure shows later, at the saves
    ADODSMessages.BeforeScroll = nullptr;
    Open(ADODSMessages, FMessagesFileName, "message.xml", "SendDate DESC");
    Open(ADODSPayments, FPaymentsFileName, "payments.xml", "PaymentDate DESC");
    Open(ADODSTraffic, FTrafficFileName, "traffic.xml", nullptr);
    Open(ADODSTrafficHistory, FTrafficHistoryFileName, "traffichistory.xml", nullptr);
    Open(ADODSBalanceHistory, FBalanceHistoryFileName, "balance.xml", nullptr);
    ADODSMessages.BeforeScroll = [this] { ADODSMessagesBeforeScroll(); };
}

void TDM::DataModuleDestroy() {
    ADODSMessages.BeforeScroll = nullptr; // the window is going away
    for (TDataTable* table :
         {&ADODSMessages, &ADODSPayments, &ADODSTraffic, &ADODSTrafficHistory, &ADODSBalanceHistory})
        if (!Unchanged(*table))
            Write(*table);
}

const std::string& TDM::FileOf(const TDataTable& table) const {
    return &table == &ADODSMessages         ? FMessagesFileName
           : &table == &ADODSPayments       ? FPaymentsFileName
           : &table == &ADODSTraffic        ? FTrafficFileName
           : &table == &ADODSTrafficHistory ? FTrafficHistoryFileName
                                            : FBalanceHistoryFileName;
}

void TDM::Write(TDataTable& table) {
    const std::string& file = FileOf(table);
    if (file.empty())
        return; // not opened: there is no file of its own yet
    table.SaveToFile(file);
    FWritten[&table] = table.Changes();
}

bool TDM::Unchanged(const TDataTable& table) const {
    const auto written = FWritten.find(&table);
    return written != FWritten.end() && written->second == table.Changes();
}

bool TDM::Save(TDataTable& table) {
    if (!Unchanged(table) && std::find(FUnsaved.begin(), FUnsaved.end(), &table) == FUnsaved.end())
        FUnsaved.push_back(&table);
    return SavePending();
}

bool TDM::SavePending() {
    for (auto it = FUnsaved.begin(); it != FUnsaved.end();) {
        try {
            Write(**it);
            it = FUnsaved.erase(it);
        } catch (const std::exception& e) {
            // Logged once while the same fault lasts; the table waits for the next save.
            if (!FSaveFailing || FLastSaveError != e.what()) {
                if (FLog)
                    FLog(std::string("ERROR ") + e.what() + "; the readings wait in memory for the next save");
                if (!FSaveFailing && OnSaveFailed)
                    OnSaveFailed(FileOf(**it), e.what());
            }
            FSaveFailing = true;
            FLastSaveError = e.what();
            return false;
        }
    }
    if (FSaveFailing && FLog)
        FLog("The store's files are written again");
    FSaveFailing = false;
    FLastSaveError.clear();
    return true;
}

void TDM::ADODSMessagesBeforeScroll() {
    if (OnMessagesBeforeScroll)
        OnMessagesBeforeScroll();
}

} // namespace zentik
