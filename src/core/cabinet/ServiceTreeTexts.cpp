// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/cabinet/ServiceTreeTexts.h"

#include "core/base/Conversions.h"
#include "core/base/Currency.h"
#include "core/base/TDateTime.h"
#include "core/base/Win1251.h"

namespace zentik {

namespace {

// The texts below are written in UTF-8 for reading and kept in Windows-1251 like every text of the program.
std::string Moment(TDateTime t, const TFormatSettings& fs) {
    // Both ends of a period pass through here, so one that runs from midnight to midnight reads as
    // two bare dates.
    return FormatDateTime("c", t, fs);
}

} // namespace

const std::string& TServiceTreeCaptions::Downloaded() {
    // Converted once, at the first call, and kept until the program ends, so the returned
    // reference stays good for callers that hold on to it. The other captions work the same way.
    static const std::string text = Utf8ToWin1251("Скачано в текущем учетном периоде");
    return text;
}
const std::string& TServiceTreeCaptions::Prepaid() {
    static const std::string text = Utf8ToWin1251("Предоплачено");
    return text;
}
const std::string& TServiceTreeCaptions::Borders() {
    static const std::string text = Utf8ToWin1251("Границы тарификации");
    return text;
}
const std::string& TServiceTreeCaptions::IPGroups() {
    static const std::string text = Utf8ToWin1251("IP-группы");
    return text;
}

std::string ServiceNodeText(const TService& service, const TFormatSettings& fs) {
    static const std::string tariff = Utf8ToWin1251("Тариф: ");
    static const std::string period = Utf8ToWin1251(", Расчетный период: ");
    // The label goes together with the tariff name: a service without a tariff starts directly
    // with its own name.
    const std::string head = service.TariffName.empty() ? service.ServiceName : tariff + service.TariffName;
    return head + period + Moment(service.PeriodStart, fs) + " - " + Moment(service.PeriodEnd, fs);
}

std::string DownloadedNodeText(const TServiceInfoDownloaded& row, const TFormatSettings& fs) {
    // The class name is joined unconverted, so it has to be in Windows-1251 already; "Mb" is plain
    // ASCII and needs no conversion. The count has three decimals, with the separator taken from
    // `fs`.
    return row.TrafficClass + ": " + FormatFloatFixed(row.Count, 3, fs) + "Mb";
}

std::string PrepaidNodeText(const TTraficClassCount& row, const TFormatSettings& fs) {
    return row.TrafficClass + ": " + FormatFloatFixed(row.Count, 3, fs) + "Mb";
}

std::string BorderNodeText(const TBorderTraficClass& row, const TFormatSettings& fs) {
    static const std::string border = Utf8ToWin1251(", Граница: ");
    static const std::string cost = Utf8ToWin1251(", Стоимость: ");
    // The border goes through std::to_string and so ignores `fs`, giving 10240 without grouping,
    // while the cost follows the currency settings in `fs`.
    return row.TrafficClass + ": " + border + std::to_string(row.Border) + "Mb" + cost + FormatCurrency(row.Cost, fs) +
           "Mb";
}

std::string IPGroupNodeText(const TIPReport& row) {
    // Both parts are taken as they stand; an empty mask still leaves the slash.
    return row.IP + "/" + row.Mask;
}

std::string IPGroupLoginText(const TIPReport& row) {
    static const std::string login = Utf8ToWin1251("Логин: ");
    return login + row.Login;
}

} // namespace zentik
