// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <ctime>
#include <fstream>

#include "TestProcess.h"
#include "TestSandbox.h"
#include "TestUnprivileged.h"
#include "core/base/Win1251.h"

namespace zentik {
namespace {

using namespace zentik::test;
using nlohmann::json;

using TRun = TCommandRun;

// zentik-cli against the real demo provider, whose state tells what the commands did.
class ZentikCliDemoTest : public ::testing::Test {
protected:
    // gtest builds a new fixture for each test, so each begins with its own sandbox and its own
    // provider process, and no test sees what another one changed.
    void SetUp() override { StartProvider(); }
    // A provider in the demo's first state.
    void StartProvider() {
        // The old provider object is destroyed before the new one is built. Assigning alone would
        // construct the new one first, with two providers for a moment on the same record file.
        FProvider.reset();
        // Port 0 lets the provider take a free port, which it then tells in its first output line.
        // That file is what Requests() and the login count read later.
        FProvider = std::make_unique<TChildProcess>(std::vector<std::string>{ZENTIK_DEMO_PROVIDER_PATH, "--port", "0",
                                                                             "--record", FBox.File("requests.jsonl")});
        const std::string line = FProvider->ReadLine();
        // rfind with position 0 can match at the start alone, so a result of 0 means "begins
        // with"; the tests below use the same idiom. A failed ASSERT leaves just this function:
        // after SetUp gtest skips the test body, but a test that calls StartProvider itself runs
        // on.
        ASSERT_EQ(line.rfind("LISTENING ", 0), 0u) << line;
        // "LISTENING " is ten characters long, so "LISTENING 40123" gives 40123.
        FPort = std::stoi(line.substr(10));
    }
    // Sets up the provider from outside the program under test, over the provider's own control
    // address. It needs a running provider, and such requests are left out of Requests().
    void Control(const std::string& what, const json& body) {
        httplib::Client control("127.0.0.1", FPort);
        auto answer = control.Post("/control/" + what, body.dump(), "application/json");
        // The result is empty when no answer came at all, so this has to hold before the status
        // and body are looked at.
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->status, 200) << answer->body;
    }
    // Each StartProvider may bring another port, so the address is built at every call. A string
    // kept from before a restart would point at the old provider.
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(FPort); }

    // `env` holds shell assignments; the password is the demo's unless `env` says otherwise.
    TRun Run(const std::string& args, const std::string& env = "", const std::string& input = "") {
        // Names the cabinet fully on the command line, so nothing depends on stored settings. The
        // fixed Russian locale is what lets tests compare sums such as "500,00 р." literally.
        const std::string target =
            "--url " + Base() + "/cgi-bin/ --credit-url " + Base() + "/cgi-bin/auto/ --login demo ";
        // `env` comes after the default because the shell lets the later of two assignments to one
        // name win: "ZENTIK_PASSWORD=demo ZENTIK_PASSWORD='n&w p4ss'" runs with the second. `args`
        // goes through the shell too, so words with spaces need quotes there.
        return RunBare("ZENTIK_PASSWORD=demo " + env, target + "--locale ru_RU " + args, input);
    }
    // No cabinet named: only what the environment and the stored settings (in the sandbox) say. In a session of
    // its own the program has no terminal to ask on, as on a CI machine.
    // `input` is the program's standard input.
    TRun RunBare(const std::string& env, const std::string& args, const std::string& input = "") {
        const std::string errFile = FBox.File("stderr.txt");
        const std::string inFile = FBox.File("stdin.txt");
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before the command opens it. With empty `input` the file is empty and the program meets
        // end of file at once.
        std::ofstream(inFile, std::ios::binary | std::ios::trunc) << input;
        // The two XDG folders lie in the sandbox, so settings stored by one call are there for the
        // next call of the same test, while the user's own are left alone. setsid needs -w to wait
        // for the program and pass its exit status on; without it the status could be that of
        // setsid.
        return RunCommand("XDG_CONFIG_HOME=" + FBox.File("config") + " XDG_DATA_HOME=" + FBox.File("data") + " " + env +
                              " setsid -w " + ZENTIK_CLI_PATH + " " + args + " <" + inFile,
                          errFile);
    }
    json State() {
        // Only the first subscriber is returned, the one the tests log in as. The values are the
        // provider's own, so they show what was really done and not what the program printed.
        httplib::Client control("127.0.0.1", FPort);
        return json::parse(control.Get("/control/state")->body)["subscribers"][0];
    }
    // Counts recorded lines, leaving out those that mention "/control/", as these come from the
    // test itself. The count runs from the start of the test, so a test that wants a difference
    // takes the count before and after.
    int Requests() const {
        std::ifstream in(FBox.File("requests.jsonl"));
        int n = 0;
        for (std::string line; std::getline(in, line);)
            n += line.find("/control/") == std::string::npos;
        return n;
    }

