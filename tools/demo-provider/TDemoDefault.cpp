// SPDX-License-Identifier: GPL-3.0-or-later
// The built-in demo subscriber. Everything a subscriber can look at has something in it, and every date sits
// around the day the demo starts, so the default report periods show rows.
#include "TDemoState.h"

namespace zentik::demo {
namespace {

// Builds the state a demo provider starts from: one subscriber with accounts, services, payments,
// messages and traffic, plus a few payment cards. DefaultState takes its dates from the moment
// passed in: services span the current calendar month, while payments and messages go through
// DaysAgo, which steps back whole days and then sets a fixed clock time. The parts refer to one
// another, so a change in one place often needs another: the basic account number must be among
// the accounts, and the used card is the one named in a payment's comment.
TDateTime DaysAgo(TDateTime now, int days, int hour, int minute) {
    TDateParts p = DecodeDateTime(TDateTime{now.Value - days});
    return EncodeDateTime(p.Year, p.Month, p.Day, hour, minute, 0);
}

// A hundredth is 100 raw units, which presumes a kScale of 10000. The hundredths take the sign of
// the units, so Money(-15, 20) is -15.20 and not -14.80.
Currency Money(std::int64_t units, std::int64_t hundredths = 0) {
    return Currency::FromRaw(units * Currency::kScale + (units < 0 ? -hundredths : hundredths) * 100);
}

} // namespace

TDemoState DefaultState(TDateTime now) {
    const TDateParts today = DecodeDateTime(now);
    const TDateTime monthStart = EncodeDateTime(today.Year, today.Month, 1);
    const int nextYear = today.Month == 12 ? today.Year + 1 : today.Year;
    const int nextMonth = today.Month == 12 ? 1 : today.Month + 1;
    // One second before the next month begins, so month lengths need no table: in December 2026 it
    // is 1 January 2027 less a second, 31 December 23:59:59.
    const TDateTime monthEnd{EncodeDateTime(nextYear, nextMonth, 1).Value - 1.0 / 86400};

    TDemoSubscriber s;
    s.Login = "demo";
    s.Password = "demo";
    s.FullName = "Иванов Иван Петрович";
    s.Id = 1017;
    s.BasicAccount = 100234;
    s.Blocked = false;
    s.InternetOn = true;
    s.Accounts = {{100234, Money(1234, 56), Money(0), Money(1500)}, {100235, Money(-15, 20), Money(0), Money(500)}};

    TDemoService internet;
    internet.Id = 1;
    internet.Name = "Доступ в Интернет";
    internet.Tariff = "Безлимитный 100 Мбит/с";
    internet.PeriodStart = monthStart;
    internet.PeriodEnd = monthEnd;
    internet.Amount1 = "450";
    internet.Amount2 = "0";
    internet.HasDetails = true;
    internet.Downloaded = {{"Internet", 1234.567}, {"Local", 85.25}};
    // Added to both Downloaded volumes whenever the details are requested; the Traffic rows below
    // start from the same volumes but stay put.
    internet.GrowMb = 3.5;
    internet.IPGroups = {{"10.20.30.40", "255.255.255.255", "demo", ""}};
    internet.Borders = {{"Internet", 0, Money(0), ""}, {"Internet", 10240, Money(0, 90), "сверх предоплаченного"}};
    internet.Prepaid = {{"Internet", 10240}};

    TDemoService tv;
    tv.Id = 2;
    tv.Name = "Цифровое телевидение";
    tv.Tariff = "Базовый пакет";
    tv.PeriodStart = monthStart;
    tv.PeriodEnd = monthEnd;
    tv.Amount1 = "150";

    TDemoService ip;
    ip.Id = 3;
    ip.Name = "Постоянный IP-адрес";
    ip.Tariff = "Аренда адреса";
    ip.PeriodStart = monthStart;
    ip.PeriodEnd = monthEnd;
    ip.Amount1 = "50";
    s.Services = {internet, tv, ip};

    s.Payments = {
        {DaysAgo(now, 20, 12, 30), DaysAgo(now, 20, 12, 31), Money(1000), Money(1000), "RUB", "Наличные",
         "Оплата в кассе офиса"},
        {DaysAgo(now, 5, 9, 15), DaysAgo(now, 5, 9, 15), Money(500), Money(500), "RUB", "Карта оплаты",
         "Card id:700100200"},
    };
    s.Messages = {
        {DaysAgo(now, 7, 10, 0), DaysAgo(now, 7, 10, 0), "Плановые работы",
         "Уважаемый абонент! В ночь на субботу с 02:00 до 04:00 возможны кратковременные перерывы связи."},
        {DaysAgo(now, 2, 16, 45), DaysAgo(now, 2, 16, 45), "Новый тариф",
         "С первого числа доступен тариф «Безлимитный 200 Мбит/с». Подробности на сайте и в офисе."},
    };
    s.Traffic = {
        {"Internet", 1234.567, Money(0), Money(0)},
        {"Local", 85.25, Money(0), Money(0)},
        {"Сверх предоплаченного", 0, Money(0, 90), Money(0)},
    };

    TDemoState state;
    state.Subscribers.push_back(std::move(s));
    // The last card is already used, so an attempt to pay with it takes the refusal path.
    state.Cards = {
        {"700100300", "1234567890123", Money(500), false},
        {"700100301", "9876543210987", Money(1000), false},
        {"700100200", "1111111111111", Money(500), true},
    };
    return state;
}

} // namespace zentik::demo
