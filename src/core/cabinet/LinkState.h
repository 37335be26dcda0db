// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

#include "core/base/TDateTime.h"
#include "core/base/TFormatSettings.h"
#include "core/cabinet/UnitZentik.h"

namespace zentik {

// What the subscriber is told of a fault of the connection, in the words the program uses (Windows-1251); empty for
// none.
std::string LinkFaultText(TLinkFault fault);
// The same in words short enough for the tray's tooltip, with the balance and its time beside them.
std::string LinkFaultShortText(TLinkFault fault);
// The fault in a few words of English, for the log.
std::string LinkFaultLogText(TLinkFault fault);
// Faults that end by themselves (the network comes back, the provider's server with it, the portal is signed in to)
// are tried again soon; a refused login waits for a new password.
bool LinkFaultPasses(TLinkFault fault);

// Figures read at `read` are shown as current at `now` while they are younger than twice the refresh interval; a
// reading dated ahead of the clock (a clock that went back) counts by the time that has passed since by the other
// clock, `monotonicAgeMs`.
bool FiguresCurrent(TDateTime read, TDateTime now, std::int64_t monotonicAgeMs, std::int64_t refreshMs);
// When figures were read, as "14:05" for a reading of today, else "17.12 14:05" (`withTime`) or "17.12".
std::string FiguresTimeText(TDateTime read, TDateTime now, const TFormatSettings& fs, bool withTime = true);

// The wait before the `attempt`-th retry after a fault (from 0): 5 s, doubling up to the refresh interval but never
// past 30 s, each moved by up to a tenth either way by `jitter` (-1..1) so that many programs do not come back in
// step.
std::int64_t RetryDelayMs(int attempt, std::int64_t refreshMs, double jitter);

} // namespace zentik