    // Members are destroyed in reverse order, so the provider object goes before the sandbox that
    // holds its record file. Keep this one declared first.
    TSandbox FBox;
    std::unique_ptr<TChildProcess> FProvider;
    // Valid only after StartProvider has read the port; 0 until then.
    int FPort = 0;
};

// Needs neither login nor stored settings: the feed's address is the command's argument. The page
// is checked as bytes, since it is not in UTF-8 like this source.
TEST_F(ZentikCliDemoTest, RendersTheNewsFeedAsTheProgramDoes) {
    TRun run = RunBare("", "news " + Base() + "/rss.xml");
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Out.rfind("<html><head><meta http-equiv=\"content-type\" content=\"text/html; charset=Windows-1251\">"
                            "\r\n",
                            0),
              0u);
    EXPECT_NE(run.Out.find(Utf8ToWin1251("Новый тариф")), std::string::npos); // Windows-1251, as the page says
    // The closing text is 33 characters plus "\r\n", which makes the 35. Whoever changes the text
    // must change the length with it.
    EXPECT_EQ(run.Out.substr(run.Out.size() - 35), "</table><br></font></body></html>\r\n");
    // A page that can't be fetched ends with 3, and the server's status goes to the error output,
    // so a script that redirects the output gets an empty file and no half page.
    run = RunBare("", "news " + Base() + "/missing.xml");
    EXPECT_EQ(run.Status, 3);
    EXPECT_NE(run.Err.find("404"), std::string::npos) << run.Err;
    EXPECT_TRUE(run.Out.empty()); // never part of a page
}

// Checks both forms of output: the text form with Russian formatting, such as "0,90 р.", and the
// JSON form with plain numbers, such as 10240 and 500.
TEST_F(ZentikCliDemoTest, ReadsServicesAndReports) {
    TRun run = Run("services");
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_NE(run.Out.find("Тариф: Безлимитный 100 Мбит/с, Расчетный период: "), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("\n  Скачано в текущем учетном периоде\n    Internet: "), std::string::npos);
    EXPECT_NE(run.Out.find("\n    Internet: , Граница: 10240Mb, Стоимость: 0,90 р.Mb\n"), std::string::npos);
    EXPECT_NE(run.Out.find("\n    10.20.30.40/255.255.255.255\n      Логин: demo\n"), std::string::npos);

    run = Run("--json services");
    ASSERT_EQ(run.Status, 0) << run.Err;
    const json services = json::parse(run.Out);
    ASSERT_EQ(services.size(), 3u);
    EXPECT_EQ(services[0]["prepaid"][0]["mb"], 10240);
    EXPECT_FALSE(services[1]["hasDetails"]);

    // The demo books its rows around the current day, so the period is made wide enough to hold
    // them whenever the test runs.
    run = Run("--json payments 2000-01-01 2100-01-01");
    ASSERT_EQ(run.Status, 0) << run.Err;
    const json payments = json::parse(run.Out);
    ASSERT_EQ(payments.size(), 2u);
    EXPECT_EQ(payments[1]["comments"], "Card id:700100200");
    EXPECT_EQ(payments[1]["sum"], 500);

    run = Run("--json messages 2000-01-01 2100-01-01");
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(json::parse(run.Out).size(), 2u);

    // Traffic takes at most 31 days between its dates, so the wide period used above would be
    // refused here. These two are 30 days apart.
    run = Run("traffic 2026-12-01 2026-12-31");
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_NE(run.Out.find("Сверх предоплаченного  0,000 Mb  0,90 р.  0,00 р.\n"), std::string::npos) << run.Out;
}

// The day `days` before today (after, when negative) as "yyyy-mm-dd": the demo books its rows around the day it
// starts.
std::string DemoDay(int days) {
    const std::time_t now = std::time(nullptr);
    std::tm day{};
    ::localtime_r(&now, &day);
    // The day may fall to zero or below, or past the month's end; mktime brings it back into
    // range. On 5 March of a common year, 7 days before gives day -2, which becomes 26 February.
    day.tm_mday -= days;
    // Noon keeps the date right over a clock change: an hour's shift from midnight could land on
    // the neighbouring day.
    day.tm_hour = 12;
    std::mktime(&day);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &day);
    return text;
}

