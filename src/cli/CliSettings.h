#pragma once

#include <iosfwd>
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
    bool WebRootFound = false;
};
TStoredSettings LoadStoredSettings();

// "settings" shows them (the password as set or not); "settings set KEY VALUE" writes one (the password from
// ZENTIK_PASSWORD or a prompt without echo, never an argument).
int RunSettings(const std::vector<std::string>& command, bool json, std::ostream& out, std::ostream& err);

// "config": the names tried under the web root, which one answered, and every key's effective value.
void PrintConfig(const std::string& webRoot, const TRemoteConfig& config, const TZentik& zentik, bool json,
                 std::ostream& out);

} // namespace zentik::cli
