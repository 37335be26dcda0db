// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/CliForecast.h"

#include <filesystem>
#include <ostream>

#include "cli/ZentikCli.h"
#include "core/base/Conversions.h"
#include "core/platform/ProgramFolder.h"
#include "core/store/UnitDM.h"

namespace zentik::cli {

namespace {

// The words of the JSON "kind" key. Any kind not listed falls to the default and reads as too
// little history.
const char* KindName(TForecast::TKind kind) {
    switch (kind) {
    case TForecast::TKind::Daily:
        return "daily";
    case TForecast::TKind::Monthly:
        return "monthly";
    case TForecast::TKind::NoSpend:
        return "noSpend";
    default:
        return "tooLittleHistory";
    }
}

} // namespace

// Two outcomes share nullopt: no file leaves error untouched, while an unreadable file fills it,
// if the caller passed one. A readable history gives a list even when that list is empty.
std::optional<std::vector<TBalancePoint>> StoredBalancePoints(std::int32_t account, std::string* error) {
    const std::string file = ProgramDataFolder() + "/DB/balance.xml";
    std::error_code lookup;
    if (!std::filesystem::exists(file, lookup))
        return std::nullopt;
    TDataTable history(TDM::BalanceHistoryFields());
    try {
        // With the readings the running window keeps in the store's journal until it writes the file whole.
        TDM::ReadStoredTable(ProgramDataFolder(), "balance.xml", history);
    } catch (const EDataFileError& e) {
        if (error)
            *error = "the balance history " + file + " cannot be read: " + e.what();
        return std::nullopt;
    }
    // With an empty history there is no row to take an account from, so 0 is passed on as it is.
    if (account == 0 && !history.IsEmpty()) { // the subscriber of the latest reading: the last one taken
        history.Last();
        account = history.FieldByName("Account").AsInteger();
    }
    return BalancePoints(history, account);
}

int RunForecast(const TCliIo& io, const TFormatSettings& fs) {
    std::string error;
    const std::optional<std::vector<TBalancePoint>> stored = StoredBalancePoints(0, &error);
    // The error text, not the missing result, tells an unreadable history from an absent one; only
    // the unreadable one ends the command with a failure.
    if (!error.empty())
        return io.Fail(kExitCabinetFailure, error);
    // An absent history is forecast as an empty list, so the command still prints its text and
    // exits with kExitOk.
    const TForecast f = MakeForecast(stored.value_or(std::vector<TBalancePoint>{}), Now());
    // Only zentik adds readings: the forecast is as of the last one, which the subscriber should see.
    const std::optional<TDateTime> lastReading =
        stored && !stored->empty() ? std::optional(stored->back().Time) : std::nullopt;
    const std::string text = Out(ForecastText(f, fs));
    const std::string charge = Out(NextChargeText(f, fs));
    // The other kinds print no balance or spend figures, in either output form, so that unfilled
    // numbers are not taken for real ones.
    const bool figures = f.Kind == TForecast::TKind::Daily || f.Kind == TForecast::TKind::Monthly;
    std::ostream& out = io.Out;
    if (io.Json) {
        out << "{\"kind\":\"" << KindName(f.Kind) << "\",\"text\":" << JsonUtf8(text)
            << ",\"lastReading\":" << (lastReading ? JsonMoment(*lastReading) : std::string("null"));
        if (figures) {
            out << ",\"balance\":" << CurrToInvariantStr(f.Balance) << ",\"floor\":" << CurrToInvariantStr(f.Floor)
                << ",\"spendPerDay\":" << CurrToInvariantStr(f.SpendPerDay) << ",\"runsOut\":" << JsonBool(f.RunsOut);
            // A reader of the JSON must test runsOut first: daysLeft and lastsUntil are present
            // only when it is true. In the same way the three charge keys come only with the kind
            // "monthly".
            if (f.RunsOut)
                out << ",\"daysLeft\":" << f.DaysLeft << ",\"lastsUntil\":" << JsonDay(f.LastsUntil);
        }
        if (f.Kind == TForecast::TKind::Monthly)
            out << ",\"charge\":" << CurrToInvariantStr(f.Charge) << ",\"nextCharge\":" << JsonDay(f.NextCharge)
                << ",\"chargeCovered\":" << JsonBool(f.ChargeCovered);
        out << "}\n";
        return kExitOk;
    }
    // Reached with nothing stored only when the file does not exist, since a read error has
    // already returned. A history that exists but holds no readings does not print this line.
    if (!stored)
        out << "Истории баланса нет: её ведёт zentik, пока он запущен\n";
    out << text << "\n";
    if (lastReading)
        out << "По данным на " << Out(FormatDateTime("c", *lastReading, fs)) << "\n";
    if (figures)
        out << "Расход в среднем: " << Out(FormatCurrency(f.SpendPerDay, fs)) << " в день\n";
    if (!charge.empty())
        out << charge << "\n";
    return kExitOk;
}

} // namespace zentik::cli
