// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/store/UnitDM.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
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

namespace {

std::string WithoutTrailingSlashes(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

std::string NameOf(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

// Loads `table` from `fileName` and applies what the journal kept for that very file; the columns of `wanted` that
// an older file lacks are added first. Throws EDataFileReadError for a file that cannot be read, EDataFileError for
// a damaged one (the table is then left as it was); a journal part that does not read is skipped and named in
// `journalProblem`. Returns the file's size and whether changes were applied.
struct TLoaded {
    std::size_t Size = 0;
    std::string Identity; // "" when the journal does not name the file
    bool Journaled = false;
};

TLoaded LoadTable(TDataTable& table, const std::string& fileName, const std::vector<TFieldDef>& wanted,
                  const TStoreJournal::TContents& journal, std::string& journalProblem) {
    std::string bytes;
    if (!ReadWholeFile(fileName, bytes))
        throw EDataFileReadError(std::strerror(errno));
    TLoaded loaded;
    loaded.Size = bytes.size();
    const std::string name = NameOf(fileName);
    if (journal.Mentions(name))
        loaded.Identity = TStoreJournal::Identity(bytes);
    table.FromXmlInPlace(bytes);
    std::string missing;
    if (!HasColumns(table, wanted, missing))
        throw EDataFileError("the column '" + missing + "' is missing or of another type");
    if (loaded.Identity.empty())
        return loaded;
    const std::vector<TRowChange> changes = journal.ChangesFor(name, loaded.Identity);
    try {
        table.ApplyRowChanges(changes);
        loaded.Journaled = !changes.empty();
    } catch (const EDataFileError& e) {
        // Taken one by one up to the one that does not read: each change stands on those before it.
        journalProblem = std::string("a row of it in the journal does not read (") + e.what() + ")";
        for (const TRowChange& change : changes) {
            try {
                table.ApplyRowChanges({change});
            } catch (const EDataFileError&) {
                break;
            }
            loaded.Journaled = true;
        }
    }
    return loaded;
}

} // namespace

TDM::TDM(std::string programFolder, TLog log)
    : ADODSMessages(MessagesFields()), ADODSPayments(PaymentsFields()), ADODSTraffic(TrafficFields()),
      ADODSTrafficHistory(TrafficHistoryFields()), ADODSBalanceHistory(BalanceHistoryFields()),
      FProgramFolder(WithoutTrailingSlashes(std::move(programFolder))), FLog(std::move(log)),
      FJournal(FProgramFolder + "/DB/journal") {}

std::array<TDataTable*, 5> TDM::Tables() {
    return {&ADODSMessages, &ADODSPayments, &ADODSTraffic, &ADODSTrafficHistory, &ADODSBalanceHistory};
}

void TDM::ReadStoredTable(const std::string& programFolder, const char* file, TDataTable& table) {
    const std::string folder = WithoutTrailingSlashes(programFolder) + "/DB/";
    TStoreJournal::TContents journal;
    try {
        // Read before the file: a table written whole since then no longer matches the lines it took in.
        journal = TStoreJournal::Read(folder + "journal");
    } catch (const EDataFileError&) {
        // The file alone, as it was last written whole.
    }
    std::string problem;
    TDataTable loaded(table.FieldDefs());
    (void)LoadTable(loaded, folder + file, table.FieldDefs(), journal, problem);
    table = std::move(loaded);
}

void TDM::Open(TDataTable& table, std::string& fileName, const char* file, const char* order,
               const TStoreJournal::TContents& journal) {
    FWritten.erase(&table);
    FIdentity.erase(&table);
    FFileSize.erase(&table);
    fileName = FProgramFolder + "/DB/" + file;
    const std::vector<TFieldDef> wanted = table.FieldDefs();
    table.LogRowChanges(false); // until its file is known
    std::error_code lookup;
    if (!std::filesystem::exists(fileName, lookup) && !lookup) {
        table.CreateDataSet();
        if (journal.Mentions(file))
            FJournalKeepAside = true; // its rows have no file to go with
        return;
    }
    TLoaded loaded;
    std::string journalProblem;
    try {
        loaded = LoadTable(table, fileName, wanted, journal, journalProblem);
    } catch (const EDataFileReadError& e) {
        // Nothing is known of what it holds: it stays where it is, and no save of this run replaces it.
        if (FLog)
            FLog("ERROR " + fileName + " cannot be read (" + e.what() +
                 "); the table starts empty and the file is kept as it is, unsaved in this run");
        table = TDataTable(wanted);
        table.CreateDataSet();
        FUnreadable.push_back(&table);
        table.NeverOverwrite(fileName, [log = FLog](const std::string& name) {
            if (log)
                log("WARNING " + name + " not saved: it could not be read, and what it holds is kept");
        });
        FJournalKeepAside = FJournalKeepAside || journal.Mentions(file);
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
        FJournalKeepAside = FJournalKeepAside || journal.Mentions(file);
        return;
    }
    if (!journalProblem.empty()) {
        FJournalKeepAside = true;
        if (FLog)
            FLog("ERROR " + fileName + ": " + journalProblem + "; the journal is kept aside");
    }
    if (order)
        table.SetSort(order);
    table.First();
    FFileSize[&table] = loaded.Size;
    FIdentity[&table] = loaded.Identity;
    LogWhatTheJournalTakes(table);
    if (loaded.Journaled) {
        // The rows a killed run left in the journal: the file takes them before the journal takes new ones.
        FUnsaved.push_back(&table);
        if (FLog)
            FLog("Rows of " + fileName + " kept in the journal by a run that did not end are read back");
        return;
    }
    FWritten[&table] = table.Changes(); // what the file holds: nothing to write until a row changes
}

void TDM::DataModuleCreate() {
    std::error_code ec;
    std::filesystem::create_directories(FProgramFolder + "/DB", ec); // a failure shows later, at the saves
    FUnsaved.clear();
    FUnreadable.clear();
    FJournaled.clear();
    FJournalLeftOver = FJournalBroken = FJournalKeepAside = false;
    TStoreJournal::TContents journal;
    try {
        journal = TStoreJournal::Read(FJournal.Path());
    } catch (const EDataFileError& e) {
        // What it holds is unknown: it stays, untouched, and rows go to the files whole in this run.
        FJournalBroken = true;
        if (FLog)
            FLog("ERROR " + FJournal.Path() + " cannot be read (" + e.what() +
                 "); it is kept as it is and the tables are written whole in this run");
    }
    if (journal.Exists) {
        FJournalLeftOver = true;
        if (!journal.Damage.empty()) {
            FJournalKeepAside = true;
            if (FLog)
                FLog("ERROR " + FJournal.Path() + " does not read whole (" + journal.Damage +
                     "); what read of it is taken and it is kept aside");
        }
    }
    ADODSMessages.BeforeScroll = nullptr;
    Open(ADODSMessages, FMessagesFileName, "message.xml", "SendDate DESC", journal);
    Open(ADODSPayments, FPaymentsFileName, "payments.xml", "PaymentDate DESC", journal);
    Open(ADODSTraffic, FTrafficFileName, "traffic.xml", nullptr, journal);
    Open(ADODSTrafficHistory, FTrafficHistoryFileName, "traffichistory.xml", nullptr, journal);
    Open(ADODSBalanceHistory, FBalanceHistoryFileName, "balance.xml", nullptr, journal);
    ADODSMessages.BeforeScroll = [this] { ADODSMessagesBeforeScroll(); };
    if (FJournalLeftOver)
        (void)SavePending(); // the tables take what the journal kept, and it ends
}

void TDM::DataModuleDestroy() {
    ADODSMessages.BeforeScroll = nullptr; // the window is going away
    Fold();
}

bool TDM::Compact() {
    FFailed = &ADODSMessages;
    try {
        Fold();
    } catch (const std::exception& e) {
        // What failed waits with the rest for the next save; the journal keeps what it holds.
        for (TDataTable* table : Tables())
            if (!Unchanged(*table) && std::find(FUnsaved.begin(), FUnsaved.end(), table) == FUnsaved.end())
                FUnsaved.push_back(table);
        ReportSaveFailure(*FFailed, e);
        return false;
    }
    return SavePending();
}

const std::string& TDM::FileOf(const TDataTable& table) const {
    return &table == &ADODSMessages         ? FMessagesFileName
           : &table == &ADODSPayments       ? FPaymentsFileName
           : &table == &ADODSTraffic        ? FTrafficFileName
           : &table == &ADODSTrafficHistory ? FTrafficHistoryFileName
                                            : FBalanceHistoryFileName;
}

void TDM::Write(TDataTable& table, bool rewriteJournal) {
    const std::string& file = FileOf(table);
    if (file.empty())
        return; // not opened: there is no file of its own yet
    table.SaveToFile(file);
    FWritten[&table] = table.Changes();
    table.ClearRowChanges();
    FIdentity.erase(&table);
    FFileSize.erase(&table);
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (!ec && std::find(FUnreadable.begin(), FUnreadable.end(), &table) == FUnreadable.end())
        FFileSize[&table] = static_cast<std::size_t>(size);
    LogWhatTheJournalTakes(table);
    if (FJournaled.erase(&table) && rewriteJournal)
        RewriteJournal();
}

void TDM::LogWhatTheJournalTakes(TDataTable& table) {
    // A table without a file of its own goes whole; one with a file keeps its rows' changes only up to what the journal
    // would take of them, so that a load of rows costs no copy of each for nothing.
    const auto size = FFileSize.find(&table);
    if (size == FFileSize.end())
        table.LogRowChanges(false);
    else
        table.LogRowChanges(true, std::min(kJournaledPerSave, size->second / 2));
}

bool TDM::Journal(TDataTable& table) {
    const auto size = FFileSize.find(&table);
    if (FJournalLeftOver || FJournalBroken || !table.RowChangesComplete() || size == FFileSize.end())
        return false;
    const std::size_t bytes = table.RowChangesBytes();
    if (table.RowChanges().empty()) {
        FWritten[&table] = table.Changes(); // changed and changed back: the file holds it as it is
        return true;
    }
    // Rows as many as the file holds, or a load of them, cost less written whole.
    if (bytes > kJournaledPerSave || bytes > size->second / 2 || FJournal.Size() + bytes > kJournalLimit)
        return false;
    std::string& identity = FIdentity[&table];
    const std::string& file = FileOf(table);
    if (identity.empty()) {
        std::string held;
        if (!ReadWholeFile(file, held) || held.size() != size->second)
            return false;
        identity = TStoreJournal::Identity(held);
    }
    const bool first = FJournaled.find(&table) == FJournaled.end();
    const std::string lines = TStoreJournal::Lines(NameOf(file), identity, table.RowChanges(), first);
    FJournal.Append(lines);
    FJournaled[&table] += lines;
    FWritten[&table] = table.Changes();
    table.ClearRowChanges();
    return true;
}

void TDM::Store(TDataTable& table) {
    if (Journal(table))
        return;
    if (!FJournaled.empty() && FJournal.Size() + table.RowChangesBytes() > kJournalLimit)
        Fold(); // the journal has grown long: every table takes its rows, this one too
    else
        Write(table);
}

void TDM::Fold() {
    const bool journal = !FJournaled.empty() || FJournalLeftOver;
    for (TDataTable* table : Tables()) {
        if (Unchanged(*table) && FJournaled.find(table) == FJournaled.end())
            continue;
        FFailed = table;
        Write(*table, false);
        FUnsaved.erase(std::remove(FUnsaved.begin(), FUnsaved.end(), table), FUnsaved.end());
    }
    if (journal && !FJournalBroken)
        EndJournal();
}

void TDM::EndJournal() {
    if (FJournalKeepAside) {
        const std::string aside =
            FJournal.Path() + ".damaged-" + FormatDateTime("yyyymmdd-hhnnss", Now(), TFormatSettings::English());
        std::error_code ec;
        std::filesystem::rename(FJournal.Path(), aside, ec);
        if (ec)
            throw std::runtime_error("Cannot move " + FJournal.Path() + " aside: " + ec.message());
        if (FLog)
            FLog("The journal is kept aside as " + aside);
        FJournalKeepAside = false;
    }
    FJournal.Replace({});
    FJournaled.clear();
    FJournalLeftOver = false;
}

void TDM::RewriteJournal() {
    std::string lines;
    for (const auto& [table, part] : FJournaled)
        lines += part;
    try {
        FJournal.Replace(lines);
    } catch (const std::exception& e) {
        // Its lines of the table written are older than the file now: a start leaves them out. New rows go whole.
        FJournalBroken = true;
        if (FLog)
            FLog(std::string("ERROR ") + e.what() + "; the tables are written whole for the rest of the run");
    }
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

void TDM::ReportSaveFailure(const TDataTable& table, const std::exception& e) {
    // Logged once while the same fault lasts; the table waits for the next save.
    if (!FSaveFailing || FLastSaveError != e.what()) {
        if (FLog)
            FLog(std::string("ERROR ") + e.what() + "; the readings wait in memory for the next save");
        if (!FSaveFailing && OnSaveFailed)
            OnSaveFailed(FileOf(table), e.what());
    }
    FSaveFailing = true;
    FLastSaveError = e.what();
}

bool TDM::SavePending() {
    while (!FUnsaved.empty()) {
        TDataTable* const table = FUnsaved.front();
        FFailed = table;
        try {
            Store(*table); // a fold writes others of the list too, and takes them out
        } catch (const std::exception& e) {
            ReportSaveFailure(*FFailed, e);
            return false;
        }
        FUnsaved.erase(std::remove(FUnsaved.begin(), FUnsaved.end(), table), FUnsaved.end());
    }
    if (FJournalLeftOver && !FJournalBroken) {
        try {
            EndJournal(); // every table it held rows of has taken them
        } catch (const std::exception& e) {
            FJournalBroken = true;
            if (FLog)
                FLog(std::string("ERROR ") + e.what() + "; the tables are written whole for the rest of the run");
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
