// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include "TDemoState.h"

// The pages the provider's services answer with, as UTF-8 text with CR LF line ends. Cabinet pages follow the
// cabinet's own rules: uppercase tags without attributes, a marker's value nine characters after it, dates written
// "hh:nn:ss dd/mm/yyyy", numbers with a point.
namespace zentik::demo {

std::string LoginFormPage();
std::string AccessDeniedPage();
std::string UnknownCommandPage();
std::string BadPeriodPage();
std::string SummaryPage(const TDemoSubscriber& s);
std::string ServiceListPage(const TDemoSubscriber& s);
std::string ServiceDetailPage(const TDemoService& service);
std::string PaymentsPage(const TDemoSubscriber& s, TDateTime from, TDateTime to);
std::string MessagesPage(const TDemoSubscriber& s, TDateTime from, TDateTime to);
std::string TrafficPage(const TDemoSubscriber& s, TDateTime from, TDateTime to);
std::string MessageSentPage();
std::string PasswordPage(bool changed);
std::string ReplenishPage();

// The news feed: `base` is the provider's own address ("http://127.0.0.1:8080").
std::string RssFeed(const std::string& base, TDateTime now);
std::string InfoPage();
std::string NewsArticlePage();

// The configuration every subscriber gets unless a file of its own answers first (UTF-8; served as
// Windows-1251).
struct TDefaultIni {
    std::string Base; // "http://127.0.0.1:8080"
    int EchoPort = 0;
    int CheckIntervalMs = 60000;
    std::string LastVersion = "0.0.0.0";
};
std::string DefaultIni(const TDefaultIni& options);

// Dates as the cabinet writes them.
std::string CabinetDate(TDateTime t);
// Money and volumes as the cabinet writes them: a point, no thousands separator.
std::string CabinetMoney(Currency c);
std::string CabinetVolume(double mb);

} // namespace zentik::demo