// The cabinet writes day/month/year whatever the session's locale: payments and messages come out on the days the
// provider booked them (day and month never swapped), and a card payment is found after it was accepted.
TEST_F(ZentikCliDemoTest, CabinetDatesAreReadRightUnderEverySessionLocale) {
    // Unlike Run(), this passes no --locale, so LC_ALL alone decides what the program takes from
    // the session.
    const std::string target = "--url " + Base() + "/cgi-bin/ --login demo ";
    // From 40 days ago to tomorrow: this holds the payments booked 20 and 5 days ago and the
    // message of 7 days ago, with a day to spare at the end.
    const std::string period = " " + DemoDay(40) + " " + DemoDay(-1);
    // The list mixes locales without a country, one that writes the month first and one that
    // writes the day first. A parser that follows the session would read 05/12 as 12 May under
    // en_US.
    for (const char* locale : {"C.UTF-8", "POSIX", "en_US.UTF-8", "ru_RU.UTF-8"}) {
        SCOPED_TRACE(locale);
        const std::string env = std::string("ZENTIK_PASSWORD=demo LC_ALL=") + locale;
        TRun run = RunBare(env, target + "--json payments" + period);
        ASSERT_EQ(run.Status, 0) << run.Err;
        const json payments = json::parse(run.Out);
        ASSERT_EQ(payments.size(), 2u) << run.Out;
        EXPECT_EQ(payments[0]["date"], DemoDay(20) + "T12:30:00");
        EXPECT_EQ(payments[1]["date"], DemoDay(5) + "T09:15:00");
        EXPECT_EQ(payments[1]["dateEnter"], DemoDay(5) + "T09:15:00");

        run = RunBare(env, target + "--json messages" + period);
        ASSERT_EQ(run.Status, 0) << run.Err;
        const json messages = json::parse(run.Out);
        // Without a message the loop below would pass with nothing checked, and messages[0] would
        // not exist.
        ASSERT_FALSE(messages.empty());
        for (const auto& m : messages)
            EXPECT_NE(m["sendDate"].get<std::string>().rfind("1899", 0), 0u) << m.dump();
        EXPECT_EQ(messages[0]["sendDate"], DemoDay(7) + "T10:00:00");
    }
    // This comes after the loop because it adds a payment: done earlier, it would break the count
    // of two that each locale is checked for. The sum is printed as "500,00 р." under C.UTF-8 as
    // well.
    TRun run = RunBare("ZENTIK_PASSWORD=demo LC_ALL=C.UTF-8 ZENTIK_CARD_SECRET=1234567890123",
                       target + "replenish 100234 700100300");
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Out, "Счёт пополнен картой 700100300 на 500,00 р.\n");
}

// The commands build on one another against a single provider, so their order matters: the card
// must be used before it can be refused as used, and the password change comes last because Run()
// logs in with "demo".
TEST_F(ZentikCliDemoTest, ActionsShowUpInTheProvidersState) {
    TRun run = Run("send-message 'Вопрос' 'Когда подключат 200 Мбит/с?'");
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Out, "Сообщение отправлено\n");

    run = Run("replenish 100234 700100300", "ZENTIK_CARD_SECRET=1234567890123");
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Out, "Счёт пополнен картой 700100300 на 500,00 р.\n");
    run = Run("replenish 100234 700100300", "ZENTIK_CARD_SECRET=1234567890123"); // the card is used up
    EXPECT_EQ(run.Status, 3);
    EXPECT_EQ(run.Err.rfind("zentik-cli: Ошибка Card 700100300: ", 0), 0u) << run.Err;

    run = Run("--json credit max 100234");
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Out, "{\"account\":100234,\"maxCredit\":1500}\n");
    // 700 lies within the maximum of 1500 just reported, and 5000 lies above it. The refused
    // request must leave the credit at 700.00, as the state shows at the end.
    run = Run("credit set 100234 700");
    ASSERT_EQ(run.Status, 0) << run.Err;
    run = Run("credit set 100234 5000");
    EXPECT_EQ(run.Status, 3);

    // The new password has a space and an ampersand on purpose: it must reach the provider whole,
    // although "&" separates fields in a query. The single quotes are for the shell.
    run = Run("change-password", "ZENTIK_OLD_PASSWORD=demo ZENTIK_NEW_PASSWORD='n&w p4ss'");
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Out, "Пароль изменён\n");
    EXPECT_EQ(Run("summary").Status, 2) << "the old password no longer logs in";
    EXPECT_EQ(Run("--json credit max 100234", "ZENTIK_PASSWORD='n&w p4ss'").Status, 0);

    const json state = State();
    EXPECT_EQ(state["password"], "n&w p4ss");
    EXPECT_EQ(state["sent"][0]["subject"], "Вопрос");
    EXPECT_EQ(state["sent"][0]["body"], "Когда подключат 200 Мбит/с?");
    EXPECT_EQ(state["payments"].back()["comments"], "Card id:700100300");
    // The first balance was 1234.56. One card of 500 makes 1734.56; had the second, refused
    // attempt also been credited, it would be 2234.56.
    EXPECT_EQ(state["accounts"][0]["balance"], "1734.56");
    EXPECT_EQ(state["accounts"][0]["credit"], "700.00");

    // Nothing secret in what the terminal saw.
    EXPECT_EQ(run.Out.find("p4ss"), std::string::npos);
}

