// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <fstream>

#include <nlohmann/json.hpp>

#include "TestCabinet.h"
#include "TestProcess.h"
#include "TestSandbox.h"
#include "core/base/Win1251.h"
#include "core/store/BalanceHistory.h"
#include "core/store/UnitDM.h"

namespace zentik {
namespace {

using namespace zentik::test;

using TRun = TCommandRun;

// Runs the real zentik-cli with the password in its environment.
class ZentikCliTest : public ::testing::Test {
protected:
    // The fixture object is new for each test, so a service switched on or an account changed in
    // one test is gone in the next. The cabinet starts here because Target() puts its address into
    // the command line.
    void SetUp() override { FCabinet.Start(); }

    // `args` follow the program's path, or with `program` false make the whole command (a program of its own first).
    TRun Run(const std::string& args, const std::string& password = "p&ss word#+1", bool program = true) {
        // Standard error goes to a file of its own, which lets a test check that one stream is
        // empty while the other carries the text.
        const std::string errFile = FBox.File("stderr.txt");
        // The command is a line for the shell: the single quotes keep the default password's &,
        // space and # from being read as shell syntax, so a password passed here must not contain
        // a single quote. With `program` false, `args` may begin with further assignments before
        // the program's path, as the forecast test does.
        return RunCommand("ZENTIK_PASSWORD='" + password + "' " + (program ? ZENTIK_CLI_PATH + std::string(" ") : "") +
                              args,
                          errFile);
    }
    std::string Target() const { return "--url " + FCabinet.BaseUrl() + " --login ivanov"; }

    TSandbox FBox;
    TTestCabinet FCabinet;
};

TEST_F(ZentikCliTest, PrintsTheSummaryInTheLocalesMoney) {
    TRun run = Run(Target() + " --locale ru_RU summary");
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Err, "");
    // The no-break space as UTF-8: the Russian format groups thousands with it, so 1234.5 reads 1,
    // these two bytes, then 234,50. An ordinary space in the expected text would not match.
    const std::string nbsp = "\xC2\xA0";
    EXPECT_NE(run.Out.find("Абонент:        Иванов Иван\n"), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("Основной счёт:  1001\n"), std::string::npos);
    EXPECT_NE(run.Out.find("Баланс:         1" + nbsp + "234,50 р.\n"), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("Кредит:         100,00 р.\n"), std::string::npos);
    EXPECT_NE(run.Out.find("Блокировка:     нет\n"), std::string::npos);
    EXPECT_NE(run.Out.find("Интернет:       выключен\n"), std::string::npos);
    EXPECT_NE(run.Out.find("  1002  баланс -5,25 р.  кредит 0,00 р.\n"), std::string::npos) << run.Out;
    // The beginning of Run's default password: the summary must not echo it.
    EXPECT_EQ(run.Out.find("p&ss"), std::string::npos);
}

// Without --locale the session's locale decides; one without a language (C, POSIX) writes money as the cabinet
// does, in Russian beside the Russian labels; --locale still chooses.
TEST_F(ZentikCliTest, MoneyFollowsTheSessionsLocaleAndRussianWithoutOne) {
    const std::string nbsp = "\xC2\xA0";
    // Environment holds assignments for env. The row with empty values relies on POSIX treating an
    // empty locale variable like one that is not set, which leaves the C locale. Options begin
    // with a space because they are appended directly to Target().
    const struct {
        const char* Environment;
        const char* Options;
        std::string Balance;
    } cases[] = {
        {"LC_ALL=C.UTF-8", "", "1" + nbsp + "234,50 р."},
        {"LC_ALL=POSIX", "", "1" + nbsp + "234,50 р."},
        {"LC_ALL= LC_MONETARY= LANG=", "", "1" + nbsp + "234,50 р."},
        {"LC_ALL=en_US.UTF-8", "", "$1,234.50"},
        {"LC_ALL=C.UTF-8", " --locale en_US", "$1,234.50"},
        {"LC_ALL=en_US.UTF-8", " --locale ru_RU", "1" + nbsp + "234,50 р."},
    };
    for (const auto& c : cases) {
        // Here env is the program that Run starts, hence the false. The password assignment in
        // front of it applies to env, which hands it on to zentik-cli together with the locale
        // variables.
        TRun run =
            Run(std::string("env ") + c.Environment + " " + ZENTIK_CLI_PATH + " " + Target() + c.Options + " summary",
                "p&ss word#+1", false);
        ASSERT_EQ(run.Status, 0) << c.Environment << c.Options << ": " << run.Err;
        // The closing newline pins the end of the amount, so nothing may follow the currency sign.
        EXPECT_NE(run.Out.find("Баланс:         " + c.Balance + "\n"), std::string::npos)
            << c.Environment << c.Options << ": " << run.Out;
    }
}

// The three runs share one cabinet and depend on their order: internet is off at first, the second
// run turns it on, and the third finds it on already.
TEST_F(ZentikCliTest, WritesJsonAndSwitchesInternet) {
    TRun run = Run(Target() + " --json summary");
    ASSERT_EQ(run.Status, 0) << run.Err;
    // The whole output is compared, which fixes the order of the keys and the form of the numbers:
    // plain JSON numbers with a point and no padding zeros (1234.5, 100), whatever the locale does
    // to the text output.
    EXPECT_EQ(run.Out, "{\"userId\":17,\"login\":\"ivanov\",\"fullName\":\"Иванов Иван\",\"basicAccount\":1001,"
                       "\"balance\":1234.5,\"credit\":100,\"blocked\":false,\"internetOn\":false,\"accounts\":["
                       "{\"account\":1001,\"balance\":1234.5,\"credit\":100},"
                       "{\"account\":1002,\"balance\":-5.25,\"credit\":0}]}\n");

    run = Run(Target() + " internet on");
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Out, "Интернет включен\n");
    // Asks the cabinet itself, so the message printed above is not the only evidence that the
    // service was switched.
    EXPECT_TRUE(FCabinet.Account().InternetOn);

