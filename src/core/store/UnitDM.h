// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/store/TDataTable.h"

namespace zentik {

// The local report store: the provider's and the subscriber's messages, the payments, the last traffic report, the
// traffic history and the balance history, each a table kept in one file of the DB folder under the program folder.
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

    // Creates the DB folder and loads the five tables. A damaged file is moved aside (".damaged-<time>"), logged,
    // and its table starts empty; a file that exists but cannot be read is logged and left where it is, its table
    // starts empty and is never saved over it in this run. The other tables load as usual.
    void DataModuleCreate();
    // Saves the five tables in order: messages, payments, traffic, traffic history, balance history; a table whose file
    // holds it already (nothing changed since it was loaded or saved) is not written again, and one whose file could
    // not be read is skipped, with a log line. A failure throws and leaves the later tables unsaved.
    void DataModuleDestroy();
    // Saves one of the five tables to its file when it changed since its file was read or written, and with it every
    // table an earlier failed save left waiting. A
    // failure never escapes: it is logged with the file and the reason, told once through OnSaveFailed until a save
    // works again, and the table waits for the next save (what its file held stays whole: a file is replaced at once
    // or not at all). True when nothing waits any more.
    bool Save(TDataTable& table);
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

private:
    void Open(TDataTable& table, std::string& fileName, const char* file, const char* order);

    bool Unchanged(const TDataTable& table) const; // its file holds it as it is
    const std::string& FileOf(const TDataTable& table) const;
    void Write(TDataTable& table); // to its file, which then holds it as it is

    std::string FProgramFolder;
    TLog FLog;
    std::map<const TDataTable*, std::uint64_t> FWritten; // each table's change count when its file last matched it
    std::vector<TDataTable*> FUnsaved;                   // tables whose last save failed, in the order they came
    bool FSaveFailing = false;                           // the last save failed: the next failure is not told again
    std::string FLastSaveError;
};

} // namespace zentik