// A cabinet that carries an action out and loses its answer, or breaks the request off before it runs: the program
// looks at what the provider holds and tells that, ending with 0 when the action is found done. An action is never
// told as failed when it was done, nor sent twice.
TEST_F(ZentikCliDemoTest, AnActionWhoseAnswerIsLostIsLookedUpBeforeAnythingIsSaid) {
    // The two ways to lose an answer: with lostAnswer the provider carries the request out, with
    // drop it doesn't. The program sees no answer in either case and has to find out which it was.
    const json lost = {{"path", "/cgi-bin/"}, {"lostAnswer", true}};
    const json dropped = {{"path", "/cgi-bin/"}, {"drop", true}};
    const std::string card = "ZENTIK_CARD_SECRET=1234567890123";
    const std::string passwords = "ZENTIK_OLD_PASSWORD=demo ZENTIK_NEW_PASSWORD=n3w-pass";
    // Takes the fault by value, so the shared `lost` and `dropped` stay as they are. The query
    // ties the fault to one command; logins go below the same path and have to get through.
    auto on = [](json fault, const char* query) {
        fault["query"] = query;
        return fault;
    };
    // Each row gives the faults, the command and what must hold afterwards. A lost answer to a
    // credited card gives status 0 and 1734.56; the same loss with a wrong secret code gives 3 and
    // 1234.56. A lost message gives 3 although one was delivered, because the program says merely
    // that it may have arrived.
    const struct {
        const char* Name;
        // A list, because one row also breaks the check that follows: the password is changed,
        // then logins with the new one get status 503. The fault names the new password, so the
        // first login with the old one still works.
        std::vector<json> Faults;
        std::string Args, Env;
        // Chooses the stream as well: with 0 the text is looked for in the output, otherwise in
        // the error output.
        int Status;
        std::string Says; // the start of what it printed, or of its error
        // This and the next three are the provider's state after the command. In a fresh demo they
        // are "demo", "1234.56", "0.00" and 0.
        const char* Password;
        const char* Balance;
        const char* Credit;
        std::size_t Sent;
    } cases[] = {
        {"card credited, answer lost",
         {on(lost, "cmd=user_replenish")},
         "replenish 100234 700100300",
         card,
         0,
         "Счёт пополнен картой 700100300 на 500,00 р.",
         "demo",
         "1734.56",
         "0.00",
         0},
        {"card refused, answer lost",
         {on(lost, "cmd=user_replenish")},
         "replenish 100234 700100300",
         "ZENTIK_CARD_SECRET=1",
         3,
         "zentik-cli: Ошибка Card 700100300: карта не принята",
         "demo",
         "1234.56",
         "0.00",
         0},
        {"card request broken off",
         {on(dropped, "cmd=user_replenish")},
         "replenish 100234 700100300",
         card,
         3,
         "zentik-cli: Ответ на оплату картой 700100300 не пришёл, и платежа по ней пока нет",
         "demo",
         "1234.56",
         "0.00",
         0},
        {"card answered slowly",
         {{{"path", "/cgi-bin/user5"}, {"query", "cmd=user_replenish"}, {"delayMs", 2500}}},
         "replenish 100234 700100300",
         card,
         0,
         "Счёт пополнен картой 700100300 на 500,00 р.",
         "demo",
         "1734.56",
         "0.00",
         0},
        {"message delivered, answer lost",
         {on(lost, "cmd=user_additional&message")},
         "send-message 'Тема' 'Текст'",
         "",
         3,
         "zentik-cli: Ответ на отправку сообщения не пришёл: сообщение могло дойти до провайдера",
         "demo",
         "1234.56",
         "0.00",
         1},
        {"password changed, answer lost",
         {on(lost, "cmd=user_settings")},
         "change-password",
         passwords,
         0,
         "Пароль изменён",
         "n3w-pass",
         "1234.56",
         "0.00",
         0},
        {"password request broken off",
         {on(dropped, "cmd=user_settings")},
         "change-password",
         passwords,
         3,
         "zentik-cli: Кабинет не изменил пароль",
         "demo",
         "1234.56",
         "0.00",
         0},
        {"password changed, answer lost, cabinet gone",
         {on(lost, "cmd=user_settings"),
          {{"path", "/cgi-bin/aaa5"}, {"query", "password=n3w-pass"}, {"status", 503}, {"count", 5}}},
         "change-password",
         passwords,
         3,
         "zentik-cli: Ответ на смену пароля не пришёл, и проверить новый пароль не удалось",
         "n3w-pass",
         "1234.56",
         "0.00",
         0},
        {"credit set, answer lost",
         {on(lost, "cmd=setcredit")},
         "credit set 100234 700",
         "",
         0,
         "Кредит 700,00 р. на счёт 100234 установлен",
         "demo",
         "1234.56",
         "700.00",
         0},
        {"credit request broken off",
         {on(dropped, "cmd=setcredit")},
         "credit set 100234 700",
         "",
         3,
         "zentik-cli: Ответ на установку кредита не пришёл, и такого кредита на счёте нет",
         "demo",
         "1234.56",
         "0.00",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each row needs the first state again, as a used card or a changed password would spoil
        // the next one. It must come before the faults, which are given to the running provider.
        StartProvider();
        for (const json& fault : c.Faults)
            Control("fault", fault);
        const TRun run = Run(c.Args, c.Env);
        EXPECT_EQ(run.Status, c.Status) << run.Err;
        // Compares the beginning only, so advice that follows the stated outcome is free to
        // change.
        EXPECT_EQ((c.Status == 0 ? run.Out : run.Err).rfind(c.Says, 0), 0u) << run.Out << run.Err;
        const json state = State();
        EXPECT_EQ(state["password"], c.Password);
        EXPECT_EQ(state["accounts"][0]["balance"], c.Balance);
        EXPECT_EQ(state["accounts"][0]["credit"], c.Credit);
        EXPECT_EQ(state["sent"].size(), c.Sent);
    }
}

// A credit whose answer is lost is told as set only when the account it was asked for holds it now and did not
// before: a credit already held, another one, or one on another account says nothing of this request.
TEST_F(ZentikCliDemoTest, ALostCreditIsToldSetOnlyWhenTheAccountAskedForTookIt) {
    // Here the query is part of both faults, since all rows are about the same command.
    const json lost = {{"path", "/cgi-bin/"}, {"query", "cmd=setcredit"}, {"lostAnswer", true}};
    const json dropped = {{"path", "/cgi-bin/"}, {"query", "cmd=setcredit"}, {"drop", true}};
    // What decides is the credit before and after. With 700.00 held and 700 asked for, finding
    // 700.00 later proves nothing, so the program says it could not find out. With 700.00 held and
    // 500 asked for, the missing 500 shows that the request was not carried out.
    const struct {
        const char* Name;
        const char* Held; // the first account's credit before
        json Fault;
        const char* Args;
        int Status;
        const char* Says;
        // In the order of the provider's accounts: 100234, then 100235. In the last row the first
        // account holds the very 300 asked for on the second, which must not be taken for success.
        const char* Credits[2]; // what the two accounts hold after
    } cases[] = {
        {"another credit held, this one set", "300.00", lost, "credit set 100234 700", 0,
         "Кредит 700,00 р. на счёт 100234 установлен", {"700.00", "0.00"}},
        {"another credit held, this one not set", "700.00", dropped, "credit set 100234 500", 3,
         "zentik-cli: Ответ на установку кредита не пришёл, и такого кредита на счёте нет", {"700.00", "0.00"}},
        {"the same credit held already", "700.00", dropped, "credit set 100234 700", 3,
         "zentik-cli: Ответ на установку кредита не пришёл, и узнать, установлен ли кредит, не удалось",
         {"700.00", "0.00"}},
        {"the credit asked for held by the other account", "300.00", dropped, "credit set 100235 300", 3,
         "zentik-cli: Ответ на установку кредита не пришёл, и такого кредита на счёте нет", {"300.00", "0.00"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        StartProvider();
        // Sets the first account's credit directly, so no credit request is used up before the
        // fault is in place. The second account keeps its 0.00.
        Control("balance", {{"account", 100234}, {"credit", c.Held}});
        Control("fault", c.Fault);
        const TRun run = Run(c.Args);
        EXPECT_EQ(run.Status, c.Status) << run.Err;
        EXPECT_EQ((c.Status == 0 ? run.Out : run.Err).rfind(c.Says, 0), 0u) << run.Out << run.Err;
        const json state = State();
        EXPECT_EQ(state["accounts"][0]["credit"], c.Credits[0]);
        EXPECT_EQ(state["accounts"][1]["credit"], c.Credits[1]);
    }
}

// The steps depend on each other: the settings are stored first, then shown, then looked up in the
// file, and at last used by commands that are given no address, login or password.
TEST_F(ZentikCliDemoTest, RunsFromTheStoredSettingsAndTheProvidersConfiguration) {
    // 64 is the customary exit code for wrong usage; 2 would mean a refused login and 3 a failed
    // request.
    EXPECT_EQ(RunBare("", "summary").Status, 64) << "nothing stored yet";
    ASSERT_EQ(RunBare("", "settings set WEBRoot " + Base() + "/zentik").Status, 0);
    ASSERT_EQ(RunBare("", "settings set Login demo").Status, 0);
    // The value is taken from the environment, so the command line names the setting alone.
    TRun run = RunBare("ZENTIK_PASSWORD=demo", "settings set Password");
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(RunBare("", "settings set Password extra").Status, 64) << "never from an argument";
    EXPECT_EQ(RunBare("", "settings set Colour red").Status, 64);
    EXPECT_EQ(RunBare("", "settings set WEBRoot ftp://x/").Status, 64);
    // The warning's values as the window's settings page keeps them.
    EXPECT_EQ(RunBare("", "settings set LowBalanceSum 150,5").Status, 0);
    // Refused values come between the accepted ones on purpose: the listing below must show 5 and
    // 150.5, so a refusal must not have touched what was stored.
    EXPECT_EQ(RunBare("", "settings set LowBalanceDays 150").Status, 64);
    EXPECT_EQ(RunBare("", "settings set LowBalanceSum lots").Status, 64);
    EXPECT_EQ(RunBare("", "settings set LowBalanceDays 5").Status, 0);

    run = RunBare("", "settings");
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_NE(run.Out.find("Login                   demo\n"), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("Password                set\n"), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("пароль хранится: в файле: связка ключей недоступна\n"), std::string::npos) << run.Out;
    // The sum was typed as "150,5" and is shown with a point: both separators stand for the same
    // number.
    EXPECT_NE(run.Out.find("LowBalanceDays          5\nLowBalanceSum           150.5\n"), std::string::npos) << run.Out;

    const std::string registry = ReadFile(FBox.File("config/zentik/registry.reg"));
    EXPECT_EQ(registry.rfind("Windows Registry Editor Version 5.00\n", 0), 0u);
    // The password is kept as a binary value and not as readable text. The check covers the
    // leading bytes, which is enough to tell the form.
    EXPECT_NE(registry.find("\"Password\"=hex:5a,44,50,31,"), std::string::npos) << registry;
    EXPECT_NE(registry.find("\"WEBRoot\"=\"" + Base() + "/zentik\""), std::string::npos);

    run = RunBare("", "config");
    ASSERT_EQ(run.Status, 0) << run.Err;
    // The address was stored without a slash at the end and is shown with one, while the file
    // above keeps it as typed.
    EXPECT_NE(run.Out.find("Web root: " + Base() + "/zentik/\n"), std::string::npos) << run.Out;
    // The first name tried gives no answer, so the program goes on to default.ini. A missing file
    // there is not an error.
    EXPECT_NE(run.Out.find("  demo.ini: no answer\n  default.ini: used\n"), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("[Options] HTTPNativeURL = " + Base() + "/cgi-bin/\n"), std::string::npos);
    EXPECT_NE(run.Out.find("[EchoRequest] AllowIP = 127.0.0.1\n"), std::string::npos);
    EXPECT_NE(run.Out.find("[Debug] DebugLevel = 2\n"), std::string::npos) << "the provider's, not this program's";

    // The cabinet's address now has to come from the provider's configuration, as only the web
    // root is stored.
    run = RunBare("", "--locale ru_RU summary");
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_NE(run.Out.find("Абонент:        Иванов Иван Петрович\n"), std::string::npos) << run.Out;
    run = RunBare("", "--json credit max 100234");
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Out, "{\"account\":100234,\"maxCredit\":1500}\n");
}

// A script keeps passwords off the command line and out of the environment: one line of standard input each. A
// changed password replaces the stored one, so the next run still logs in.
TEST_F(ZentikCliDemoTest, PasswordsComeFromStandardInputAndAChangedOneIsStored) {
    ASSERT_EQ(RunBare("", "settings set WEBRoot " + Base() + "/zentik").Status, 0);
    ASSERT_EQ(RunBare("", "settings set Login demo").Status, 0);
    TRun run = RunBare("", "settings set Password --password-stdin", "demo\n");
    ASSERT_EQ(run.Status, 0) << run.Err;
    ASSERT_EQ(RunBare("", "summary").Status, 0);

    // The old password comes first, the new one second. The first line ends in "\r\n": the
    // carriage return must be dropped with the newline, or the old password would be wrong.
    run = RunBare("", "change-password --password-stdin", "demo\r\nn&w p4ss\n");
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Out, "Пароль изменён и сохранён\n");
    EXPECT_EQ(State()["password"], "n&w p4ss");
    run = RunBare("", "summary");
    EXPECT_EQ(run.Status, 0) << "the stored password is the new one: " << run.Err;

    // --login overrides the stored login for this run. With --json an error is an object too, and
    // it carries the same number as the exit status.
    run = RunBare("", "--json --login demo2 change-password --password-stdin", "y\nz\n");
    EXPECT_EQ(run.Status, 2);
    EXPECT_EQ(json::parse(run.Err), (json{{"error", "Неверный логин или пароль"}, {"exit", 2}}));

    // The stored password is another login's: it stays.
    ASSERT_EQ(RunBare("", "settings set Login someone").Status, 0);
    // Changes the password back to "demo", for the login "demo", while "someone" is the stored
    // login. The change succeeds at the provider, and "stored" is false.
    run = Run("--json change-password --password-stdin", "", "n&w p4ss\ndemo\n");
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Out, "{\"changed\":true,\"stored\":false}\n");
    ASSERT_EQ(RunBare("", "settings set Login demo").Status, 0);
    // The stored password is still "n&w p4ss" and the provider now wants "demo", so a refused
    // login proves that the stored one was left alone.
    EXPECT_EQ(RunBare("", "summary").Status, 2) << "still the password stored before";

    // The commands above have sent requests, so the count is taken here and compared after the
    // refusals.
    const int before = Requests();
    const struct {
        std::string Args, Input, Message;
    } refused[] = {
        {"change-password --password-stdin", "only the old\n",
         "--password-stdin: standard input ended before the new password"},
        {"summary --password-stdin", "", "--password-stdin: standard input ended before the password"},
        {"--password x --password-stdin summary", "x\n", "--password and --password-stdin exclude each other"},
        {"settings --password-stdin", "x\n", "--password-stdin: settings needs no password"},
    };
    for (const auto& c : refused) {
        run = RunBare("", c.Args, c.Input);
        EXPECT_EQ(run.Status, 64) << c.Args;
        EXPECT_EQ(run.Err, "zentik-cli: " + c.Message + " (see zentik-cli --help)\n") << c.Args;
    }
    EXPECT_EQ(Requests(), before) << "nothing is sent for refused input";
}