    run = Run(Target() + " --json internet on");
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Out, "{\"internetOn\":true,\"changed\":false}\n");
    // The cabinet's command inverts the state, so sending it for a service that is already on
    // would turn it off. One such request over both runs shows that the second "on" sent none.
    EXPECT_EQ(FCabinet.CountTargets("int_status_cmd=invert"), 1);
}

// Status 2 stands for a refused login, 3 for a cabinet that cannot be reached, and 64 for a
// command that cannot be carried out as given, a missing password included.
TEST_F(ZentikCliTest, ExitStatusTellsWhatWentWrong) {
    struct {
        std::string Args;
        std::string Password;
        int Status;
        // Only the beginning of the message: the connection error goes on with a reason that the
        // table leaves open. A row that ends in a newline fixes the whole line.
        std::string Message;
    } cases[] = {
        {Target() + " summary", "wrong", 2, "zentik-cli: Неверный логин или пароль\n"},
        {"--url http://127.0.0.1:" + std::to_string(UnusedPort()) + "/ --login ivanov summary", "x", 3,
         "zentik-cli: Нет связи с кабинетом: "},
        {"--login ivanov summary", "x", 64, "zentik-cli: no web root: pass --url"},
        {Target() + " internet maybe", "x", 64, "zentik-cli: internet takes on or off (see zentik-cli --help)\n"},
        {Target() + " --debug-level 2 summary", "x", 64, "zentik-cli: --debug-level needs --log FILE"},
        {Target() + " summary", "", 64, "zentik-cli: a login and a password are required"},
    };
    for (const auto& c : cases) {
        TRun run = Run(c.Args, c.Password);
        EXPECT_EQ(run.Status, c.Status) << c.Args;
        // A search backwards from position 0 can match only at position 0, so this is a "starts
        // with" test that yields 0 on success.
        EXPECT_EQ(run.Err.rfind(c.Message, 0), 0u) << run.Err;
        // With the message at the start and a single newline, a failure is one line: no usage text
        // or second error comes with it.
        EXPECT_EQ(std::count(run.Err.begin(), run.Err.end(), '\n'), 1) << run.Err;
        EXPECT_EQ(run.Out, "");
    }
}

