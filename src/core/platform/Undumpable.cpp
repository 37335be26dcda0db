// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/platform/Undumpable.h"

#include <sys/prctl.h>

namespace zentik {

// Clears the calling process's dumpable flag through prctl, whose 0 becomes true.
bool MarkUndumpable() {
    return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
}

} // namespace zentik
