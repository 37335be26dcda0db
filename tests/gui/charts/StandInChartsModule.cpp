// SPDX-License-Identifier: GPL-3.0-or-later
// Stand-ins for a charts module that cannot serve: built with the entry, it is one of another build, which makes no
// charts for this program's interface; built without, it is some other library.
#include <QtGlobal>

class QWidget;

#ifdef STAND_IN_WITH_ENTRY
extern "C" Q_DECL_EXPORT void* ZentikNewHistoryCharts(const char*, QWidget*) {
    return nullptr;
}
#else
extern "C" Q_DECL_EXPORT int ZentikSomethingElse() {
    return 0;
}
#endif
