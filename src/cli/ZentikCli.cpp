// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/ZentikCli.h"
#include "cli/CliForecast.h"
#include "cli/CliSettings.h"
#include "cli/CliStatus.h"
#include "cli/CliSupport.h"
#include "cli/ConfigCheck.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/base/Conversions.h"
#include "core/base/Currency.h"
#include "core/base/EConvertError.h"
#include "core/base/StringUtils.h"
#include "core/base/TDateTime.h"
#include "core/base/Win1251.h"
#include "core/cabinet/LinkState.h"
#include "core/cabinet/ServiceTreeTexts.h"
#include "core/cabinet/UnitZentik.h"
#include "core/cabinet/UnitZentikMoney.h"
#include "core/config/TRemoteConfig.h"
#include "core/news/RSSToHTML.h"
#include "core/platform/TRegistry.h"

namespace zentik {
namespace {

using namespace zentik::cli;

constexpr const char* kUsage =
    "Usage: zentik-cli [options] COMMAND\n"
    "\n"
    "Commands:\n"
    "  summary                    the subscriber, the basic account, balance, credit, blocking,\n"
    "                             Internet status and the account list\n"
    "  internet on|off            switch Internet access on or off\n"
    "  services                   the services with their traffic, prepaid volumes, borders and IP groups\n"
    "  payments FROM TO           payments of the days FROM to TO (YYYY-MM-DD, TO included)\n"
    "  messages FROM TO           the provider's messages of those days\n"
    "  traffic FROM TO            traffic and its cost over at most 31 days\n"
    "  send-message SUBJECT BODY  a message to the provider\n"
    "  replenish ACCOUNT CARD     top up ACCOUNT with a prepaid card; the card's secret code comes from\n"
    "                             ZENTIK_CARD_SECRET or is asked for without echo\n"
    "  change-password            old and new password from ZENTIK_OLD_PASSWORD and ZENTIK_NEW_PASSWORD,\n"
    "                             --password-stdin (one line each) or asked for without echo; a stored\n"
    "                             password of the login is replaced by the new one\n"
    "  credit max ACCOUNT         the largest credit the credit service allows on ACCOUNT\n"
    "  credit set ACCOUNT SUM     take a credit of SUM whole units on ACCOUNT\n"
    "  config                     download the provider's configuration as zentik does and show it\n"
    "  config --check [FILE|URL]  what zentik will not read as the author of a configuration file meant, with\n"
    "                             line numbers; without FILE or URL the one the web root serves. Exit 0 clean,\n"
    "                             1 warnings only, 2 errors, 3 when it cannot be downloaded\n"
    "  status [--format text|json|waybar|i3blocks] [--max-age SECONDS]\n"
    "                             balance and Internet state in one line for a status bar, from a summary\n"
    "                             at most SECONDS old (default 60)\n"
    "  forecast                   how long the money lasts, from the balance history zentik keeps\n"
    "  news URL                   the RSS feed at URL rendered as zentik's news page (HTML in Windows-1251)\n"
    "  settings                   the settings zentik keeps for this user (the password only as set or not)\n"
    "  settings set KEY VALUE     store one (WEBRoot, Login, SavePassword, AutoRun, ...); the password with\n"
    "                             'settings set Password', from ZENTIK_PASSWORD, --password-stdin or asked\n"
    "                             for without echo\n"
    "\n"
    "Options:\n"
    "  --url URL              the cabinet's address (the folder that holds aaa5 and user5); without it the\n"
    "                         address comes from the provider's configuration under the stored WEBRoot\n"
    "  --credit-url URL       the credit service's address (for credit; else from the configuration)\n"
    "  --webroot URL          the configuration's web root instead of the stored one\n"
    "  --login LOGIN          the cabinet login (else the stored one)\n"
    "  --password PASSWORD    the cabinet password; better: the environment variable ZENTIK_PASSWORD,\n"
    "                         which other users of the machine cannot see (else the stored one)\n"
    "  --password-stdin       read the password from the first line of standard input\n"
    "  --log FILE             append the event log to FILE\n"
    "  --debug-level N        event log level with --log: 1 steps and errors (default), 2 also whole pages\n"
    "  --locale ru_RU|en_US|system   how money and dates are written (default: system)\n"
    "  --json                 machine-readable output; failures as {\"error\": ..., \"exit\": N} on stderr\n"
    "  --help                 this text\n"
    "\n"
    "Exit status: 0 success, 2 access denied, 3 no connection or another cabinet failure, 64 bad usage.\n";

struct TCliOptions {
    std::string Url;
    std::string CreditUrl;
    std::string WebRoot;
    std::string Login;
    std::optional<std::string> Password;
    bool PasswordStdin = false;
    std::string LogFile;
    std::optional<int> DebugLevel;
    std::string Locale = "system";
    bool Json = false;
    bool Help = false;
    std::vector<std::string> Command;
    // Read from the command's arguments by ParseArguments.
    TDateTime From, To;         // the range's first moment and the moment after its last day
    std::int32_t Account = 0;   // replenish, credit
    std::int32_t CreditSum = 0; // credit set
};

// A day written YYYY-MM-DD, at midnight.
TDateTime ParseDay(const std::string& text) {
    int y = 0, m = 0, d = 0;
    char tail = 0;
    TDateTime day;
    if (text.size() != 10 || std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3 ||
        !TryEncodeDateTime({y, m, d, 0, 0, 0, 0}, day))
        throw TUsageError{"'" + text + "' is not a date YYYY-MM-DD"};
    return day;
}

std::int32_t ParseNumber(const std::string& text, const char* what) {
    std::int32_t n = 0;
    if (!TryStrToInt(text, n) || n <= 0)
        throw TUsageError{std::string(what) + " must be a positive whole number, not '" + text + "'"};
    return n;
}

void CheckCommand(TCliOptions& o) {
    const std::vector<std::string>& c = o.Command;
    const std::string& verb = c[0];
    auto expect = [&](std::size_t count, const char* shape) {
        if (c.size() != count)
            throw TUsageError{verb + " takes " + shape};
    };
    if (verb == "summary" || verb == "services" || verb == "change-password" || verb == "forecast") {
        expect(1, "no arguments");
    } else if (verb == "config") {
        if (c.size() > 1 && (c[1] != "--check" || c.size() > 3))
            throw TUsageError{"config takes nothing, or --check and a file or an address"};
    } else if (verb == "status") {
        // its options are its own
    } else if (verb == "news") {
        expect(2, "the feed's address");
    } else if (verb == "settings") {
        if (c.size() != 1 && (c.size() < 3 || c[1] != "set"))
            throw TUsageError{"settings takes nothing, set KEY VALUE, or set Password"};
    } else if (verb == "internet") {
        if (c.size() != 2 || (c[1] != "on" && c[1] != "off"))
            throw TUsageError{"internet takes on or off"};
    } else if (verb == "payments" || verb == "messages" || verb == "traffic") {
        expect(3, "FROM and TO as YYYY-MM-DD");
        const TDateTime first = ParseDay(c[1]);
        const TDateTime last = ParseDay(c[2]);
        if (verb == "traffic" && std::fabs(last.Value - first.Value) > 31)
            throw TUsageError{"the period is too long: at most 31 days for traffic"};
        o.From = first;
        o.To = TDateTime{last.Value + 1}; // the last day is included whole
    } else if (verb == "send-message") {
        expect(3, "SUBJECT and BODY");
        if (c[1].empty() || c[2].empty())
            throw TUsageError{"a message needs a subject and a body"};
    } else if (verb == "replenish") {
        expect(3, "ACCOUNT and CARD");
        o.Account = ParseNumber(c[1], "the account");
        std::int32_t card = 0;
        if (!TryStrToInt(c[2], card))
            throw TUsageError{"the card number must be a number, not '" + c[2] + "'"};
    } else if (verb == "credit") {
        if (c.size() == 3 && c[1] == "max") {
            o.Account = ParseNumber(c[2], "the account");
        } else if (c.size() == 4 && c[1] == "set") {
            o.Account = ParseNumber(c[2], "the account");
            o.CreditSum = ParseNumber(c[3], "the credit sum");
        } else {
            throw TUsageError{"credit takes max ACCOUNT or set ACCOUNT SUM"};
        }
    } else {
        throw TUsageError{"unknown command " + verb};
    }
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
        } else if (arg == "--webroot") {
            options.WebRoot = takeValue();
        } else if (arg == "--credit-url") {
            options.CreditUrl = takeValue();
        } else if (arg == "--login") {
            options.Login = takeValue();
        } else if (arg == "--password") {
            options.Password = takeValue();
        } else if (arg == "--password-stdin") {
            options.PasswordStdin = true;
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
        } else if (arg == "--") {
            for (++i; i < argc; ++i)
                options.Command.push_back(argv[i]);
        } else if (arg.rfind("-", 0) == 0 && arg.size() > 1 && options.Command.empty()) {
            throw TUsageError{"unknown option " + arg};
        } else {
            options.Command.push_back(argv[i]); // a command's own option keeps its "=VALUE"
        }
    }
    if (options.Help)
        return options;
    if (options.Command.empty())
        throw TUsageError{"no command given"};
    CheckCommand(options);
    if (options.PasswordStdin && options.Password)
        throw TUsageError{"--password and --password-stdin exclude each other"};
    if (!options.Password && !options.PasswordStdin) {
        if (const char* env = std::getenv("ZENTIK_PASSWORD"); env && *env)
            options.Password = env;
    }
    if (options.DebugLevel && options.LogFile.empty())
        throw TUsageError{"--debug-level needs --log FILE"};
    return options;
}

