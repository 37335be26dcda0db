// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/base/Currency.h"
#include "core/base/TFormatSettings.h"

namespace zentik {

// The client of the provider's credit service: the largest credit allowed on an account, and setting a credit.
// The service keeps no session; every request carries the login and password. Short-lived: created, filled,
// used for one operation and released by its caller. Never throws for a failed request.
class TZentikMoney {
public:
    // The built-in address; the provider's configuration normally replaces it.
    static constexpr const char* kDefaultMoneyURL = "https://credit.provider.invalid/cgi-bin/auto/";

    explicit TZentikMoney(const TFormatSettings& formatSettings = TFormatSettings::Russian());
    TZentikMoney(const TZentikMoney&) = delete;
    TZentikMoney& operator=(const TZentikMoney&) = delete;

    std::string Login;
    std::string Password;
    std::string LastError;
    std::int32_t ReadTimeout = 2000; // ms
    std::string HTTPMoneyURL = kDefaultMoneyURL;
    std::int32_t HTTPMoneyPort = 443; // kept for the configuration; a request goes to its address's port
    std::string LogFileName = "ZentikStartup.log";
    std::int32_t DebugLevel = 2;
    TFormatSettings FormatSettings; // the user's locale, for the log
    // The service's answers are read in its own form whatever the desktop's locale.
    TFormatSettings CabinetFormat = TFormatSettings::Cabinet();

    void SetIdleHook(std::function<void()> hook) { FAntiFreeze = std::move(hook); }

    void WriteLog(std::string_view msg) const;
    // One request; failure through LastError. The body is taken as Windows-1251 text, line feeds kept. `waitMs`
    // replaces ReadTimeout for this request when it is longer.
    std::string GetPage(std::string baseURL, std::string_view query, std::int32_t waitMs = 0);
    // The last request went out and its whole answer never came: what it asked for may have been done.
    bool AnswerLost() const { return FAnswerLost; }
    // The largest credit allowed on the account, or -1 when none was obtained.
    Currency GetMaxCreditSum(std::int32_t account);
    // Asks for a credit of `creditSum` whole units; true when the service confirms it. It waits for the answer at
    // least as long as a cabinet action does.
    bool SetCredit(std::int32_t account, std::int32_t creditSum);

private:
    std::string Credentials() const;

    std::function<void()> FAntiFreeze;
    bool FAnswerLost = false;
};

} // namespace zentik
