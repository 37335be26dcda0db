// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/app/TLowBalanceWarning.h"

#include "core/base/AtomicFile.h"
#include "core/base/Conversions.h"
#include "core/base/TDateTime.h"
#include "core/config/TLocalSettings.h"
#include "core/platform/ProgramFolder.h"
#include "core/store/BalanceHistory.h"
#include "gui/requests/TUserInterface.h"
#include "gui/widgets/QtText.h"

namespace zentik {

// Raises the low-balance balloon. Check tests the two rules first, then the day marker on disk,
// and only after a balloon was shown does it write a new marker. The title also serves as a key:
// the main window compares a clicked notice's title with it before opening the payment page.
QString TLowBalanceWarning::Title() {
    return QStringLiteral("Zentik Низкий баланс");
}

void TLowBalanceWarning::Check(const TLocalSettings& settings, Currency balance, const TForecast& forecast) {
    // Zero days turns this rule off, and the limit itself does not warn: with LowBalanceDays at 3,
    // DaysLeft of 2 warns and 3 does not.
    const bool forecastLow = settings.LowBalanceDays > 0 && forecast.RunsOut &&
                             (forecast.Kind == TForecast::TKind::Daily || forecast.Kind == TForecast::TKind::Monthly) &&
                             forecast.DaysLeft < settings.LowBalanceDays;
    const std::optional<Currency> sum = LowBalanceSum(settings);
    const bool balanceLow = sum && balance < *sum;
    if (!forecastLow && !balanceLow)
        return;
    const std::string marker = ProgramDataFolder() + "/low-balance-warned";
    const TDateTime now = Now();
    std::string warned;
    if (ReadWholeFile(marker, warned) && LowBalanceWarnedToday(warned, now))
        return;
    auto money = [this](Currency value) { return Q(FormatCurrency(value, FFormatSettings, 2)); };
    // The forecast's text wins when both rules hold. Otherwise balanceLow must be true, so sum has
    // a value to dereference.
    const QString text = forecastLow
                             ? Q(ForecastText(forecast, FFormatSettings))
                             : QStringLiteral("Баланс ") + money(balance) + QStringLiteral(" ниже ") + money(*sum);
    FBalloonShown =
        FUi.Balloon(text + QStringLiteral("\nКликните сюда, чтобы пополнить счет"), Title(), 30, TBalloonIcon::Warning);
    if (!FBalloonShown)
        return;
    std::string error;
    // If the marker cannot be written, the next check finds none for today and may warn again.
    if (!WriteFileAtomically(marker, LowBalanceMarker(now), &error) && FLog)
        FLog("WARNING " + marker + " cannot be written: " + error);
}

} // namespace zentik
