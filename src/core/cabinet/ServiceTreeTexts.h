// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include "core/base/TFormatSettings.h"
#include "core/cabinet/UnitZentik.h"

namespace zentik {

// The node texts of the service tree, in Windows-1251, as the information page and zentik-cli show them.
struct TServiceTreeCaptions {
    static const std::string& Downloaded(); // "Скачано в текущем учетном периоде"
    static const std::string& Prepaid();    // "Предоплачено"
    static const std::string& Borders();    // "Границы тарификации"
    static const std::string& IPGroups();   // "IP-группы"
};

// "Тариф: <tariff>, Расчетный период: <start> - <end>", or the service name in place of "Тариф: <tariff>" when
// the tariff is empty; a moment is the short date, then the long time unless it is exactly midnight.
std::string ServiceNodeText(const TService& service, const TFormatSettings& fs);
// "<class>: 1234,567Mb"
std::string DownloadedNodeText(const TServiceInfoDownloaded& row, const TFormatSettings& fs);
std::string PrepaidNodeText(const TTraficClassCount& row, const TFormatSettings& fs);
// "<class>: , Граница: 10240Mb, Стоимость: 0,90 р.Mb"
std::string BorderNodeText(const TBorderTraficClass& row, const TFormatSettings& fs);
// "<ip>/<mask>"
std::string IPGroupNodeText(const TIPReport& row);
// "Логин: <login>"
std::string IPGroupLoginText(const TIPReport& row);

} // namespace zentik
