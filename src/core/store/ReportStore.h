// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include "core/base/TDateTime.h"
#include "core/cabinet/UnitZentik.h"
#include "core/store/TDataTable.h"

namespace zentik {

// Payments are known by their payment time alone: a cabinet payment whose PaymentDate a stored row already has is
// never added again.

// The payments of the days from `firstDay` to `lastDay` (the last day whole) added to the payments table, skipping
// the payment times it already holds. Returns how many rows were added.
int LoadPayments(TZentik& zentik, TDataTable& payments, TDateTime firstDay, TDateTime lastDay);

// Empties the traffic table, then fills it with the cabinet's traffic report of the days from `firstDay` to
// `lastDay` (the last day whole) in the report's order, each row with `period` as its Period. A row that fails
// to convert throws with the rows before it kept. Returns how many rows were added.
int LoadTrafficReport(TZentik& zentik, TDataTable& traffic, TDateTime firstDay, TDateTime lastDay,
                      const std::string& period);

// Whether the traffic report may cover the days from `first` to `last` (either order): at most 31 days apart.
bool TrafficPeriodAllowed(TDateTime first, TDateTime last);

} // namespace zentik
