// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace zentik {

// Keeps this process's memory, which holds the cabinet password, out of core dumps and away from other processes of
// the same user (ptrace, /proc/PID/mem and environ); called at start by every program that may hold the password.
// Its /proc entries then belong to root. False when the system refused.
bool MarkUndumpable();

} // namespace zentik
