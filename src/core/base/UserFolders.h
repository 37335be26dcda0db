// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace zentik {

// The user's home folder: $HOME, else the account's entry; empty when neither is known.
std::string HomeFolder();
// ${XDG_CONFIG_HOME:-$HOME/.config} and ${XDG_DATA_HOME:-$HOME/.local/share}; the variables count only when they
// hold absolute paths. Empty when no home is known.
std::string ConfigHome();
std::string DataHome();

} // namespace zentik