TEST_F(ZentikCliDemoTest, BadInputIsRefusedBeforeAnyRequest) {
    // Run() supplies a valid address and login, so the input named in each row is all that can be
    // refused. A wrong card number is quoted in the message, but a wrong secret code is not. From
    // 1 November to 3 December is 32 days, one too many, and the same two dates in reverse order
    // are refused alike.
    struct {
        std::string Args, Env, Message;
    } cases[] = {
        {"replenish 100234 12ab", "ZENTIK_CARD_SECRET=1", "the card number must be a number, not '12ab'"},
        {"replenish 100234 700100300", "ZENTIK_CARD_SECRET=12x", "the card's secret code must be a number"},
        {"replenish 100234 700100300", "", "no terminal to ask on: set ZENTIK_CARD_SECRET"},
        {"payments 2026-13-01 2026-12-31", "", "'2026-13-01' is not a date YYYY-MM-DD"},
        {"messages 2026-12-01 yesterday", "", "'yesterday' is not a date YYYY-MM-DD"},
        {"traffic 2026-11-01 2026-12-03", "", "the period is too long: at most 31 days for traffic"},
        {"traffic 2026-12-03 2026-11-01", "", "the period is too long: at most 31 days for traffic"},
        {"send-message '' body", "", "a message needs a subject and a body"},
        {"credit set 100234 -5", "", "the credit sum must be a positive whole number, not '-5'"},
        {"change-password", "ZENTIK_OLD_PASSWORD=a", "no terminal to ask on: set ZENTIK_NEW_PASSWORD"},
    };
    for (const auto& c : cases) {
        TRun run = Run(c.Args, c.Env);
        EXPECT_EQ(run.Status, 64) << c.Args;
        EXPECT_EQ(run.Err, "zentik-cli: " + c.Message + " (see zentik-cli --help)\n") << c.Args;
    }
    // From 1 November to 2 December is 30 + 1 = 31 days, the longest period allowed.
    EXPECT_EQ(Run("traffic 2026-11-01 2026-12-02").Status, 0) << "exactly 31 days apart is accepted";
    // Counted from the start of the test, so the three requests of the accepted command leave none
    // for the refused rows.
    EXPECT_EQ(Requests(), 3) << "only the accepted traffic request reached the provider (login, its redirect, report)";
}

