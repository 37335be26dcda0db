// SPDX-License-Identifier: GPL-3.0-or-later
#include "TDemoState.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <stdexcept>

namespace zentik::demo {

using nlohmann::json;

// Turns the provider's demo data from JSON text into a TDemoState and back, and looks up
// subscribers and accounts within it. StateFromJson walks the tree from the subscribers down and
// hands dates, amounts, volumes and messages to small helpers; StateToJson uses their counterparts
// under the same keys, so its output can be loaded again. Both directions share one fixed set of
// separators. Bad input surfaces as std::runtime_error, and no partly filled state is returned.
// The lookups return pointers into the vectors, which stay valid only until the vector they point
// into is resized or destroyed.
TDemoAccount* TDemoSubscriber::FindAccount(std::int32_t number) {
    for (auto& a : Accounts)
        if (a.Number == number)
            return &a;
    return nullptr;
}

// The login must match exactly, case included. With duplicate logins the first one in the list
// wins; nullptr means there is none.
TDemoSubscriber* TDemoState::FindSubscriber(const std::string& login) {
    for (auto& s : Subscribers)
        if (s.Login == login)
            return &s;
    return nullptr;
}

namespace {

// Built once on first use and then shared by the readers and writers below. Fixed separators keep
// the JSON independent of the machine's locale: a decimal comma would not match the point that
// JSON numbers use.
const TFormatSettings& Invariant() {
    static const TFormatSettings fs = [] {
        TFormatSettings f;
        f.DecimalSeparator = '.';
        f.ThousandSeparator = 0;
        f.DateSeparator = '-';
        f.TimeSeparator = ':';
        return f;
    }();
    return fs;
}

// The slashes are placeholders for DateSeparator, so the text comes out with dashes, as in
// 2024-03-05 07:08:09, which is the form DateFrom parses. Minutes are nn because mm is the month.
std::string DateText(TDateTime t) {
    return FormatDateTime("yyyy/mm/dd hh:nn:ss", t, Invariant());
}

// Reads a required date: a missing key or a value that is not a string raises a json exception, a
// malformed date a runtime_error naming the key.
TDateTime DateFrom(const json& j, const char* key) {
    const std::string text = j.at(key).get<std::string>();
    // The time parts start at zero so that a date without a time reads as midnight.
    int y, m, d, h = 0, n = 0, s = 0;
    char tail = 0;
    // The field count tells the forms apart: 2024-03-05 gives 3, with 07:08 added 5, with 07:08:09
    // added 6. An hour alone gives 4 and is refused, and a character after the seconds lands in
    // tail, gives 7 and is refused too.
    int fields = std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d%c", &y, &m, &d, &h, &n, &s, &tail);
    TDateTime value;
    // The count has to be tested first: with fewer than three fields some of y, m and d are unset,
    // and the short circuit keeps them from being read. TryEncodeDateTime then rejects impossible
    // dates such as 2024-02-30.
    if ((fields != 3 && fields != 5 && fields != 6) || !TryEncodeDateTime({y, m, d, h, n, s, 0}, value))
        throw std::runtime_error(std::string(key) + ": '" + text + "' is not a date yyyy-mm-dd hh:nn:ss");
    return value;
}

// A missing key yields the fallback, but a key that is present must hold a readable amount, or the
// load fails.
Currency MoneyFrom(const json& j, const char* key, Currency fallback = {}) {
    if (!j.contains(key))
        return fallback;
    const json& v = j.at(key);
    // Accepts both "12.50" and a bare 12.5. The number is dumped back to text so that both forms
    // go through the same Currency parser.
    std::string text = v.is_string() ? v.get<std::string>() : v.dump();
    Currency value;
    if (!TryStrToCurr(text, value, Invariant()))
        throw std::runtime_error(std::string(key) + ": '" + text + "' is not an amount");
    return value;
}

// Amounts are written as JSON strings, not numbers; MoneyFrom takes them back in that form.
std::string MoneyText(Currency c) {
    return FormatMoneyNumber(c, Invariant(), 2);
}

// Only an absent key gives the fallback; a present value of the wrong type still throws. T is
// deduced from the fallback unless spelled out, which is why text fields name std::string: a bare
// "" would deduce a char pointer.
template <typename T> T Get(const json& j, const char* key, T fallback) {
    return j.contains(key) ? j.at(key).get<T>() : fallback;
}

std::vector<TDemoVolume> VolumesFrom(const json& j, const char* key) {
    std::vector<TDemoVolume> out;
    for (const auto& v : Get(j, key, json::array()))
        out.push_back({v.at("class").get<std::string>(), v.at("mb").get<double>()});
    return out;
}

// Starting from json::array() makes an empty list come out as [] instead of null.
json VolumesTo(const std::vector<TDemoVolume>& volumes) {
    json out = json::array();
    for (const auto& v : volumes)
        out.push_back({{"class", v.TrafficClass}, {"mb", v.Mb}});
    return out;
}

// All four fields are required, readDate included.
TDemoMessage MessageFrom(const json& m) {
    return {DateFrom(m, "sendDate"), DateFrom(m, "readDate"), m.at("subject").get<std::string>(),
            m.at("body").get<std::string>()};
}

json MessageTo(const TDemoMessage& m) {
    return {{"sendDate", DateText(m.SendDate)},
            {"readDate", DateText(m.ReadDate)},
            {"subject", m.Subject},
            {"body", m.Body}};
}

} // namespace

// Keys read with at() are mandatory, those read through Get or MoneyFrom are optional. Unknown
// keys are ignored.
TDemoState StateFromJson(const std::string& text) {
    TDemoState state;
    try {
        const json root = json::parse(text);
        for (const auto& s : root.at("subscribers")) {
            TDemoSubscriber sub;
            sub.Login = s.at("login").get<std::string>();
            sub.Password = s.at("password").get<std::string>();
            sub.FullName = Get<std::string>(s, "fullName", "");
            sub.Id = Get<std::int32_t>(s, "id", 1);
            sub.BasicAccount = s.at("basicAccount").get<std::int32_t>();
            sub.Blocked = Get(s, "blocked", false);
            sub.InternetOn = Get(s, "internetOn", false);
            for (const auto& a : s.at("accounts"))
                sub.Accounts.push_back({a.at("number").get<std::int32_t>(), MoneyFrom(a, "balance"),
                                        MoneyFrom(a, "credit"), MoneyFrom(a, "maxCredit")});
            // Runs after the accounts are loaded, since it searches them. It guarantees that
            // FindAccount(BasicAccount) is not null in a freshly loaded state.
            if (!sub.FindAccount(sub.BasicAccount))
                throw std::runtime_error("subscriber " + sub.Login + ": the basic account is not among the accounts");
            for (const auto& v : Get(s, "services", json::array())) {
                TDemoService svc;
                svc.Id = v.at("id").get<std::int32_t>();
                svc.Extra = Get<std::string>(v, "extra", "");
                svc.Name = v.at("name").get<std::string>();
                svc.Tariff = Get<std::string>(v, "tariff", "");
                svc.PeriodStart = DateFrom(v, "periodStart");
                svc.PeriodEnd = DateFrom(v, "periodEnd");
                // The two amounts are kept as text and never parsed here, so they must be JSON
                // strings; a bare number is a type error, unlike for balance or cost.
                svc.Amount1 = Get<std::string>(v, "amount1", "0");
                svc.Amount2 = Get<std::string>(v, "amount2", "0");
                svc.HasDetails = Get(v, "details", false);
                svc.Downloaded = VolumesFrom(v, "downloaded");
                // The fallback is 0.0 and not 0 so that T is double; an int would cut 1.5 down to
                // 1.
                svc.GrowMb = Get(v, "growMbPerFetch", 0.0);
                for (const auto& g : Get(v, "ipGroups", json::array()))
                    svc.IPGroups.push_back({g.at("ip").get<std::string>(), g.at("mask").get<std::string>(),
                                            Get<std::string>(g, "login", ""), Get<std::string>(g, "extra", "")});
                for (const auto& b : Get(v, "borders", json::array()))
                    svc.Borders.push_back({b.at("class").get<std::string>(), b.at("borderMb").get<std::int32_t>(),
                                           MoneyFrom(b, "cost"), Get<std::string>(b, "extra", "")});
                svc.Prepaid = VolumesFrom(v, "prepaid");
                sub.Services.push_back(std::move(svc));
            }
            // Without sumCurrency the payment's sum is used for both: a sum of 100 alone gives 100
            // in each field.
            for (const auto& p : Get(s, "payments", json::array()))
                sub.Payments.push_back({DateFrom(p, "date"), DateFrom(p, "dateEnter"), MoneyFrom(p, "sum"),
                                        MoneyFrom(p, "sumCurrency", MoneyFrom(p, "sum")),
                                        Get<std::string>(p, "typeCurrency", ""), Get<std::string>(p, "type", ""),
                                        Get<std::string>(p, "comments", "")});
            for (const auto& m : Get(s, "messages", json::array()))
                sub.Messages.push_back(MessageFrom(m));
            for (const auto& m : Get(s, "sent", json::array()))
                sub.Sent.push_back(MessageFrom(m));
            for (const auto& t : Get(s, "traffic", json::array()))
                sub.Traffic.push_back({t.at("class").get<std::string>(), t.at("mb").get<double>(), MoneyFrom(t, "cost"),
                                       MoneyFrom(t, "sum")});
            state.Subscribers.push_back(std::move(sub));
        }
        for (const auto& c : Get(root, "cards", json::array()))
            state.Cards.push_back({c.at("number").get<std::string>(), c.at("secret").get<std::string>(),
                                   MoneyFrom(c, "sum"), Get(c, "used", false)});
    } catch (const json::exception& e) {
        // Parser, missing-key and type errors are rethrown as runtime_error, the type the helpers
        // already throw, so callers have one kind to handle.
        throw std::runtime_error(e.what());
    }
    return state;
}

// Keys must stay in step with StateFromJson: a renamed mandatory key breaks the reload, and a
// renamed optional one silently falls back to its default.
std::string StateToJson(const TDemoState& state) {
    json subscribers = json::array();
    for (const auto& s : state.Subscribers) {
        json accounts = json::array(), services = json::array(), payments = json::array();
        json messages = json::array(), sent = json::array(), traffic = json::array();
        for (const auto& a : s.Accounts)
            accounts.push_back({{"number", a.Number},
                                {"balance", MoneyText(a.Balance)},
                                {"credit", MoneyText(a.Credit)},
                                {"maxCredit", MoneyText(a.MaxCredit)}});
        for (const auto& v : s.Services) {
            json groups = json::array(), borders = json::array();
            for (const auto& g : v.IPGroups)
                groups.push_back({{"ip", g.IP}, {"mask", g.Mask}, {"login", g.Login}, {"extra", g.Extra}});
            for (const auto& b : v.Borders)
                borders.push_back({{"class", b.TrafficClass},
                                   {"borderMb", b.BorderMb},
                                   {"cost", MoneyText(b.Cost)},
                                   {"extra", b.Extra}});
            // Optional fields are written out even when they hold their defaults, so a reload does
            // not depend on the fallbacks.
            services.push_back({{"id", v.Id},
                                {"extra", v.Extra},
                                {"name", v.Name},
                                {"tariff", v.Tariff},
                                {"periodStart", DateText(v.PeriodStart)},
                                {"periodEnd", DateText(v.PeriodEnd)},
                                {"amount1", v.Amount1},
                                {"amount2", v.Amount2},
                                {"details", v.HasDetails},
                                {"downloaded", VolumesTo(v.Downloaded)},
                                {"growMbPerFetch", v.GrowMb},
                                {"ipGroups", groups},
                                {"borders", borders},
                                {"prepaid", VolumesTo(v.Prepaid)}});
        }
        for (const auto& p : s.Payments)
            payments.push_back({{"date", DateText(p.Date)},
                                {"dateEnter", DateText(p.DateEnter)},
                                {"sum", MoneyText(p.Sum)},
                                {"sumCurrency", MoneyText(p.SumCurrency)},
                                {"typeCurrency", p.TypeCurrency},
                                {"type", p.Type},
                                {"comments", p.Comments}});
        for (const auto& m : s.Messages)
            messages.push_back(MessageTo(m));
        for (const auto& m : s.Sent)
            sent.push_back(MessageTo(m));
        for (const auto& t : s.Traffic)
            traffic.push_back(
                {{"class", t.TrafficClass}, {"mb", t.Mb}, {"cost", MoneyText(t.Cost)}, {"sum", MoneyText(t.Sum)}});
        subscribers.push_back({{"login", s.Login},
                               {"password", s.Password},
                               {"fullName", s.FullName},
                               {"id", s.Id},
                               {"basicAccount", s.BasicAccount},
                               {"blocked", s.Blocked},
                               {"internetOn", s.InternetOn},
                               {"accounts", accounts},
                               {"services", services},
                               {"payments", payments},
                               {"messages", messages},
                               {"sent", sent},
                               {"traffic", traffic}});
    }
    json cards = json::array();
    for (const auto& c : state.Cards)
        cards.push_back({{"number", c.Number}, {"secret", c.Secret}, {"sum", MoneyText(c.Sum)}, {"used", c.Used}});
    // Indented by two spaces. The json type keeps object keys sorted, so cards precede subscribers
    // in the text whatever the order here. dump throws a json exception if a string is not valid
    // UTF-8, and nothing here converts it.
    return json{{"subscribers", subscribers}, {"cards", cards}}.dump(2) + "\n";
}

} // namespace zentik::demo
