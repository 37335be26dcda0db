// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>

#include "core/base/Currency.h"
#include "core/cabinet/UnitZentik.h"
#include "core/store/TrafficObservation.h"

namespace zentik {

// What the program knows of the account in this run, in one place: the window and its tray read it and update it,
// and so do the pages, which are handed this object rather than parts of the window.
struct TAccountState {
    std::optional<TUserReport> UserReport; // the last summary read whole: what the tray and the pages show
    Currency Balance, Credit;              // of the last summary read whole
    TSessionCounters Session;              // the run's traffic and balance figures
    bool NewMessage = false;               // a new message waits to be read
};

} // namespace zentik
