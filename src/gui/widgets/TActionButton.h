// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAction>
#include <QPushButton>

namespace zentik {

// A push button that runs an action: it shows the action's caption and is enabled exactly when the action is, so a
// disabled action cannot be started again from its button.
class TActionButton : public QPushButton {
    Q_OBJECT
public:
    TActionButton(QAction* action, QWidget* parent);
};

} // namespace zentik