// A script that asked for JSON reads failures as JSON too: one object on stderr, the exit status in it and as the
// program's.
TEST_F(ZentikCliTest, FailuresUnderJsonAreOneJsonObjectOnStderr) {
    // The option stands before the command in some rows and after it in another, and one row has
    // an unknown option as well: errors in the command line itself must come out as JSON too. The
    // expected texts have no "zentik-cli: " in front, unlike the plain form.
    const struct {
        std::string Args;
        std::string Password;
        int Status;
        std::string Error;
    } cases[] = {
        {Target() + " --json summary", "wrong", 2, "Неверный логин или пароль"},
        {"--json --url http://127.0.0.1:" + std::to_string(UnusedPort()) + "/ --login ivanov summary", "x", 3,
         "Нет связи с кабинетом: "},
        {Target() + " internet maybe --json", "x", 64, "internet takes on or off"},
        {"--json --no-such-option summary", "x", 64, "unknown option --no-such-option"},
        {Target() + " --json summary", "", 64, "a login and a password are required"},
    };
    for (const auto& c : cases) {
        TRun run = Run(c.Args, c.Password);
        EXPECT_EQ(run.Status, c.Status) << c.Args;
        EXPECT_EQ(run.Out, "") << c.Args;
        // An assertion, so that a run with no output or several lines stops here with the text
        // shown, before the parser, which throws on input that is not JSON.
        ASSERT_EQ(std::count(run.Err.begin(), run.Err.end(), '\n'), 1) << run.Err;
        const nlohmann::json error = nlohmann::json::parse(run.Err);
        EXPECT_EQ(error["exit"], c.Status) << run.Err;
        EXPECT_EQ(error["error"].get<std::string>().rfind(c.Error, 0), 0u) << run.Err;
        // Two keys and no more: "error" and "exit", both checked above.
        EXPECT_EQ(error.size(), 2u) << run.Err;
    }
}

// The details of a service are part of what "services" shows: a page that cannot be had fails the command.
TEST_F(ZentikCliTest, AServiceWhoseDetailsCannotBeHadIsAFailure) {
    // A copy: changes to it reach the cabinet only through SetAccount, which is why that call is
    // repeated after each edit.
    auto account = FCabinet.Account();
    account.Pages["user_services_list"] =
        "<TABLE><TR><TD>1</TD><TD>x</TD><TD>Internet cmd=service_info&amp;id=7</TD><TD>Tariff A</TD>"
        "<TD>Mon Jan 5 00:00:00 2009 - Sat Jan 31 23:59:59 2009</TD><TD>450</TD><TD>12,5</TD></TR></TABLE>";
    FCabinet.SetAccount(account); // no "service_info" page: the cabinet answers 404
    // The same failure in both forms. The message is looked for anywhere in stderr, since with
    // --json it stands inside the object. Standard output stays empty although the list of
    // services itself could be read.
    for (const char* json : {"", " --json"}) {
        TRun run = Run(Target() + json + " services");
        EXPECT_EQ(run.Status, 3) << json;
        EXPECT_EQ(run.Out, "") << json;
        EXPECT_NE(run.Err.find("Нет связи с кабинетом: HTTP/1.1 404"), std::string::npos) << run.Err;
    }
    // The page now exists: a first table with one row of traffic, then three marked tables left
    // empty. The service list is unchanged, so the success below shows that the missing page alone
    // caused the failure.
    account.Pages["service_info"] = "<HTML><BODY>\r\n<TABLE><TR><TD>Internet</TD><TD>12.5</TD></TR></TABLE>"
                                    "M_IP_GROUPS<TABLE></TABLE>M_BORDERS<TABLE></TABLE>M_PREPAID<TABLE></TABLE>";
    FCabinet.SetAccount(account);
    TRun run = Run(Target() + " services");
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_NE(run.Out.find("\n  Скачано в текущем учетном периоде\n    Internet: "), std::string::npos) << run.Out;
}

