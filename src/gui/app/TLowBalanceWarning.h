// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <functional>
#include <string>

#include "core/base/Currency.h"
#include "core/base/TFormatSettings.h"

namespace zentik {

class TUserInterface;
struct TForecast;
struct TLocalSettings;

// The low-balance warning: a balloon when the forecast says the money lasts fewer days than the settings allow, or
// the balance falls under the sum they set; one a day, over restarts too (the day of the last one is kept in the
// user's data folder, and compared as a date: LowBalanceWarnedToday).
class TLowBalanceWarning {
public:
    using TLog = std::function<void(const std::string&)>;
    TLowBalanceWarning(TUserInterface& ui, const TFormatSettings& formatSettings, TLog log)
        : FUi(ui), FFormatSettings(formatSettings), FLog(std::move(log)) {}

    // After each display of the account: warns when the rule says so and no warning was given today. A warning that
    // reached nobody (no notification server, no tray, the window hidden) is given again at the next check.
    void Check(const TLocalSettings& settings, Currency balance, const TForecast& forecast);
    // The title of its notices.
    static QString Title();
    // Whether the tray's last balloon was this warning: a click on it opens the card payment page.
    bool BalloonShown() const { return FBalloonShown; }
    // Another balloon took its place, or it was clicked.
    void BalloonGone() { FBalloonShown = false; }

private:
    TUserInterface& FUi;
    const TFormatSettings& FFormatSettings;
    TLog FLog;
    bool FBalloonShown = false;
};

} // namespace zentik
