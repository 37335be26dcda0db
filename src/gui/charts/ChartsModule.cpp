// SPDX-License-Identifier: GPL-3.0-or-later
// zentik-charts.so: the history charts and Qt Charts with them, loaded by the tray program when the history sub-tab
// is first shown.
#include <cstring>

#include "gui/charts/TQtHistoryCharts.h"

extern "C" Q_DECL_EXPORT zentik::THistoryCharts* ZentikNewHistoryCharts(const char* interface, QWidget* page) {
    if (!interface || std::strcmp(interface, ZENTIK_CHARTS_INTERFACE) != 0)
        return nullptr;
    return new zentik::TQtHistoryCharts(page);
}
