// SPDX-License-Identifier: GPL-3.0-or-later
#include "TDemoPages.h"

#include <cmath>
#include <cstdio>

namespace zentik::demo {
namespace {

// Renders the demo provider's answers as text: cabinet pages from a subscriber's data, fixed
// notices, a news feed and the client's configuration. Most cabinet pages are assembled the same
// way: the values are formatted by the Cabinet functions or escaped, joined into table rows by Row
// or Labelled, and wrapped by Page. The functions keep no state between calls and change nothing
// they are given, so the caller must hold whatever lock protects the subscriber while a page is
// built. The markers and the column order are what a reader of these pages has to go by, so they
// are part of the interface.
const TFormatSettings& CabinetFormat() {
    static const TFormatSettings fs = [] {
        TFormatSettings f;
        f.DecimalSeparator = '.';
        // Zero stands for no separator at all: a thousand and a half is written 1500.00, with
        // nothing between the digits.
        f.ThousandSeparator = 0;
        f.DateSeparator = '/';
        f.TimeSeparator = ':';
        return f;
    }();
    return fs;
}

// Cell values cannot hold markup: the cabinet escapes it.
std::string Escape(const std::string& text) {
    // Goes through the text once, so the ampersand of an entity just written is not escaped again.
    // Working byte by byte does not harm UTF-8, whose multi-byte characters contain no ASCII
    // bytes. Quotes are left as they are, which suits cell text but not attribute values.
    std::string out;
    for (char c : text) {
        if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '&')
            out += "&amp;";
        else
            out += c;
    }
    return out;
}

// Cells go in exactly as given, so text must pass through Escape first. This lets ServiceListPage
// hand over a cell that already contains an entity.
std::string Row(std::initializer_list<std::string> cells) {
    std::string row = "<TR>";
    for (const auto& c : cells)
        row += "<TD>" + c + "</TD>";
    return row + "</TR>\r\n";
}

std::string Labelled(const std::string& marker, const std::string& value) {
    // The closing and opening cell tags between marker and value are exactly nine characters long.
    // Any space or attribute added here would shift the value from where it is expected.
    return "<TR><TD>" + marker + "</TD><TD>" + value + "</TD></TR>\r\n";
}

const char* const kHead = "<HTML><HEAD><TITLE>Личный кабинет</TITLE></HEAD>\r\n<BODY>\r\n";
const char* const kTail = "</BODY></HTML>\r\n";

std::string Page(const std::string& body) {
    return kHead + body + kTail;
}

bool InRange(TDateTime t, TDateTime from, TDateTime to) {
    // The range names minutes: the end minute is included whole.
    return t.Value >= from.Value - 1e-9 && t.Value < to.Value + 60.0 / 86400;
}

// "Mon Dec 1 00:00:00 2026", the C library's time stamp without its padding.
std::string Stamp(TDateTime t) {
    // The names are spelled out here so that the stamp stays English whatever the locale.
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    TDateParts p = DecodeDateTime(t);
    // Day 0 of TDateTime is Saturday, 30 December 1899. Adding 6 modulo 7 therefore gives index 6,
    // "Sat", and the second modulo keeps the index in range for days before that date.
    long long day = static_cast<long long>(std::floor(t.Value));
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s %s %d %02d:%02d:%02d %d", days[((day + 6) % 7 + 7) % 7], months[p.Month - 1],
                  p.Day, p.Hour, p.Minute, p.Second, p.Year);
    return buf;
}

} // namespace

std::string CabinetDate(TDateTime t) {
    // In this format "nn" means minutes, since "mm" is the month.
    return FormatDateTime("hh:nn:ss dd/mm/yyyy", t, CabinetFormat());
}
std::string CabinetMoney(Currency c) {
    return FormatMoneyNumber(c, CabinetFormat(), 2);
}
std::string CabinetVolume(double mb) {
    char buf[64];
    // Three decimals, so 85.25 becomes 85.250. The decimal point comes from the C locale, so the
    // program must keep a numeric locale that uses a point.
    std::snprintf(buf, sizeof buf, "%.3f", mb);
    return buf;
}