TEST_F(ZentikCliTest, APartlyReadableSummaryIsAFailure) {
    auto account = FCabinet.Account();
    account.BasicAccount = "n/a";
    FCabinet.SetAccount(account);
    // Switching fails with the summary's own error, so "internet off" too depends on a readable
    // summary and does not switch blindly.
    for (const char* command : {" summary", " internet off"}) {
        TRun run = Run(Target() + command);
        EXPECT_EQ(run.Status, 3) << command;
        EXPECT_EQ(run.Err, "zentik-cli: Кабинет не прислал сводку по счёту\n");
        EXPECT_EQ(run.Out, "");
    }
    // The basic account is made readable again, leaving the second list row, whose number is "#2",
    // as the only fault. Rows are counted from 1, and the good first row is not printed either.
    account.BasicAccount = "1001";
    account.Accounts = {{"1001", "1.00", "0"}, {"#2", "1.00", "0"}};
    FCabinet.SetAccount(account);
    TRun run = Run(Target() + " summary");
    EXPECT_EQ(run.Status, 3);
    EXPECT_EQ(run.Out, "");
    EXPECT_EQ(run.Err, "zentik-cli: Не удалось прочитать строку 2 списка счетов из кабинета\n");

    // A list row the reader stops on is reported, never printed as 30.12.1899 and 0, with or without --json.
    const std::string good = "<TR><TD>10:00:00 05/12/2026</TD><TD>10:00:00 05/12/2026</TD><TD>5.00</TD><TD>5</TD>"
                             "<TD>RUB</TD><TD>Card</TD><TD>ok</TD></TR>";
    // The good row has the time before the date; the second has the date first, with 13 in the
    // place of the month, and is refused. The good row ahead of it makes the reported number 2.
    account.Pages["user_payments"] = "<TABLE>" + good +
                                     "<TR><TD>12/13/2026 10:00</TD><TD>10:00:00 13/12/2026</TD><TD>7.00</TD>"
                                     "<TD>7</TD><TD>RUB</TD><TD>Card</TD><TD>bad</TD></TR></TABLE>";
    // The second date cell is not a date. It is the only row, so the error names row 1.
    account.Pages["user_additional"] = "<TABLE><TR><TD>10:00:00 05/12/2026</TD><TD>never</TD><TD>S</TD>"
                                       "<TD>B</TD></TR></TABLE>";
    FCabinet.SetAccount(account);
    const struct {
        const char* Command;
        const char* Error;
    } lists[] = {
        {" payments 2026-12-01 2026-12-31", "zentik-cli: Не удалось прочитать строку 2 списка платежей из кабинета\n"},
        {" --json payments 2026-12-01 2026-12-31",
         "{\"error\":\"Не удалось прочитать строку 2 списка платежей из кабинета\",\"exit\":3}\n"},
        {" messages 2026-12-01 2026-12-31", "zentik-cli: Не удалось прочитать строку 1 списка сообщений из кабинета\n"},
    };
    for (const auto& c : lists) {
        run = Run(Target() + c.Command);
        EXPECT_EQ(run.Status, 3) << c.Command;
        EXPECT_EQ(run.Out, "") << c.Command;
        EXPECT_EQ(run.Err, c.Error) << c.Command;
    }
}

