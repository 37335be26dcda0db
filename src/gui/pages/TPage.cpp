// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/pages/TPage.h"

namespace zentik {

void TPage::BuildViewsAtFirstShow() {
    if (isVisible()) {
        BuildViews();
        return;
    }
    FViewsPending = true;
}

void TPage::showEvent(QShowEvent* event) {
    // Before the page is painted, so the views appear laid out with it.
    if (FViewsPending) {
        FViewsPending = false;
        BuildViews();
    }
    QWidget::showEvent(event);
}

TPageTabs::TPageTabs(QWidget* parent) : QTabWidget(parent) {
    connect(this, &QTabWidget::currentChanged, this, [this](int index) {
        auto* page = qobject_cast<TPage*>(widget(index));
        if (page && (isVisible() || !page->FollowsWindow()))
            page->Shown();
    });
}

void TPageTabs::showEvent(QShowEvent* event) {
    QTabWidget::showEvent(event);
    // A show of the program's own (not the desktop's restoring a minimized window).
    if (event->spontaneous())
        return;
    if (auto* page = qobject_cast<TPage*>(currentWidget()); page && page->FollowsWindow())
        page->Shown();
}

} // namespace zentik
