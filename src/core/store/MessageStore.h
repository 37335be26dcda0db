// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/base/TDateTime.h"
#include "core/cabinet/UnitZentik.h"
#include "core/store/TDataTable.h"

namespace zentik {

// Messages are known by their send time alone: a cabinet message whose SendDate a stored row already has is never
// added again, whatever its subject.

// Reads the rows of the cabinet's last message list (`count` rows) into the messages table as new (State 1),
// skipping the send times it already holds. Returns how many rows were added.
int AddCabinetMessages(TZentik& zentik, TDataTable& messages, int count);

// The manual load: the messages of the days from `firstDay` to `lastDay` (the last day whole).
int LoadMessages(TZentik& zentik, TDataTable& messages, TDateTime firstDay, TDateTime lastDay);

// The periodic check: asks for the messages since the newest stored one (30 December 1899 for an empty table) up
// to `now`, adds the new ones, and leaves the table's order and current row as they were, with its views updated
// once at the end. Returns how many rows were added; nothing is asked while not connected.
int CheckNewMessages(TZentik& zentik, TDataTable& messages, TDateTime now);

} // namespace zentik
