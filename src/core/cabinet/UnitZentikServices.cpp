// SPDX-License-Identifier: GPL-3.0-or-later
// The service list and the service detail pages of TZentik.
#include "core/base/Conversions.h"
#include "core/base/EConvertError.h"
#include "core/base/StringUtils.h"
#include "core/base/TickCount.h"
#include "core/cabinet/UnitZentik.h"

namespace zentik {

// Fetches the service pages and turns their table cells into typed rows. GetServiceList keeps the
// list in FServicesPage and returns its row count, and GetServiceRow then parses one row of it.
// GetServiceInfo cuts a detail page into four parts, which the row methods after it read, so a
// fetch has to come before its rows. When the login fails, or the list's interval has not elapsed,
// what was fetched before stays in place.
int TZentik::GetServiceList() {
    // A login that fails gives -1, which the information page reads as "keep what is shown".
    if (!Connected && !Connect())
        return -1;
    if (!IntervalElapsed(FServicesTime))
        return -1;
    FServicesPage = GetPage(HTTPNativeURL, FSessionKey, "&cmd=user_services_list");
    FServicesTime = GetTickCount();
    return FServicesPage.Rows();
}

// Stops at the first cell that does not convert: after false, the fields set before it hold this
// row's data and the later ones keep what the caller passed in.
bool TZentik::GetServiceRow(int index, TService& service) {
    std::string cell = FServicesPage.Cell(1, index);
    if (!TryStrToInt(cell, service.ServiceId)) {
        WriteLog("Error 622 StrToInt " + cell);
        return false;
    }
    service.Extra = FServicesPage.Cell(2, index);

    cell = FServicesPage.Cell(3, index);
    service.Link.clear();
    // A cell "Mail cmd=info&amp;id=5" gives the link "&cmd=info&id=5" and the name "Mail ". The
    // link has to be copied before the resize cuts it off the cell.
    if (std::size_t cmd = cell.find("cmd="); cmd != std::string::npos) {
        service.Link = "&" + cell.substr(cmd);
        if (std::size_t amp = service.Link.find("&amp;"); amp != std::string::npos)
            service.Link.replace(amp, 5, "&");
        cell.resize(cmd);
    }
    service.ServiceName = cell;
    service.TariffName = FServicesPage.Cell(4, index);

    TPeriod period;
    int stamps = 0;
    std::string failed;
    const bool periodRead = TryPeriodFromText(FServicesPage.Cell(5, index), period, stamps, failed);
    // The start is kept as soon as one stamp was read, even when the end then fails and the row is
    // refused.
    if (stamps >= 1)
        service.PeriodStart = period.Start;
    if (!periodRead) {
        WriteLog("ERROR StrToDateTime " + failed);
        return false;
    }
    service.PeriodEnd = period.End;

    // The amounts are read as they stand, without the "." replacement.
    cell = FServicesPage.Cell(6, index);
    if (!TryStrToCurr(cell, service.Amount1, CabinetFormat)) {
        WriteLog("ERROR StrToCurr " + cell);
        return false;
    }
    cell = FServicesPage.Cell(7, index);
    if (!TryStrToCurr(cell, service.Amount2, CabinetFormat)) {
        WriteLog("ERROR StrToCurr " + cell);
        return false;
    }
    return true;
}

void TZentik::GetServiceInfo(const std::string& link) {
    if (!Connected && !Connect())
        return;
    const std::string page = GetPage(HTTPNativeURL, FSessionKey, link);
    TServiceInfoParts parts = SplitServiceInfoPage(page);
    FDownloadedPart = std::move(parts.Downloaded);
    FIPGroupsPart = std::move(parts.IPGroups);
    FBordersPart = std::move(parts.Borders);
    FPrepaidPart = std::move(parts.Prepaid);
}

TServiceInfoParts SplitServiceInfoPage(std::string_view page) {
    std::string_view rest = page.substr(std::min<std::size_t>(12, page.size()));
    // Returns the text before the marker and moves rest past it. After the skipped prefix,
    // "aM_IP_GROUPSbM_BORDERScM_PREPAIDd" splits into "a", "b", "c" and "d", so the cuts must
    // follow the page's order. A missing marker gives an empty part.
    auto cut = [&rest](std::string_view marker) {
        const std::size_t at = rest.find(marker);
        std::string part;
        if (at == std::string_view::npos) {
            rest.remove_prefix(std::min(marker.size(), rest.size()));
        } else {
            part = std::string(rest.substr(0, at));
            rest.remove_prefix(at + marker.size());
        }
        return part;
    };
    TServiceInfoParts parts;
    parts.Downloaded = cut("M_IP_GROUPS");
    parts.IPGroups = cut("M_BORDERS");
    parts.Borders = cut("M_PREPAID");
    parts.Prepaid = std::string(rest);
    return parts;
}

// Nothing is caught here: an EConvertError from the count reaches the caller, unlike in
// GetPrepaidRow.
void TZentik::GetDownloadedRow(int index, TServiceInfoDownloaded& row) {
    row.TrafficClass = FDownloadedPart.Cell(1, index);
    row.Count = FloatFromText(FDownloadedPart.Cell(2, index));
}

void TZentik::GetIPGroupRow(int index, TIPReport& row) {
    row.IP = FIPGroupsPart.Cell(1, index);
    row.Mask = FIPGroupsPart.Cell(2, index);
    row.Login = FIPGroupsPart.Cell(3, index);
    row.Extra = FIPGroupsPart.Cell(4, index);
}

// On false only TrafficClass is sure to belong to this row; Cost and Extra are not touched.
bool TZentik::GetBorderRow(int index, TBorderTraficClass& row) {
    row.TrafficClass = FBordersPart.Cell(1, index);
    const std::string cell = FBordersPart.Cell(2, index);
    if (!TryStrToInt(cell, row.Border)) {
        WriteLog("Error 751 StrToInt " + cell);
        return false;
    }
    row.Cost = MoneyFromText(FBordersPart.Cell(3, index));
    row.Extra = FBordersPart.Cell(4, index);
    return true;
}

// FloatFromText reports a bad cell by throwing, which is turned into a log line and false here.
bool TZentik::GetPrepaidRow(int index, TTraficClassCount& row) {
    row.TrafficClass = FPrepaidPart.Cell(1, index);
    const std::string cell = FPrepaidPart.Cell(2, index);
    try {
        row.Count = FloatFromText(cell);
    } catch (const EConvertError&) {
        WriteLog("Error 771 StrToInt " + cell);
        return false;
    }
    return true;
}

} // namespace zentik