// Every user of the machine reads a process's arguments and, were it dumpable, could look into its memory: a
// password given with --password is gone from /proc/PID/cmdline while the program waits for the cabinet, and the
// process is kept out of dumps (its /proc entries belong to root, even when another user runs it).
TEST_F(ZentikCliDemoTest, APasswordArgumentIsWipedAndTheProcessIsUndumpable) {
    // Every /proc entry of root's processes is root's anyway: another user runs it, from a copy and with folders of
    // its own, as the build tree and the sandbox may be out of that user's reach.
    const bool asAnotherUser = ::geteuid() == 0;
    std::string program = ZENTIK_CLI_PATH, home = FBox.Path().string(), locales;
    // When the tests don't run as root, the program is started in place as the same user, and
    // `locales` stays empty.
    if (asAnotherUser) {
        program = CopyForUnprivileged(FBox, ZENTIK_CLI_PATH);
        home = UnprivilegedFolder(FBox, "home").string();
        locales = LocalesForUnprivileged(FBox);
    }
    // The password may share an argument with its option or stand in the next one, and both have
    // to be wiped. In the first form the "--password" part must survive in the same argument.
    const std::vector<std::vector<std::string>> forms = {{"--password=demo-secret"}, {"--password", "demo-secret"}};
    // Looks for the login's path with its quotes, so a longer path that merely begins with it is
    // not counted.
    const auto loginsRecorded = [this] {
        std::ifstream in(FBox.File("requests.jsonl"));
        int n = 0;
        for (std::string line; std::getline(in, line);)
            n += line.find("\"/cgi-bin/aaa5\"") != std::string::npos;
        return n;
    };
    // The provider and its record live through both forms, so the expected number grows: 1 login
    // in the first round, 2 in the second.
    int logins = 0;
    for (const auto& form : forms) {
        SCOPED_TRACE(form[0]);
        // Holds the login back for three seconds, which is the time the checks below have to read
        // /proc while the program still runs.
        Control("fault", {{"path", "/cgi-bin/aaa5"}, {"delayMs", 3000}, {"count", 1}});
        // env and setpriv each replace themselves with the program they start, so the process id
        // stays the same and Pid() is that of zentik-cli. A shell in between could break that.
        std::vector<std::string> argv = {"/usr/bin/env", "XDG_CONFIG_HOME=" + home + "/config",
                                         "XDG_DATA_HOME=" + home + "/data"};
        if (!locales.empty())
            argv.push_back("LOCPATH=" + locales);
        if (asAnotherUser)
            argv.insert(argv.end(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
        argv.insert(argv.end(), {program, "--url", Base() + "/cgi-bin/", "--login", "demo"});
        argv.insert(argv.end(), form.begin(), form.end());
        argv.push_back("summary");
        TChildProcess cli(argv);
        const std::string proc = "/proc/" + std::to_string(cli.Pid());
        // Until the provider has the login, which then waits there: the program has read its arguments.
        ++logins;
        // Waits at most 1000 times 10 ms, about ten seconds. Signal 0 sends nothing and merely
        // asks whether the process is there, so a program that is gone ends the wait early.
        for (int i = 0; i < 1000 && loginsRecorded() < logins && ::kill(cli.Pid(), 0) == 0; ++i)
            ::usleep(10000);
        ASSERT_EQ(loginsRecorded(), logins) << "the program did not ask the cabinet";
        const std::string cmdline = ReadFile(proc + "/cmdline");
        // Shows that a real command line was read. Were it empty, because the process had ended,
        // the search for the password below would pass without proving anything.
        ASSERT_NE(cmdline.find("summary"), std::string::npos) << cmdline;
        EXPECT_EQ(cmdline.find("demo-secret"), std::string::npos) << cmdline;
        EXPECT_NE(cmdline.find("--password"), std::string::npos) << "the option itself stays";
        struct stat st {};
        ASSERT_EQ(::stat((proc + "/status").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u) << "a dumpable process's entries are its user's";
    }
}

// A network that wants a sign-in (a hotel's, a train's) answers in the cabinet's place: the command says so and ends
// with the connection error's code; nothing is sent to the cabinet without a session key.
TEST_F(ZentikCliDemoTest, ASignInPortalIsNamedAndNothingGoesWithoutASession) {
    // A portal can answer in the cabinet's place itself or redirect to a sign-in page elsewhere;
    // the program must recognise both.
    const json faults[] = {{{"path", "/cgi-bin/"}, {"portal", true}, {"count", -1}},
                           {{"path", "/cgi-bin/"},
                            {"portal", true},
                            {"location", "http://127.0.0.2:9/login"},
                            {"count", -1}}};
    for (const json& fault : faults) {
        SCOPED_TRACE(fault.dump());
        // Clears the previous round's portal first, so each form is tested by itself.
        Control("clear-faults", json::object());
        Control("fault", fault);
        const TRun run = Run("summary");
        EXPECT_EQ(run.Status, 3);
        EXPECT_EQ(run.Out, "");
        EXPECT_NE(run.Err.find("Сеть требует входа в систему (портал)"), std::string::npos) << run.Err;
        // The session key belongs between "/cgi-bin/" and "&cmd", so this text in the record would
        // mean a command sent with an empty key. The record is not emptied between rounds, so it
        // covers the earlier one too.
        EXPECT_EQ(ReadFile(FBox.File("requests.jsonl")).find("/cgi-bin/&cmd"), std::string::npos);
    }
    // With the portal gone the same command must work at once: meeting it must leave nothing
    // behind that stops the next login.
    Control("clear-faults", json::object());
    const TRun back = Run("summary");
    EXPECT_EQ(back.Status, 0) << back.Err;
}

} // namespace
} // namespace zentik
