#include "gui/pages/THistoryPage.h"

#include "core/store/UnitDM.h"

namespace zentik {

THistoryPage::THistoryPage(TDM& dm, const TFormatSettings& formatSettings, QWidget* parent)
    : QWidget(parent), FDM(dm), FFormatSettings(formatSettings) {
    setObjectName("TSHistory");
}

void THistoryPage::TSHistoryShow(std::int32_t) {
    FBuilt = true;
}

} // namespace zentik
