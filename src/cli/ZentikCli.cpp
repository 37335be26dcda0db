#include "cli/ZentikCli.h"

#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/Conversions.h"
#include "base/Currency.h"
#include "base/EConvertError.h"
#include "base/StringUtils.h"
#include "base/Win1251.h"
#include "cabinet/UnitZentik.h"

namespace zentik {
namespace {

constexpr const char* kUsage =
    "Usage: zentik-cli [options] summary\n"
    "       zentik-cli [options] internet on|off\n"
    "\n"
    "  summary          print the subscriber, the basic account, balance, credit, blocking,\n"
    "                   Internet status and the account list\n"
    "  internet on|off  switch Internet access on or off\n"
    "\n"
    "Options:\n"
    "  --url URL              the cabinet's address (the folder that holds aaa5 and user5)\n"
    "  --login LOGIN          the cabinet login\n"
    "  --password PASSWORD    the cabinet password; better: the environment variable ZENTIK_PASSWORD,\n"
    "                         which other users of the machine cannot see\n"
    "  --log FILE             append the event log to FILE\n"
    "  --debug-level N        event log level with --log: 1 steps and errors (default), 2 also whole pages\n"
    "  --locale ru_RU|en_US|system   how money is written (default: system)\n"
    "  --json                 machine-readable output\n"
    "  --help                 this text\n"
    "\n"
    "Exit status: 0 success, 2 access denied, 3 no connection or another cabinet failure, 64 bad usage.\n";

struct TUsageError {
    std::string Message;
};

struct TCliOptions {
    std::string Url;
    std::string Login;
    std::optional<std::string> Password;
    std::string LogFile;
    std::optional<int> DebugLevel;
    std::string Locale = "system";
    bool Json = false;
    bool Help = false;
    std::vector<std::string> Command;
};

// Arguments arrive as UTF-8; text that is not UTF-8 is taken as Windows-1251 already.
std::string FromTerminal(const std::string& text) {
    bool ok = true;
    std::string converted = Utf8ToWin1251(text, &ok);
    return ok ? converted : text;
}

TCliOptions ParseArguments(int argc, const char* const* argv) {
    TCliOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool hasInlineValue = false;
        if (arg.rfind("--", 0) == 0) {
            if (std::size_t eq = arg.find('='); eq != std::string::npos) {
                value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                hasInlineValue = true;
            }
        }
        auto takeValue = [&]() -> std::string {
            if (hasInlineValue)
                return value;
            if (i + 1 >= argc)
                throw TUsageError{arg + " needs a value"};
            return argv[++i];
        };
        if (arg == "--url") {
            options.Url = takeValue();
        } else if (arg == "--login") {
            options.Login = takeValue();
        } else if (arg == "--password") {
            options.Password = takeValue();
        } else if (arg == "--log") {
            options.LogFile = takeValue();
        } else if (arg == "--debug-level") {
            std::string level = takeValue();
            std::int32_t n = 0;
            if (!TryStrToInt(level, n) || n < 0)
                throw TUsageError{"--debug-level takes a number 0 or above, not '" + level + "'"};
            options.DebugLevel = n;
        } else if (arg == "--locale") {
            options.Locale = takeValue();
            if (options.Locale != "ru_RU" && options.Locale != "en_US" && options.Locale != "system")
                throw TUsageError{"--locale takes ru_RU, en_US or system, not '" + options.Locale + "'"};
        } else if (arg == "--json") {
            options.Json = true;
        } else if (arg == "--help" || arg == "-h") {
            options.Help = true;
        } else if (arg.rfind("-", 0) == 0 && arg.size() > 1) {
            throw TUsageError{"unknown option " + arg};
        } else {
            options.Command.push_back(arg);
        }
    }
    if (options.Help)
        return options;
    if (options.Command.empty())
        throw TUsageError{"no command given"};
    const std::string& verb = options.Command[0];
    if (verb == "summary") {
        if (options.Command.size() != 1)
            throw TUsageError{"summary takes no arguments"};
    } else if (verb == "internet") {
        if (options.Command.size() != 2 || (options.Command[1] != "on" && options.Command[1] != "off"))
            throw TUsageError{"internet takes on or off"};
    } else {
        throw TUsageError{"unknown command " + verb};
    }
    if (IsBlank(options.Url))
        throw TUsageError{"--url is required"};
    if (IsBlank(options.Login))
        throw TUsageError{"--login is required"};
    if (!options.Password) {
        if (const char* env = std::getenv("ZENTIK_PASSWORD"))
            options.Password = env;
    }
    if (!options.Password || options.Password->empty())
        throw TUsageError{"a password is required: --password or ZENTIK_PASSWORD"};
    if (options.DebugLevel && options.LogFile.empty())
        throw TUsageError{"--debug-level needs --log FILE"};
    return options;
}

TFormatSettings LocaleSettings(const std::string& name) {
    if (name == "ru_RU")
        return TFormatSettings::Russian();
    if (name == "en_US")
        return TFormatSettings::English();
    return TFormatSettings::FromPosixLocale("");
}

std::string JsonString(std::string_view win1251) {
    std::string out = "\"";
    for (char c : Win1251ToUtf8(win1251)) {
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\u00";
            out += kHex[u >> 4];
            out += kHex[u & 15];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

const char* JsonBool(bool value) {
    return value ? "true" : "false";
}

// A failed login or request, as the subscriber should read it.
int ReportCabinetFailure(const TZentik& zentik, std::ostream& err) {
    if (zentik.LastError == "ACCESS_DENIED") {
        err << "zentik-cli: Неверный логин или пароль\n";
        return kExitAccessDenied;
    }
    err << "zentik-cli: Нет связи с кабинетом: " << Win1251ToUtf8(zentik.LastError) << "\n";
    return kExitCabinetFailure;
}

// The summary reader stops quietly at a number it cannot read; a command must not show what it left unread.
bool SummaryIsWhole(const TZentik& zentik) {
    std::int32_t n = 0;
    return TryStrToInt(TZentik::GetMarkerValue("M_ID", zentik.SummaryPart()), n) &&
           TryStrToInt(TZentik::GetMarkerValue("M_BASIC_ACCOUNT", zentik.SummaryPart()), n);
}

int ReportUnreadableSummary(const TZentik& zentik, std::ostream& err) {
    if (!zentik.LastError.empty())
        return ReportCabinetFailure(zentik, err);
    err << "zentik-cli: Кабинет не прислал сводку по счёту\n";
    return kExitCabinetFailure;
}

int RunSummary(TZentik& zentik, const TCliOptions& options, std::ostream& out, std::ostream& err) {
    TUserReport report;
    zentik.GetUser_Reports(report);
    if (!SummaryIsWhole(zentik))
        return ReportUnreadableSummary(zentik, err);
    std::vector<TUserAccount> accounts;
    const int count = zentik.GetAccountCount();
    for (int i = 1; i <= count; ++i) {
        std::int32_t number = 0;
        if (!TryStrToInt(TZentik::GetCell(1, i, zentik.AccountsPart()), number)) {
            err << "zentik-cli: Кабинет прислал список счетов, который не удалось прочитать\n";
            return kExitCabinetFailure;
        }
        TUserAccount account;
        zentik.GetAccountRow(i, account);
        accounts.push_back(account);
    }

    const TFormatSettings& fs = zentik.FormatSettings;
    if (options.Json) {
        out << "{\"userId\":" << report.UserId << ",\"login\":" << JsonString(report.Login)
            << ",\"fullName\":" << JsonString(report.FullName) << ",\"basicAccount\":" << report.BasicAccount
            << ",\"balance\":" << CurrToInvariantStr(report.Balance)
            << ",\"credit\":" << CurrToInvariantStr(report.Credit) << ",\"blocked\":" << JsonBool(report.Blocked)
            << ",\"internetOn\":" << JsonBool(report.InternetOn) << ",\"accounts\":[";
        for (std::size_t i = 0; i < accounts.size(); ++i) {
            out << (i ? "," : "") << "{\"account\":" << accounts[i].Account
                << ",\"balance\":" << CurrToInvariantStr(accounts[i].Balance)
                << ",\"credit\":" << CurrToInvariantStr(accounts[i].Credit) << "}";
        }
        out << "]}\n";
        return kExitOk;
    }
    auto money = [&](Currency c) { return Win1251ToUtf8(FormatCurrency(c, fs)); };
    out << "Абонент:        " << Win1251ToUtf8(report.FullName) << "\n"
        << "Логин:          " << Win1251ToUtf8(report.Login) << "\n"
        << "Код абонента:   " << report.UserId << "\n"
        << "Основной счёт:  " << report.BasicAccount << "\n"
        << "Баланс:         " << money(report.Balance) << "\n"
        << "Кредит:         " << money(report.Credit) << "\n"
        << "Блокировка:     " << (report.Blocked ? "есть" : "нет") << "\n"
        << "Интернет:       " << (report.InternetOn ? "включен" : "выключен") << "\n"
        << "Счета:";
    if (accounts.empty())
        out << "          нет";
    out << "\n";
    for (const TUserAccount& a : accounts)
        out << "  " << a.Account << "  баланс " << money(a.Balance) << "  кредит " << money(a.Credit) << "\n";
    return kExitOk;
}

int RunInternet(TZentik& zentik, bool wantOn, const TCliOptions& options, std::ostream& out, std::ostream& err) {
    bool on = zentik.IsInternetOn();
    if (!SummaryIsWhole(zentik))
        return ReportUnreadableSummary(zentik, err);
    bool changed = false;
    if (on != wantOn) {
        if (!zentik.InvertInternetStatus() || !zentik.LastError.empty())
            return ReportCabinetFailure(zentik, err);
        on = zentik.IsInternetOn();
        if (!SummaryIsWhole(zentik))
            return ReportUnreadableSummary(zentik, err);
        changed = true;
    }
    if (on != wantOn) {
        err << "zentik-cli: Кабинет не переключил доступ в Интернет\n";
        return kExitCabinetFailure;
    }
    if (options.Json)
        out << "{\"internetOn\":" << JsonBool(on) << ",\"changed\":" << JsonBool(changed) << "}\n";
    else
        out << (on ? "Интернет включен" : "Интернет выключен") << "\n";
    return kExitOk;
}

} // namespace

int RunCli(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    TCliOptions options;
    try {
        options = ParseArguments(argc, argv);
    } catch (const TUsageError& e) {
        err << "zentik-cli: " << e.Message << " (see zentik-cli --help)\n";
        return kExitUsage;
    }
    if (options.Help) {
        out << kUsage;
        return kExitOk;
    }

    TZentik zentik(LocaleSettings(options.Locale));
    zentik.HTTPNativeURL = options.Url;
    zentik.Login = FromTerminal(options.Login);
    zentik.Password = FromTerminal(*options.Password);
    zentik.LogFileName = options.LogFile;
    zentik.DebugLevel = options.LogFile.empty() ? 0 : options.DebugLevel.value_or(1);

    try {
        if (!zentik.Connect())
            return ReportCabinetFailure(zentik, err);
        if (options.Command[0] == "summary")
            return RunSummary(zentik, options, out, err);
        return RunInternet(zentik, options.Command[1] == "on", options, out, err);
    } catch (const EConvertError& e) {
        err << "zentik-cli: Кабинет прислал страницу, которую не удалось прочитать: " << Win1251ToUtf8(e.what())
            << "\n";
        return kExitCabinetFailure;
    }
}

} // namespace zentik
