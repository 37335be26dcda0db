// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QApplication>

namespace zentik {

// A wait cursor for the life of a handler's long step, put back on every way out.
class TWaitCursor {
public:
    explicit TWaitCursor(Qt::CursorShape shape = Qt::WaitCursor) { QApplication::setOverrideCursor(shape); }
    ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;
};

} // namespace zentik