std::string LoginFormPage() {
    // The field names and the hidden cmd=login are the parameters that TDemoProvider::Login reads.
    // The action is relative, so the form has to be served from a path under /cgi-bin/ to reach
    // the login.
    return "<HTML><HEAD><TITLE>Вход в личный кабинет</TITLE></HEAD>\r\n<BODY>\r\n"
           "<FORM method=\"get\" action=\"aaa5\"><INPUT type=\"hidden\" name=\"cmd\" value=\"login\">\r\n"
           "Логин: <INPUT class=\"form-field\" name=\"login\"><BR>\r\n"
           "Пароль: <INPUT class=\"form-field\" type=\"password\" name=\"password\"><BR>\r\n"
           "<INPUT type=\"submit\" value=\"Войти\"></FORM>\r\n</BODY></HTML>\r\n";
}

std::string AccessDeniedPage() {
    // The same answer serves an unknown login and a wrong password.
    return Page("<P>M_ACCESS_DENIED Неверный логин или пароль.</P>\r\n");
}
std::string UnknownCommandPage() {
    return Page("<P>Неизвестная команда.</P>\r\n");
}
std::string BadPeriodPage() {
    return Page("<P>Период задан неверно.</P>\r\n");
}

std::string SummaryPage(const TDemoSubscriber& s) {
    // Stays a default account when no number matches BasicAccount, so the page is still produced,
    // only without real figures.
    TDemoAccount basic;
    for (const auto& a : s.Accounts)
        if (a.Number == s.BasicAccount)
            basic = a;
    std::string body = "<H1>Сводка по счёту</H1>\r\n<TABLE>\r\n";
    body += Labelled("M_ID", std::to_string(s.Id));
    body += Labelled("M_LOGIN", Escape(s.Login));
    body += Labelled("M_FULL_NAME", Escape(s.FullName));
    body += Labelled("M_BASIC_ACCOUNT", std::to_string(s.BasicAccount));
    body += Labelled("M_BASIC_ACCOUNT_BALANCE", CabinetMoney(basic.Balance));
    body += Labelled("M_BASIC_ACCOUNT_CREDIT", CabinetMoney(basic.Credit));
    // The marker changes along with the text: the state can be read from whether the ON or the OFF
    // marker is present.
    body += s.Blocked ? Labelled("M_BLOCK_ON", "Заблокирован") : Labelled("M_BLOCK_OFF", "Не заблокирован");
    body += s.InternetOn ? Labelled("M_INT_ON", "Включен") : Labelled("M_INT_OFF", "Выключен");
    body += "</TABLE>\r\n<H2>Счета</H2>\r\nM_USER_ACCOUNTS\r\n<TABLE>\r\n";
    // These rows carry no markers of their own. The M_USER_ACCOUNTS line ahead of the table
    // announces them, and the cells are told apart by position.
    for (const auto& a : s.Accounts)
        body += Row({std::to_string(a.Number), CabinetMoney(a.Balance), CabinetMoney(a.Credit)});
    return Page(body + "</TABLE>\r\n");
}

std::string ServiceListPage(const TDemoSubscriber& s) {
    std::string body = "<H1>Услуги</H1>\r\n<TABLE>\r\n";
    for (const auto& v : s.Services) {
        // The name is escaped before the command is appended, because the command already has its
        // ampersand written as an entity; escaping the whole cell would spoil it. A service
        // without details gets no command.
        std::string name = Escape(v.Name);
        if (v.HasDetails)
            name += " cmd=user_service_info&amp;service_id=" + std::to_string(v.Id);
        // The two amounts are inserted without escaping, so they have to remain plain numbers.
        body += Row({std::to_string(v.Id), Escape(v.Extra), name, Escape(v.Tariff),
                     Stamp(v.PeriodStart) + " - " + Stamp(v.PeriodEnd), v.Amount1, v.Amount2});
    }
    return Page(body + "</TABLE>\r\n");
}

std::string ServiceDetailPage(const TDemoService& v) {
    // The client skips the first twelve characters, "<HTML><BODY>".
    std::string page = "<HTML><BODY>\r\n<TABLE>\r\n";
    // This first table has no marker and is known by its place; the three after it are each
    // introduced by one. An empty list still yields its marker and an empty table, so the sequence
    // stays the same.
    for (const auto& d : v.Downloaded)
        page += Row({Escape(d.TrafficClass), CabinetVolume(d.Mb)});
    page += "</TABLE>\r\nM_IP_GROUPS\r\n<TABLE>\r\n";
    for (const auto& g : v.IPGroups)
        page += Row({Escape(g.IP), Escape(g.Mask), Escape(g.Login), Escape(g.Extra)});
    page += "</TABLE>\r\nM_BORDERS\r\n<TABLE>\r\n";
    for (const auto& b : v.Borders)
        page += Row({Escape(b.TrafficClass), std::to_string(b.BorderMb), CabinetMoney(b.Cost), Escape(b.Extra)});
    page += "</TABLE>\r\nM_PREPAID\r\n<TABLE>\r\n";
    for (const auto& p : v.Prepaid)
        page += Row({Escape(p.TrafficClass), CabinetVolume(p.Mb)});
    // Only the tail is shared with the other pages; kHead would put a title inside the skipped
    // characters.
    return page + "</TABLE>\r\n" + kTail;
}