// The forecast reads the balance history the tray program keeps in its folder; it asks no cabinet.
TEST_F(ZentikCliTest, TheForecastComesFromTheStoredBalanceHistory) {
    // Nothing is stored in this folder at the first run, and that is no failure: the program says
    // there is no history and exits with 0. The closing space separates the assignment from the
    // program's path.
    const std::string env = "ZENTIK_PROGRAM_FOLDER=" + FBox.File("program") + " ";
    // No address, login or password is given; "summary" without a password ends with 64.
    TRun run = Run(env + ZENTIK_CLI_PATH + " --locale ru_RU forecast", "", false);
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Out, "Истории баланса нет: её ведёт zentik, пока он запущен\n"
                       "Прогноза нет: история баланса короче трёх дней\n");

    {
        // The store is filled and closed within this block, before the program is started to read
        // the same files.
        TDM dm(FBox.File("program"));
        dm.DataModuleCreate();
        // The whole part of a date value is its day, so this is midnight today.
        const double today = std::floor(Now().Value);
        ASSERT_TRUE(RecordBalance(dm.ADODSBalanceHistory, 2002, Currency::FromUnits(5), Currency{},
                                  TDateTime{today - 30})); // another subscriber's, taken before
        // Day 20 back gets 500 and today gets 500 - 10 * 20 = 300, 21 readings in all. The added
        // 0.01 of a day puts each at 0:14:24 in the morning.
        for (int d = 20; d >= 0; --d) // 10 a day, read each morning; 300 left today
            ASSERT_TRUE(RecordBalance(dm.ADODSBalanceHistory, 1001, Currency::FromUnits(500 - 10 * (20 - d)),
                                      Currency{}, TDateTime{today - d + 0.01}));
        dm.DataModuleDestroy();
    }
    const TRun text = Run(env + ZENTIK_CLI_PATH + " --locale ru_RU forecast", "", false);
    ASSERT_EQ(text.Status, 0) << text.Err;
    run = Run(env + ZENTIK_CLI_PATH + " --locale ru_RU --json forecast", "", false);
    ASSERT_EQ(run.Status, 0) << run.Err;
    const nlohmann::json f = nlohmann::json::parse(run.Out);
    // The core formats text in Windows-1251 and the program prints UTF-8, so the expected date is
    // converted before it is compared.
    const std::string lastReading =
        FormatDateTime("c", TDateTime{std::floor(Now().Value) + 0.01}, TFormatSettings::Russian());
    // The plain output has to open with the very sentence that the JSON run gives as "text",
    // followed by the time of the last reading and then the average spending.
    EXPECT_EQ(text.Out.rfind(f["text"].get<std::string>() + "\nПо данным на " + Win1251ToUtf8(lastReading) +
                                 "\nРасход в среднем: ",
                             0),
              0u)
        << text.Out;
    // The first ten characters are the date; the time after it is not compared here.
    EXPECT_EQ(f["lastReading"].get<std::string>().substr(0, 10),
              FormatDateTime("yyyy-mm-dd", Now(), TFormatSettings::Russian()).substr(0, 10));
    EXPECT_EQ(f["kind"], "daily");
    EXPECT_EQ(f["balance"], 300);
    // 300 left at 10 a day lasts 30 days. The margins allow for an estimate that does not hit 10
    // exactly: 10.6 a day would give about 28 days, 9.4 about 32.
    EXPECT_NEAR(f["spendPerDay"].get<double>(), 10, 0.6);
    EXPECT_NEAR(f["daysLeft"].get<int>(), 30, 2);
    EXPECT_EQ(f["text"].get<std::string>().rfind("Хватит примерно на ", 0), 0u);

    // Cuts the stored history down to an unfinished tag. The temporary stream closes at the end of
    // the statement, so the text is on disk before the program runs. A damaged history fails with
    // 3, whereas a missing one was reported with 0.
    std::ofstream(FBox.File("program/DB/balance.xml"), std::ios::trunc) << "<xml";
    run = Run(env + ZENTIK_CLI_PATH + " --json forecast", "", false);
    EXPECT_EQ(run.Status, 3);
    EXPECT_NE(run.Err.find("the balance history"), std::string::npos) << run.Err;
    EXPECT_EQ(run.Out, "");
}

TEST_F(ZentikCliTest, WritesTheEventLogWithSecretsMasked) {
    const std::string log = FBox.File("cli.log");
    TRun run = Run(Target() + " --log " + log + " --debug-level 2 summary");
    ASSERT_EQ(run.Status, 0) << run.Err;
    const std::string text = ReadFile(log);
    // The login address is logged with the password's value replaced by asterisks; the login name
    // stays readable.
    EXPECT_NE(text.find("Try Get " + FCabinet.BaseUrl() + "aaa5?cmd=login&login=ivanov&password=*****"),
              std::string::npos);
    EXPECT_NE(text.find("Complete Get"), std::string::npos);
    EXPECT_EQ(text.find("Zk42secret"), std::string::npos);
    // In an address the password's & is written %26, so the encoded form is the one that could
    // leak into the log.
    EXPECT_EQ(text.find("p%26ss"), std::string::npos);
}

} // namespace
} // namespace zentik