TFormatSettings LocaleSettings(const std::string& name) {
    if (name == "ru_RU")
        return TFormatSettings::Russian();
    if (name == "en_US")
        return TFormatSettings::English();
    return TFormatSettings::ForSession();
}

std::string JsonNumber(double value) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value); // shortest form that reads back exactly
    return std::string(buffer, result.ptr);
}

// A failed login or request, as the subscriber should read it.
int ReportCabinetFailure(const std::string& lastError, const TCliIo& io) {
    if (lastError == "ACCESS_DENIED")
        return io.Fail(kExitAccessDenied, "Неверный логин или пароль");
    if (lastError == kNotTheCabinetError)
        return io.Fail(kExitCabinetFailure, Win1251ToUtf8(LinkFaultText(TLinkFault::Portal)));
    return io.Fail(kExitCabinetFailure, "Нет связи с кабинетом: " + Out(lastError));
}

// A row that the reader stopped on is not shown: the command reports it instead of printing what it left unread.
int ReportUnreadableRow(int row, const char* list, const TCliIo& io) {
    return io.Fail(kExitCabinetFailure,
                   "Не удалось прочитать строку " + std::to_string(row) + " " + list + " из кабинета");
}

int ReportUnreadableSummary(const TZentik& zentik, const TCliIo& io) {
    if (!zentik.LastError.empty())
        return ReportCabinetFailure(zentik.LastError, io);
    return io.Fail(kExitCabinetFailure, "Кабинет не прислал сводку по счёту");
}