std::string PaymentsPage(const TDemoSubscriber& s, TDateTime from, TDateTime to) {
    std::string body = "<H1>Платежи</H1>\r\n<TABLE>\r\n";
    // The range is tested against Date, not DateEnter. Rows keep their stored order, so a payment
    // made by card during the run comes last.
    for (const auto& p : s.Payments)
        if (InRange(p.Date, from, to))
            body += Row({CabinetDate(p.Date), CabinetDate(p.DateEnter), CabinetMoney(p.Sum),
                         CabinetMoney(p.SumCurrency), Escape(p.TypeCurrency), Escape(p.Type), Escape(p.Comments)});
    return Page(body + "</TABLE>\r\n");
}

std::string MessagesPage(const TDemoSubscriber& s, TDateTime from, TDateTime to) {
    std::string body = "<H1>Сообщения</H1>\r\n<TABLE>\r\n";
    // The date of sending decides; a message read within the period but sent before it is not
    // listed.
    for (const auto& m : s.Messages)
        if (InRange(m.SendDate, from, to))
            body += Row({CabinetDate(m.SendDate), CabinetDate(m.ReadDate), Escape(m.Subject), Escape(m.Body)});
    return Page(body + "</TABLE>\r\n");
}

std::string TrafficPage(const TDemoSubscriber& s, TDateTime from, TDateTime to) {
    std::string body = "<H1>Трафик</H1>\r\n<TABLE>\r\n";
    // The totals are not divided by date: a period of positive length shows them whole, and an
    // empty or reversed one gives a table without rows.
    if (to.Value > from.Value)
        for (const auto& t : s.Traffic)
            body += Row({Escape(t.TrafficClass), CabinetVolume(t.Mb), CabinetMoney(t.Cost), CabinetMoney(t.Sum)});
    return Page(body + "</TABLE>\r\n");
}

std::string MessageSentPage() {
    return Page("<P>M_SEND_MESSAGE_OK Сообщение отправлено.</P>\r\n");
}

std::string PasswordPage(bool changed) {
    return Page(changed ? "<P>M_PASSWORD_CHANGE_SUCCESS Пароль изменён.</P>\r\n"
                        : "<P>M_PASSWORD_CHANGE_FAILED Пароль не изменён.</P>\r\n");
}

std::string ReplenishPage() {
    // Says only that the request was received. The outcome shows up elsewhere, as a new payment or
    // as a message about the refused card.
    return Page("<P>Запрос на пополнение принят.</P>\r\n");
}

std::string RssFeed(const std::string& base, TDateTime now) {
    auto pubDate = [&](int daysAgo) {
        static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
        static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        // Noon of the day in question, to agree with the fixed 12:00:00 in the text. On 15
        // December 2026, pubDate(2) gives "Sun, 13 Dec 2026 12:00:00 +0300".
        TDateTime t{std::floor(now.Value) - daysAgo + 0.5};
        TDateParts p = DecodeDateTime(t);
        long long day = static_cast<long long>(std::floor(t.Value));
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s, %02d %s %d 12:00:00 +0300", days[((day + 6) % 7 + 7) % 7], p.Day,
                      months[p.Month - 1], p.Year);
        return std::string(buf);
    };
    // The base must come without a trailing slash, since each link adds its own. Items run from
    // newest to oldest, and one description sits in a CDATA section so that it can carry bold
    // tags.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
           "<rss version=\"2.0\">\r\n<channel>\r\n"
           "<title>Новости демонстрационного провайдера</title>\r\n"
           "<link>" +
           base +
           "/</link>\r\n"
           "<description>Новости для абонентов</description>\r\n"
           "<item>\r\n<title>Новый тариф «Безлимитный 200»</title>\r\n"
           "<link>" +
           base +
           "/news/12.html</link>\r\n"
           "<description>Скорость вдвое выше за ту же цену. Подробнее на сайте (/news/12.html)</description>\r\n"
           "<pubDate>" +
           pubDate(2) +
           "</pubDate>\r\n</item>\r\n"
           "<item>\r\n<title>Плановые работы в субботу</title>\r\n"
           "<link>" +
           base +
           "/news/11.html</link>\r\n"
           "<description><![CDATA[С <b>02:00</b> до <b>04:00</b> возможны кратковременные перерывы связи.]]>"
           "</description>\r\n"
           "<pubDate>" +
           pubDate(7) +
           "</pubDate>\r\n</item>\r\n"
           "<item>\r\n<title>Оплата картами без комиссии</title>\r\n"
           "<link>" +
           base +
           "/news/10.html</link>\r\n"
           "<description>Пополняйте счёт картами оплаты прямо из программы.</description>\r\n"
           "<pubDate>" +
           pubDate(30) +
           "</pubDate>\r\n</item>\r\n"
           "</channel>\r\n</rss>\r\n";
}

