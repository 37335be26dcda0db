// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/widgets/TActionButton.h"

namespace zentik {

// Copies the action's caption and enabled state at the start and on each change, and passes clicks
// to the action's trigger.
TActionButton::TActionButton(QAction* action, QWidget* parent) : QPushButton(action->text(), parent) {
    setEnabled(action->isEnabled());
    connect(action, &QAction::changed, this, [this, action] {
        setText(action->text());
        setEnabled(action->isEnabled());
    });
    connect(this, &QPushButton::clicked, action, &QAction::trigger);
}

} // namespace zentik
