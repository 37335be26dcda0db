#pragma once

#include <QWidget>

#include <cstdint>

#include "core/base/TFormatSettings.h"

namespace zentik {

class TDM;

// The "История" sub-tab of the information page: the basic account's balance over time with the stored payments
// marked, and the watched traffic per day, for the last 30 or 90 days or all of it. The charts are built when the
// sub-tab is first shown, so a run that never opens it pays nothing for them.
class THistoryPage : public QWidget {
    Q_OBJECT
public:
    THistoryPage(TDM& dm, const TFormatSettings& formatSettings, QWidget* parent = nullptr);

    // As the sub-tab comes up: builds the charts the first time, then shows what the store holds for `account`.
    void TSHistoryShow(std::int32_t account);
    bool ChartsBuilt() const { return FBuilt; }

private:
    TDM& FDM;
    const TFormatSettings& FFormatSettings;
    bool FBuilt = false;
};

} // namespace zentik
