// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/store/StoreJournal.h"
#include "core/store/TDataTable.h"

namespace zentik {

// The local report store: the provider's and the subscriber's messages, the payments, the last traffic report, the
// traffic history and the balance history, each a table kept in one file of the DB folder under the program folder.
// What a table gains between the writes of its whole file goes to the store's journal (TStoreJournal) row by row:
// a reading costs its row, not the years of rows before it.
class TDM {
public:
    using TLog = std::function<void(const std::string&)>;

    // `programFolder` is where the DB folder lives (the program folder, or the user's data folder for a system
    // install); `log` receives the store's own failure lines.
    explicit TDM(std::string programFolder, TLog log = {});
    TDM(const TDM&) = delete;
    TDM& operator=(const TDM&) = delete;

    TDataTable ADODSMessages;
    TDataTable ADODSPayments;
    TDataTable ADODSTraffic;
    TDataTable ADODSTrafficHistory;
    TDataTable ADODSBalanceHistory; // the basic account's balance and credit whenever they change

    std::string FMessagesFileName;
    std::string FPaymentsFileName;
    std::string FTrafficFileName;
    std::string FTrafficHistoryFileName;
    std::string FBalanceHistoryFileName;

    // Called before the current message changes (the window clears its message viewer).
    std::function<void()> OnMessagesBeforeScroll;

    // Creates the DB folder and loads the five tables, each with what the journal kept for it since its file was
    // last written (a run that was killed); tables that gained rows so are then written whole and the journal ends.
    // A damaged file is moved aside (".damaged-<time>"), logged, and its table starts empty; a file that exists but
    // cannot be read is logged and left where it is, its table starts empty and is never saved over it in this run.
    // The other tables load as usual. A journal that does not read whole is moved aside too, once what read of it is
    // written.
    void DataModuleCreate();
    // Writes whole, in order (messages, payments, traffic, traffic history, balance history), each table that changed
    // since its file was written or has rows in the journal, then ends the journal; a table whose file could not be
    // read is skipped, with a log line. A failure throws and leaves the later tables unwritten, and the journal keeps
    // their rows for the next start.
    void DataModuleDestroy();
    // Stores what one of the five tables gained since its file was read or written, and with it every table an
    // earlier failed save left waiting: a few rows go to the journal, more (or a change rows cannot tell) write the
    // table whole. The journal, once it grows past a limit, is folded into the tables' files. A failure never
    // escapes: it is logged with the file and the reason, told once through OnSaveFailed until a save works again,
    // and the table waits for the next save (what its file and the journal held stays whole). True when nothing
    // waits any more.
    bool Save(TDataTable& table);
    // Writes whole every table with rows in the journal and ends it, as at the end of the run (the session ends, a
    // terminating signal): a failure is logged and told as for Save. True when nothing waits any more.
    bool Compact();
    // Loads a table of a store folder as the window would see it, with what the journal kept for it, without writing
    // anything (another program's look at the store). A later column an older file lacks is added empty. Throws
    // EDataFileError (EDataFileReadError) when the file does not read, or lacks a column of `fields`; a journal that
    // does not read is left out.
    static void ReadStoredTable(const std::string& programFolder, const char* file, TDataTable& table);
    // Writes what failed saves left waiting (a later tick, the end of the run).
    bool SavePending();
    bool HasUnsaved() const { return !FUnsaved.empty(); }
    // The first failure of a run of them, for the subscriber: the file and the reason.
    std::function<void(const std::string& file, const std::string& reason)> OnSaveFailed;
    void ADODSMessagesBeforeScroll();

    // Column sets of the five tables.
    static std::vector<TFieldDef> MessagesFields();
    static std::vector<TFieldDef> PaymentsFields();
    static std::vector<TFieldDef> TrafficFields();
    static std::vector<TFieldDef> TrafficHistoryFields();
    static std::vector<TFieldDef> BalanceHistoryFields();

    // Past these the journal is folded into the files: bytes in it, and bytes of rows one save would add to it.
    static constexpr std::size_t kJournalLimit = 1024 * 1024;
    static constexpr std::size_t kJournaledPerSave = 256 * 1024;

private:
    void Open(TDataTable& table, std::string& fileName, const char* file, const char* order,
              const TStoreJournal::TContents& journal);

    bool Unchanged(const TDataTable& table) const; // its file, with its rows in the journal, holds it as it is
    const std::string& FileOf(const TDataTable& table) const;
    std::array<TDataTable*, 5> Tables();
    void Store(TDataTable& table);     // to the journal, or whole
    bool Journal(TDataTable& table);   // false: to be written whole
    void LogWhatTheJournalTakes(TDataTable& table);
    void Write(TDataTable& table, bool rewriteJournal = true); // whole to its file, which then holds it as it is
    void Fold();       // writes whole the tables that changed or have rows in the journal, and ends the journal
    void EndJournal(); // every line of it is in the files
    void RewriteJournal();
    void ReportSaveFailure(const TDataTable& table, const std::exception& e);

    std::string FProgramFolder;
    TLog FLog;
    std::map<const TDataTable*, std::uint64_t> FWritten; // each table's change count when its file (and journal) last
                                                         // matched it
    TStoreJournal FJournal;
    std::map<const TDataTable*, std::string> FJournaled; // this run's journal lines of each table, the file's first
    std::map<const TDataTable*, std::string> FIdentity;  // what each file holds, as the journal names it; "" unknown
    std::map<const TDataTable*, std::size_t> FFileSize;  // each file's size when last read or written
    // The journal holds lines of an earlier run: no rows go to it until the tables they went to are written whole.
    bool FJournalLeftOver = false;
    bool FJournalBroken = false;    // it could not be read or rewritten: no rows go to it in this run
    bool FJournalKeepAside = false; // what is left of it may hold rows no file took: kept aside, not removed
    const TDataTable* FFailed = nullptr; // the table a failed save was writing
    std::vector<const TDataTable*> FUnreadable; // tables whose file could not be read: never written in this run
    std::vector<TDataTable*> FUnsaved;                   // tables whose last save failed, in the order they came
    bool FSaveFailing = false;                           // the last save failed: the next failure is not told again
    std::string FLastSaveError;
};

} // namespace zentik
