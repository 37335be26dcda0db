// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "core/config/TLocalSettings.h"

namespace zentik {
class TZentik;
struct TRemoteConfig;
} // namespace zentik

namespace zentik::cli {

// The settings zentik keeps for this user, as zentik reads them at start.
struct TStoredSettings {
    TLocalSettings Settings;
    TPasswordForm PasswordForm = TPasswordForm::None;
    bool KeyringAnswers = false;
    bool WebRootFound = false;
};
// `quietly`: a locked keyring is not asked to unlock, and nothing moves into it (a status bar's poll).
TStoredSettings LoadStoredSettings(bool quietly = false);

struct TCliIo;

// "settings" shows them (the password as set or not); "settings set KEY VALUE" writes one. "settings set Password"
// stores `password`, which the caller took from ZENTIK_PASSWORD, standard input or a prompt, never an argument.
int RunSettings(const std::vector<std::string>& command, const std::optional<std::string>& password, const TCliIo& io);

// Stores `password` (Windows-1251) as zentik keeps it, and nothing else; what went wrong, "" when it was stored.
std::string StorePassword(const std::string& password, const TCliIo& io);

// "config": the names tried under the web root, which one answered, and every key's effective value;
// `debugLevel` is the log level the configuration set.
void PrintConfig(const std::string& webRoot, const TRemoteConfig& config, const TZentik& zentik,
                 std::int32_t debugLevel, bool json, std::ostream& out);

} // namespace zentik::cli
