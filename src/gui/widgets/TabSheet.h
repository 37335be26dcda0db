// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QTabWidget>

namespace zentik {

// The tab widget that shows `page` as one of its pages, or null.
inline QTabWidget* TabWidgetOf(const QWidget* page) {
    const QWidget* stack = page->parentWidget();
    return stack ? qobject_cast<QTabWidget*>(stack->parentWidget()) : nullptr;
}

// Whether the tab of `page` is shown in its tab widget (a page outside one counts as shown).
inline bool IsTabShown(const QWidget* page) {
    const QTabWidget* tabs = TabWidgetOf(page);
    return !tabs || tabs->isTabVisible(tabs->indexOf(page));
}

inline void SetTabShown(QWidget* page, bool shown) {
    if (QTabWidget* tabs = TabWidgetOf(page))
        tabs->setTabVisible(tabs->indexOf(page), shown);
}

} // namespace zentik