struct TContext {
    TZentik& Zentik;
    const TCliOptions& Options;
    std::ostream& Out;
    const TCliIo& Io;
    const TFormatSettings& Fs() const { return Zentik.FormatSettings; }
    std::string Money(Currency c) const { return cli::Out(FormatCurrency(c, Fs())); }
    std::string Moment(TDateTime t) const { return cli::Out(FormatDateTime("c", t, Fs())); }
};

int RunSummary(TContext& x) {
    TZentik& zentik = x.Zentik;
    TUserReport report;
    if (!zentik.GetUser_Reports(report))
        return ReportUnreadableSummary(zentik, x.Io);
    std::vector<TUserAccount> accounts;
    const int count = zentik.GetAccountCount();
    for (int i = 1; i <= count; ++i)
        if (!zentik.GetAccountRow(i, accounts.emplace_back()))
            return ReportUnreadableRow(i, "списка счетов", x.Io);

    std::ostream& out = x.Out;
    if (x.Options.Json) {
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
    out << "Абонент:        " << Out(report.FullName) << "\n"
        << "Логин:          " << Out(report.Login) << "\n"
        << "Код абонента:   " << report.UserId << "\n"
        << "Основной счёт:  " << report.BasicAccount << "\n"
        << "Баланс:         " << x.Money(report.Balance) << "\n"
        << "Кредит:         " << x.Money(report.Credit) << "\n"
        << "Блокировка:     " << (report.Blocked ? "есть" : "нет") << "\n"
        << "Интернет:       " << (report.InternetOn ? "включен" : "выключен") << "\n"
        << "Счета:";
    if (accounts.empty())
        out << "          нет";
    out << "\n";
    for (const TUserAccount& a : accounts)
        out << "  " << a.Account << "  баланс " << x.Money(a.Balance) << "  кредит " << x.Money(a.Credit) << "\n";
    return kExitOk;
}

int RunInternet(TContext& x) {
    TZentik& zentik = x.Zentik;
    const bool wantOn = x.Options.Command[1] == "on";
    TUserReport report;
    if (!zentik.GetUser_Reports(report))
        return ReportUnreadableSummary(zentik, x.Io);
    bool on = report.InternetOn;
    bool changed = false;
    if (on != wantOn) {
        if (!zentik.InvertInternetStatus() || !zentik.LastError.empty())
            return ReportCabinetFailure(zentik.LastError, x.Io);
        TUserReport after;
        if (!zentik.GetUser_Reports(after))
            return ReportUnreadableSummary(zentik, x.Io);
        on = after.InternetOn;
        changed = true;
    }
    if (on != wantOn) {
        return x.Io.Fail(kExitCabinetFailure, "Кабинет не переключил доступ в Интернет");
    }
    if (x.Options.Json)
        x.Out << "{\"internetOn\":" << JsonBool(on) << ",\"changed\":" << JsonBool(changed) << "}\n";
    else
        x.Out << (on ? "Интернет включен" : "Интернет выключен") << "\n";
    return kExitOk;
}

// Every class is shown: the terminal has no configuration to filter them.
int RunServices(TContext& x) {
    TZentik& zentik = x.Zentik;
    const int count = zentik.GetServiceList();
    if (!zentik.LastError.empty())
        return ReportCabinetFailure(zentik.LastError, x.Io);
    // Everything is read before anything is shown, so that a row that does not read leaves no half output.
    struct TServiceShown {
        TService Service;
        std::vector<TServiceInfoDownloaded> Downloaded;
        std::vector<TTraficClassCount> Prepaid;
        std::vector<TBorderTraficClass> Borders;
        std::vector<TIPReport> Groups;
    };
    std::vector<TServiceShown> services;
    for (int i = 1; i <= count; ++i) {
        TServiceShown& shown = services.emplace_back();
        if (!zentik.GetServiceRow(i, shown.Service))
            return ReportUnreadableRow(i, "списка услуг", x.Io);
        if (shown.Service.Link.empty())
            continue;
        zentik.GetServiceInfo(shown.Service.Link);
        if (!zentik.LastError.empty())
            return ReportCabinetFailure(zentik.LastError, x.Io);
        for (int r = 1; r <= zentik.GetDownloadedCount(); ++r)
            zentik.GetDownloadedRow(r, shown.Downloaded.emplace_back());
        for (int r = 1; r <= zentik.GetPrepaidCount(); ++r)
            if (!zentik.GetPrepaidRow(r, shown.Prepaid.emplace_back()))
                return ReportUnreadableRow(r, "предоплаченного трафика", x.Io);
        for (int r = 1; r <= zentik.GetBorderCount(); ++r)
            if (!zentik.GetBorderRow(r, shown.Borders.emplace_back()))
                return ReportUnreadableRow(r, "границ тарифа", x.Io);
        for (int r = 1; r <= zentik.GetIPGroupCount(); ++r)
            zentik.GetIPGroupRow(r, shown.Groups.emplace_back());
    }

    std::ostream& out = x.Out;
    if (x.Options.Json)
        out << "[";
    for (std::size_t i = 0; i < services.size(); ++i) {
        const TService& s = services[i].Service;
        const auto& downloaded = services[i].Downloaded;
        const auto& prepaid = services[i].Prepaid;
        const auto& borders = services[i].Borders;
        const auto& groups = services[i].Groups;
        if (x.Options.Json) {
            out << (i > 0 ? "," : "") << "{\"id\":" << s.ServiceId << ",\"name\":" << JsonString(s.ServiceName)
                << ",\"tariff\":" << JsonString(s.TariffName) << ",\"extra\":" << JsonString(s.Extra)
                << ",\"periodStart\":" << JsonMoment(s.PeriodStart) << ",\"periodEnd\":" << JsonMoment(s.PeriodEnd)
                << ",\"amount1\":" << CurrToInvariantStr(s.Amount1) << ",\"amount2\":" << CurrToInvariantStr(s.Amount2)
                << ",\"hasDetails\":" << JsonBool(!s.Link.empty()) << ",\"downloaded\":[";
            for (std::size_t r = 0; r < downloaded.size(); ++r)
                out << (r ? "," : "") << "{\"class\":" << JsonString(downloaded[r].TrafficClass)
                    << ",\"mb\":" << JsonNumber(downloaded[r].Count) << "}";
            out << "],\"prepaid\":[";
            for (std::size_t r = 0; r < prepaid.size(); ++r)
                out << (r ? "," : "") << "{\"class\":" << JsonString(prepaid[r].TrafficClass)
                    << ",\"mb\":" << JsonNumber(prepaid[r].Count) << "}";
            out << "],\"borders\":[";
            for (std::size_t r = 0; r < borders.size(); ++r)
                out << (r ? "," : "") << "{\"class\":" << JsonString(borders[r].TrafficClass)
                    << ",\"borderMb\":" << borders[r].Border << ",\"cost\":" << CurrToInvariantStr(borders[r].Cost)
                    << ",\"extra\":" << JsonString(borders[r].Extra) << "}";
            out << "],\"ipGroups\":[";
            for (std::size_t r = 0; r < groups.size(); ++r)
                out << (r ? "," : "") << "{\"ip\":" << JsonString(groups[r].IP)
                    << ",\"mask\":" << JsonString(groups[r].Mask) << ",\"login\":" << JsonString(groups[r].Login)
                    << ",\"extra\":" << JsonString(groups[r].Extra) << "}";
            out << "]}";
            continue;
        }
        out << Out(ServiceNodeText(s, x.Fs())) << "\n";
        if (s.Link.empty())
            continue;
        out << "  " << Out(TServiceTreeCaptions::Downloaded()) << "\n";
        for (const auto& d : downloaded)
            out << "    " << Out(DownloadedNodeText(d, x.Fs())) << "\n";
        out << "  " << Out(TServiceTreeCaptions::Prepaid()) << "\n";
        for (const auto& p : prepaid)
            out << "    " << Out(PrepaidNodeText(p, x.Fs())) << "\n";
        out << "  " << Out(TServiceTreeCaptions::Borders()) << "\n";
        for (const auto& b : borders)
            out << "    " << Out(BorderNodeText(b, x.Fs())) << "\n";
        out << "  " << Out(TServiceTreeCaptions::IPGroups()) << "\n";
        for (const auto& g : groups) {
            out << "    " << Out(IPGroupNodeText(g)) << "\n";
            if (!g.Login.empty())
                out << "      " << Out(IPGroupLoginText(g)) << "\n";
        }
    }
    if (x.Options.Json)
        out << "]\n";
    else if (count == 0)
        out << "Услуг нет\n";
    return kExitOk;
}

int RunPayments(TContext& x) {
    TZentik& zentik = x.Zentik;
    const int count = zentik.GetPayments(x.Options.From, x.Options.To);
    if (!zentik.LastError.empty())
        return ReportCabinetFailure(zentik.LastError, x.Io);
    std::vector<TPayments> payments;
    for (int i = 1; i <= count; ++i)
        if (!zentik.GetPaymentRow(i, payments.emplace_back()))
            return ReportUnreadableRow(i, "списка платежей", x.Io);
    x.Out << (x.Options.Json ? "[" : "");
    for (const TPayments& p : payments) {
        if (x.Options.Json)
            x.Out << (&p != &payments.front() ? "," : "") << "{\"date\":" << JsonMoment(p.PaymentDate)
                  << ",\"dateEnter\":" << JsonMoment(p.PaymentDateEnter) << ",\"sum\":" << CurrToInvariantStr(p.Sum)
                  << ",\"sumCurrency\":" << CurrToInvariantStr(p.SumCurrency)
                  << ",\"typeCurrency\":" << JsonString(p.TypeCurrency) << ",\"type\":" << JsonString(p.PaymentType)
                  << ",\"comments\":" << JsonString(p.Comments) << "}";
        else
            x.Out << x.Moment(p.PaymentDate) << "  " << x.Money(p.Sum) << "  " << Out(p.PaymentType) << "  "
                  << Out(p.Comments) << "\n";
    }
    x.Out << (x.Options.Json ? "]\n" : count == 0 ? "Платежей нет\n" : "");
    return kExitOk;
}

int RunMessages(TContext& x) {
    TZentik& zentik = x.Zentik;
    const int count = zentik.GetMessages(x.Options.From, x.Options.To);
    if (!zentik.LastError.empty())
        return ReportCabinetFailure(zentik.LastError, x.Io);
    std::vector<TMessage> messages;
    for (int i = 1; i <= count; ++i)
        if (!zentik.GetMessageRow(i, messages.emplace_back()))
            return ReportUnreadableRow(i, "списка сообщений", x.Io);
    x.Out << (x.Options.Json ? "[" : "");
    for (const TMessage& m : messages) {
        if (x.Options.Json)
            x.Out << (&m != &messages.front() ? "," : "") << "{\"sendDate\":" << JsonMoment(m.SendDate)
                  << ",\"readDate\":" << JsonMoment(m.ReadDate) << ",\"subject\":" << JsonString(m.Subject)
                  << ",\"body\":" << JsonString(m.Body) << "}";
        else
            x.Out << x.Moment(m.SendDate) << "  " << Out(m.Subject) << "\n    " << Out(m.Body) << "\n";
    }
    x.Out << (x.Options.Json ? "]\n" : count == 0 ? "Сообщений нет\n" : "");
    return kExitOk;
}

int RunTraffic(TContext& x) {
    TZentik& zentik = x.Zentik;
    zentik.ReadTimeout = 60000; // the report can take the cabinet a while
    const int count = zentik.GetTrafficReport(x.Options.From, x.Options.To);
    if (!zentik.LastError.empty())
        return ReportCabinetFailure(zentik.LastError, x.Io);
    x.Out << (x.Options.Json ? "[" : "");
    for (int i = 1; i <= count; ++i) {
        TTrafficReport t;
        zentik.GetTrafficRow(i, t);
        if (x.Options.Json)
            x.Out << (i > 1 ? "," : "") << "{\"class\":" << JsonString(t.TrafficClass)
                  << ",\"mb\":" << JsonNumber(t.Count) << ",\"cost\":" << CurrToInvariantStr(t.Cost)
                  << ",\"sum\":" << CurrToInvariantStr(t.Sum) << "}";
        else
            x.Out << Out(t.TrafficClass) << "  " << Out(FormatFloatFixed(t.Count, 3, x.Fs())) << " Mb  "
                  << x.Money(t.Cost) << "  " << x.Money(t.Sum) << "\n";
    }
    x.Out << (x.Options.Json ? "]\n" : count == 0 ? "Трафика нет\n" : "");
    return kExitOk;
}

int RunSendMessage(TContext& x) {
    const bool sent = x.Zentik.SendMessage(FromTerminal(x.Options.Command[1]), FromTerminal(x.Options.Command[2]));
    // The cabinet lists no messages sent to it, so a lost answer leaves the outcome open: never "not sent".
    if (!sent && x.Zentik.AnswerLost())
        return x.Io.Fail(kExitCabinetFailure, "Ответ на отправку сообщения не пришёл: сообщение могло дойти до "
                                              "провайдера. Прежде чем отправлять его снова, дождитесь ответа");
    if (!sent) {
        if (!x.Zentik.LastError.empty())
            return ReportCabinetFailure(x.Zentik.LastError, x.Io);
        return x.Io.Fail(kExitCabinetFailure, "Кабинет не подтвердил отправку сообщения");
    }
    x.Out << (x.Options.Json ? "{\"sent\":true}\n" : "Сообщение отправлено\n");
    return kExitOk;
}

int RunReplenish(TContext& x, const std::string& secret) {
    TPaymentResult result;
    x.Zentik.UserReplenish(std::to_string(x.Options.Account), x.Options.Command[2], secret, result);
    if (x.Options.Json) {
        x.Out << "{\"success\":" << JsonBool(result.Success) << ",\"cardNumber\":" << JsonString(result.CardNumber)
              << ",\"sum\":" << CurrToInvariantStr(result.Sum) << ",\"errorText\":" << JsonString(result.ErrorText)
              << ",\"unknown\":" << JsonBool(result.Unknown) << "}\n";
    } else if (result.Success) {
        x.Out << "Счёт пополнен картой " << Out(result.CardNumber) << " на " << x.Money(result.Sum) << "\n";
    }
    if (result.Unknown)
        return x.Io.Fail(kExitCabinetFailure, "Ответ на оплату картой " + Out(result.CardNumber) +
                                                  " не пришёл, и платежа по ней пока нет. Проверьте платежи позже, "
                                                  "прежде чем вводить карту снова");
    if (!result.Success)
        return x.Io.Fail(kExitCabinetFailure, "Ошибка " + Out(result.ErrorText));
    return kExitOk;
}

int RunChangePassword(TContext& x, const TStoredSettings& stored, const std::string& oldPassword,
                      const std::string& newPassword) {
    if (!x.Zentik.ChangePassword(newPassword, oldPassword)) {
        // Without the answer, a login with the new password tells whether it changed.
        const TActionOutcome outcome =
            x.Zentik.AnswerLost() ? x.Zentik.CheckNewPassword(newPassword) : TActionOutcome::NotDone;
        if (outcome == TActionOutcome::Unknown)
            return x.Io.Fail(kExitCabinetFailure,
                             "Ответ на смену пароля не пришёл, и проверить новый пароль не удалось: кабинет не "
                             "отвечает. Сохранён прежний пароль");
        if (outcome == TActionOutcome::NotDone) {
            if (!x.Zentik.LastError.empty() && !x.Zentik.Connected)
                return ReportCabinetFailure(x.Zentik.LastError, x.Io);
            return x.Io.Fail(kExitCabinetFailure, "Кабинет не изменил пароль");
        }
    }
    // A stored password of this login follows the cabinet's, or the next run and the tray program's next start
    // would be refused.
    const bool replace = stored.PasswordForm != TPasswordForm::None && stored.Settings.Login == x.Zentik.Login;
    const std::string failure = replace ? StorePassword(newPassword, x.Io) : std::string();
    const bool replaced = replace && failure.empty();
    if (x.Options.Json)
        x.Out << "{\"changed\":true,\"stored\":" << JsonBool(replaced) << "}\n";
    else
        x.Out << (replaced ? "Пароль изменён и сохранён\n" : "Пароль изменён\n");
    if (replace && !replaced)
        return x.Io.Fail(kExitCabinetFailure,
                         "the new password is not stored (" + failure +
                             "): store it with 'zentik-cli settings set Password --password-stdin'");
    return kExitOk;
}

int RunCredit(const TCliOptions& o, TZentik& zentik, const std::string& creditUrl, const TCliIo& io) {
    std::ostream& out = io.Out;
    const TFormatSettings& fs = zentik.FormatSettings;
    TZentikMoney money(fs);
    money.HTTPMoneyURL = creditUrl;
    money.Login = zentik.Login;
    money.Password = zentik.Password;
    money.LogFileName = o.LogFile;
    money.DebugLevel = o.LogFile.empty() ? 0 : o.DebugLevel.value_or(1);
    auto failure = [&]() {
        static const std::string denied = Utf8ToWin1251("Доступ запрещен");
        if (money.LastError == denied)
            return io.Fail(kExitAccessDenied, "Неверный логин или пароль");
        return io.Fail(kExitCabinetFailure, "Ошибка кредитного сервиса: " + Out(money.LastError));
    };
    if (o.Command[1] == "max") {
        money.ReadTimeout = 500;
        Currency max = money.GetMaxCreditSum(o.Account);
        if (!money.LastError.empty())
            return failure();
        if (max < Currency{})
            max = Currency{}; // no amount in the answer: no credit
        if (o.Json)
            out << "{\"account\":" << o.Account << ",\"maxCredit\":" << CurrToInvariantStr(max) << "}\n";
        else
            out << "Максимальный кредит на счёт " << o.Account << ": " << Out(FormatCurrency(max, fs)) << "\n";
        return kExitOk;
    }
    money.ReadTimeout = 60000;
    // What the account holds before: should the answer be lost, only a credit that was not there already tells that
    // the request set it.
    const std::optional<Currency> before = zentik.ReadCredit(o.Account);
    if (!money.SetCredit(o.Account, o.CreditSum)) {
        // Without the answer, the account's credit in the cabinet tells whether it was set.
        const TActionOutcome outcome = money.AnswerLost()
                                           ? zentik.CheckCredit(o.Account, Currency::FromUnits(o.CreditSum), before)
                                           : TActionOutcome::NotDone;
        if (outcome == TActionOutcome::Unknown)
            return io.Fail(kExitCabinetFailure, "Ответ на установку кредита не пришёл, и узнать, установлен ли "
                                                "кредит, не удалось. Проверьте кредит, прежде чем устанавливать его "
                                                "снова");
        if (outcome == TActionOutcome::NotDone && money.AnswerLost())
            return io.Fail(kExitCabinetFailure, "Ответ на установку кредита не пришёл, и такого кредита на счёте нет: "
                                                "кредит не установлен");
        if (outcome == TActionOutcome::NotDone) {
            if (!money.LastError.empty())
                return failure();
            return io.Fail(kExitCabinetFailure, "Кредитный сервис отказал в кредите");
        }
    }
    if (o.Json)
        out << "{\"account\":" << o.Account << ",\"credit\":" << o.CreditSum << ",\"set\":true}\n";
    else
        out << "Кредит " << Out(FormatCurrency(Currency::FromUnits(o.CreditSum), fs)) << " на счёт " << o.Account
            << " установлен\n";
    return kExitOk;
}

int FailUsage(const TCliIo& io, const TUsageError& e) {
    return io.Fail(kExitUsage, io.Json ? e.Message : e.Message + " (see zentik-cli --help)");
}

// The passwords and the card's secret a command needs, gathered before any request goes out.
struct TSecrets {
    std::optional<std::string> Password; // the cabinet's, or the one "settings set Password" stores
    std::string OldPassword, NewPassword;
    std::string CardSecret;
};

TSecrets GatherSecrets(const TCliOptions& options, std::istream& in) {
    const std::vector<std::string>& c = options.Command;
    const std::string& verb = c[0];
    const bool storesPassword = verb == "settings" && c.size() == 3;
    // One line of standard input per password, as container tools take theirs.
    auto line = [&in](const char* what) {
        std::string text;
        if (!std::getline(in, text))
            throw TUsageError{std::string("--password-stdin: standard input ended before ") + what};
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
        return FromTerminal(text);
    };
    TSecrets secrets;
    if (options.Password)
        secrets.Password = FromTerminal(*options.Password);
    if (verb == "change-password") {
        if (options.PasswordStdin) {
            secrets.OldPassword = line("the old password");
            secrets.NewPassword = line("the new password");
        } else {
            const char* fromEnv = std::getenv("ZENTIK_NEW_PASSWORD");
            secrets.OldPassword = FromTerminal(Secret("ZENTIK_OLD_PASSWORD", "Старый пароль: "));
            secrets.NewPassword = FromTerminal(Secret("ZENTIK_NEW_PASSWORD", "Новый пароль: "));
            if (!fromEnv &&
                FromTerminal(Secret("ZENTIK_NEW_PASSWORD", "Новый пароль ещё раз: ")) != secrets.NewPassword)
                throw TUsageError{"the new password and its repetition differ"};
        }
        if (secrets.OldPassword.empty() || secrets.NewPassword.empty())
            throw TUsageError{"the old and the new password must not be empty"};
        return secrets;
    }
    if (storesPassword) {
        secrets.Password =
            options.PasswordStdin ? line("the password") : FromTerminal(Secret("ZENTIK_PASSWORD", "Пароль: "));
        return secrets;
    }
    if (options.PasswordStdin) {
        if (verb == "settings" || verb == "news" || verb == "config" || verb == "forecast")
            throw TUsageError{"--password-stdin: " + verb + " needs no password"};
        secrets.Password = line("the password");
    }
    if (verb == "replenish") {
        secrets.CardSecret = Secret("ZENTIK_CARD_SECRET", "Секретный код карты: ");
        std::int64_t code = 0;
        char tail = 0;
        if (secrets.CardSecret.empty() || std::sscanf(secrets.CardSecret.c_str(), "%" SCNd64 "%c", &code, &tail) != 1 ||
            secrets.CardSecret.find_first_not_of("0123456789") != std::string::npos)
            throw TUsageError{"the card's secret code must be a number"};
    }
    return secrets;
}

// The summary and the accounts for the status line, from the configuration's cabinet or --url.
TStatusFetch FetchStatus(TZentik& zentik, const TCliOptions& options, const std::function<bool()>& loadConfig) {
    TStatusFetch fetch;
    auto fail = [&fetch](int exit, std::string message) {
        fetch.Exit = exit;
        fetch.Error = std::move(message);
        return fetch;
    };
    if (!loadConfig())
        return fail(kExitCabinetFailure, "Нет связи с сервером.");
    if (!IsBlank(options.Url))
        zentik.HTTPNativeURL = options.Url;
    fetch.ReadTimeoutMs = zentik.ReadTimeout;
    auto cabinetFailure = [&]() {
        if (zentik.LastError == "ACCESS_DENIED")
            return fail(kExitAccessDenied, "Неверный логин или пароль");
        if (zentik.LastError.empty())
            return fail(kExitCabinetFailure, "Кабинет не прислал сводку по счёту");
        if (zentik.Fault == TLinkFault::Portal)
            return fail(kExitCabinetFailure, Win1251ToUtf8(LinkFaultText(TLinkFault::Portal)));
        return fail(kExitCabinetFailure, "Нет связи с кабинетом: " + Out(zentik.LastError));
    };
    if (!zentik.Connect() || !zentik.GetUser_Reports(fetch.Report))
        return cabinetFailure();
    const int count = zentik.GetAccountCount();
    for (int i = 1; i <= count; ++i)
        if (!zentik.GetAccountRow(i, fetch.Accounts.emplace_back()))
            return fail(kExitCabinetFailure,
                        "Не удалось прочитать строку " + std::to_string(i) + " списка счетов из кабинета");
    fetch.Ok = true;
    return fetch;
}

} // namespace

