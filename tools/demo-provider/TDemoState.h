// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/Currency.h"
#include "core/base/TDateTime.h"

// The provider's side as the demo plays it: subscribers with their accounts, services, payments, messages and
// traffic, and the prepaid cards. Texts are UTF-8, as the cabinet writes its pages.
namespace zentik::demo {

struct TDemoAccount {
    std::int32_t Number = 0;
    Currency Balance;
    Currency Credit;
    Currency MaxCredit; // the largest credit the credit service allows
};

struct TDemoVolume {
    std::string TrafficClass;
    double Mb = 0;
};

struct TDemoIPGroup {
    std::string IP, Mask, Login, Extra;
};

struct TDemoBorder {
    std::string TrafficClass;
    std::int32_t BorderMb = 0;
    Currency Cost;
    std::string Extra;
};

struct TDemoService {
    std::int32_t Id = 0;
    std::string Extra;
    std::string Name;
    std::string Tariff;
    TDateTime PeriodStart, PeriodEnd;
    std::string Amount1 = "0", Amount2 = "0"; // written as they stand
    bool HasDetails = false;
    std::vector<TDemoVolume> Downloaded;
    double GrowMb = 0; // added to every downloaded volume at each detail fetch
    std::vector<TDemoIPGroup> IPGroups;
    std::vector<TDemoBorder> Borders;
    std::vector<TDemoVolume> Prepaid;
};

struct TDemoPayment {
    TDateTime Date, DateEnter;
    Currency Sum, SumCurrency;
    std::string TypeCurrency, Type, Comments;
};

struct TDemoMessage {
    TDateTime SendDate, ReadDate;
    std::string Subject, Body;
};

struct TDemoTrafficRow {
    std::string TrafficClass;
    double Mb = 0;
    Currency Cost, Sum;
};

struct TDemoSubscriber {
    std::string Login, Password, FullName;
    std::int32_t Id = 0;
    std::int32_t BasicAccount = 0;
    bool Blocked = false;
    bool InternetOn = false;
    std::vector<TDemoAccount> Accounts;
    std::vector<TDemoService> Services;
    std::vector<TDemoPayment> Payments;
    std::vector<TDemoMessage> Messages; // from the provider
    std::vector<TDemoMessage> Sent;     // to the provider
    std::vector<TDemoTrafficRow> Traffic;

    TDemoAccount* FindAccount(std::int32_t number);
};

struct TDemoCard {
    std::string Number, Secret;
    Currency Sum;
    bool Used = false;
};

struct TDemoState {
    std::vector<TDemoSubscriber> Subscribers;
    std::vector<TDemoCard> Cards;

    TDemoSubscriber* FindSubscriber(const std::string& login);
};

// The built-in demo: the subscriber "demo" with the password "demo", dates around `now`.
TDemoState DefaultState(TDateTime now);

// JSON form (dates "yyyy-mm-dd hh:nn:ss", money as "1234.50" or a number). Throws std::runtime_error with the
// reason when the text does not describe a state.
TDemoState StateFromJson(const std::string& json);
std::string StateToJson(const TDemoState& state);

} // namespace zentik::demo