std::string InfoPage() {
    return "<!DOCTYPE html>\r\n<html><head><meta charset=\"utf-8\"><title>О провайдере</title></head>\r\n"
           "<body style=\"font-family: sans-serif\">\r\n<h2>Демонстрационный провайдер</h2>\r\n"
           "<p>Служба поддержки работает круглосуточно: <b>8 800 000-00-00</b>.</p>\r\n"
           "<p>Офис: ул. Примерная, 1, с 9:00 до 20:00 без выходных.</p>\r\n"
           "<p>Личный кабинет, тарифы и новости — на нашем сайте.</p>\r\n</body></html>\r\n";
}

std::string NewsArticlePage() {
    // One article stands behind all the news links, whatever number the address carries.
    return "<!DOCTYPE html>\r\n<html><head><meta charset=\"utf-8\"><title>Новость</title></head>\r\n"
           "<body style=\"font-family: sans-serif\">\r\n<h2>Новый тариф «Безлимитный 200»</h2>\r\n"
           "<p>С первого числа следующего месяца скорость доступа вдвое выше за ту же цену.</p>\r\n"
           "</body></html>\r\n";
}

std::string DefaultIni(const TDefaultIni& o) {
    const std::string port = o.Base.substr(o.Base.rfind(':') + 1);
    // The addresses are all built from Base, so a client that reads this comes back to the same
    // run of the provider. The traffic class names must match those in the subscriber's state. The
    // echo port is the one to which the provider sends its probe, and the probe comes from the
    // loopback address allowed here.
    return "; Конфигурация демонстрационного провайдера\r\n"
           "[Application]\r\n"
           "AppName=Zentik\r\n"
           "CreditMessage=Кредит предоставляется на 5 дней, не чаще одного раза в месяц.\r\n"
           "LastVersion=" +
           o.LastVersion +
           "\r\n"
           "\r\n[Options]\r\n"
           "WebSessionTimeout=1000\r\n"
           "WebSessionTimeoutMax=60000\r\n"
           "HTTPNativeURL=" +
           o.Base +
           "/cgi-bin/\r\n"
           "HTTPNativePort=" +
           port +
           "\r\n"
           "GetHTTPInterval=5000\r\n"
           "HTTPMoneyURL=" +
           o.Base +
           "/cgi-bin/auto/\r\n"
           "HTTPMoneyPort=" +
           port +
           "\r\n"
           "RefreshTime=120000\r\n"
           "\r\n[Debug]\r\n"
           "DebugLevel=2\r\n"
           "\r\n[HttpResource]\r\n"
           "BillingPortal=" +
           o.Base +
           "/\r\n"
           "RSSPortal=" +
           o.Base +
           "/rss.xml\r\n"
           "ProviderInfoPortal=" +
           o.Base +
           "/info.html\r\n"
           "\r\n[HttpResourceDescription]\r\n"
           "BillingPortal=Личный кабинет\r\n"
           "\r\n[VisibleTrafficClass]\r\n"
           "Internet\r\n"
           "Local\r\n"
           "\r\n[MonitorTrafficClass]\r\n"
           "Internet\r\n"
           "\r\n[VisibleTabs]\r\n"
           "News=True\r\nInfo=True\r\nReports=True\r\nMessages=True\r\nSetting=True\r\nCredit=True\r\n"
           "\r\n[EchoRequest]\r\n"
           "Enable=True\r\n"
           "Port=" +
           std::to_string(o.EchoPort) +
           "\r\n"
           "AllowIP=127.0.0.1\r\n"
           "\r\n[MessageCheck]\r\n"
           "CheckInterval=" +
           std::to_string(o.CheckIntervalMs) +
           "\r\n"
           "ShowBalloonHint=True\r\n";
}

} // namespace zentik::demo