void WipePasswordArguments(int argc, char** argv) {
    auto wipe = [](char* text) { std::memset(text, 0, std::strlen(text)); };
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--")
            return;
        if (arg == "--password" && i + 1 < argc)
            wipe(argv[++i]);
        else if (arg.rfind("--password=", 0) == 0)
            wipe(argv[i] + std::strlen("--password="));
    }
}

int RunCli(int argc, const char* const* argv, std::istream& in, std::ostream& out, std::ostream& err) {
    TCliOptions options;
    bool json = false;
    for (int i = 1; i < argc; ++i)
        json = json || std::strcmp(argv[i], "--json") == 0; // so that even a usage error is told in JSON
    const TCliIo io{json, out, err};
    TSecrets secrets;
    try {
        options = ParseArguments(argc, argv);
        if (options.Help) {
            out << kUsage;
            return kExitOk;
        }
        secrets = GatherSecrets(options, in);
    } catch (const TUsageError& e) {
        return FailUsage(io, e);
    }

    const std::string& verb = options.Command[0];
    const TFormatSettings fs = LocaleSettings(options.Locale);
    try {
        if (verb == "settings")
            return RunSettings(options.Command, secrets.Password, io);
        if (verb == "forecast")
            return RunForecast(io, fs);
        if (verb == "news") {
            try {
                const std::vector<std::string> page = RSSToHTML(options.Command[1]);
                for (const std::string& line : page)
                    out << line << "\r\n";
                return kExitOk;
            } catch (const ERSSError& e) {
                return io.Fail(kExitCabinetFailure, e.what());
            }
        }
        const bool configCheck = verb == "config" && options.Command.size() > 1;

        // A command that names no cabinet of its own runs from zentik's stored settings and configuration.
        const bool needConfig =
            verb == "config" || (verb == "credit" ? IsBlank(options.CreditUrl) : IsBlank(options.Url));
        const bool needStored = needConfig || IsBlank(options.Login) || !secrets.Password || verb == "change-password";
        const TStoredSettings stored = needStored ? LoadStoredSettings(verb == "status") : TStoredSettings{};
        std::string webRoot = !IsBlank(options.WebRoot) ? options.WebRoot : stored.Settings.WEBRoot;
        TZentik zentik(fs);
        zentik.Login = !IsBlank(options.Login) ? FromTerminal(options.Login) : stored.Settings.Login;
        zentik.Password = secrets.Password ? *secrets.Password : stored.Settings.Password;
        if (verb == "change-password" && zentik.Password.empty())
            zentik.Password = secrets.OldPassword; // the old password is the one that logs in
        const int debugLevel = options.LogFile.empty() ? 0 : options.DebugLevel.value_or(1);
        zentik.LogFileName = options.LogFile;
        zentik.DebugLevel = debugLevel;
        if (configCheck)
            return RunConfigCheck({options.Command.begin() + 2, options.Command.end()}, webRoot, zentik, io);
        if (needConfig && IsBlank(webRoot))
            throw TUsageError{"no web root: pass --url (and --credit-url), or store one with "
                              "'zentik-cli settings set WEBRoot URL'"};
        if (verb != "config" && (IsBlank(zentik.Login) || zentik.Password.empty()))
            throw TUsageError{"a login and a password are required: --login and ZENTIK_PASSWORD, or stored ones"};

        // Downloads the configuration when the command needs it; false when none could be had.
        TRemoteConfig config;
        std::int32_t providerDebugLevel = 0;
        auto loadConfig = [&]() {
            if (!needConfig)
                return true;
            const bool read = LoadFromIniRemote(webRoot, zentik, config);
            providerDebugLevel = zentik.DebugLevel;
            zentik.DebugLevel = debugLevel; // the provider's log level is for zentik's own log
            return read;
        };
        if (verb == "status") {
            const std::string owner =
                (!IsBlank(options.Url) ? options.Url : webRoot) + "\n" + Win1251ToUtf8(zentik.Login);
            return RunStatus({options.Command.begin() + 1, options.Command.end()}, owner, io, fs,
                             [&]() { return FetchStatus(zentik, options, loadConfig); });
        }
        if (!loadConfig()) {
            if (verb == "config")
                PrintConfig(webRoot, config, zentik, providerDebugLevel, options.Json, out);
            return io.Fail(kExitCabinetFailure, ConfigFailureText(config));
        }
        if (verb == "config") {
            PrintConfig(webRoot, config, zentik, providerDebugLevel, options.Json, out);
            return kExitOk;
        }
        if (!IsBlank(options.Url))
            zentik.HTTPNativeURL = options.Url; // a credit whose answer is lost is looked up in the cabinet
        if (IsUnprotectedAddress(zentik.HTTPNativeURL))
            io.Warn("соединение с кабинетом " + Out(zentik.HTTPNativeURL) +
                    " не защищено (http): пароль передается открытым текстом");
        if (verb == "credit")
            return RunCredit(options, zentik, !IsBlank(options.CreditUrl) ? options.CreditUrl : config.HTTPMoneyURL,
                             io);
        if (!zentik.Connect())
            return ReportCabinetFailure(zentik.LastError, io);

        TContext x{zentik, options, out, io};
        if (verb == "summary")
            return RunSummary(x);
        if (verb == "internet")
            return RunInternet(x);
        if (verb == "services")
            return RunServices(x);
        if (verb == "payments")
            return RunPayments(x);
        if (verb == "messages")
            return RunMessages(x);
        if (verb == "traffic")
            return RunTraffic(x);
        if (verb == "send-message")
            return RunSendMessage(x);
        if (verb == "replenish")
            return RunReplenish(x, secrets.CardSecret);
        return RunChangePassword(x, stored, secrets.OldPassword, secrets.NewPassword);
    } catch (const TUsageError& e) {
        return FailUsage(io, e);
    } catch (const EConvertError& e) {
        return io.Fail(kExitCabinetFailure, "Кабинет прислал страницу, которую не удалось прочитать: " + Out(e.what()));
    } catch (const ERegistryException& e) {
        return io.Fail(kExitCabinetFailure, std::string("the stored settings cannot be read: ") + e.what());
    }
}

int RunCli(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    return RunCli(argc, argv, std::cin, out, err);
}

} // namespace zentik
