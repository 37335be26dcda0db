// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace zentik {

// The desktop's keyring: a Secret Service on the session bus (GNOME Keyring, KWallet, KeePassXC). The cabinet
// password rests there as one item per web root and login, encrypted under the user's login and locked with the
// session. Calls block while the desktop asks the user to unlock the keyring.
class TKeyring {
public:
    enum class TLookup {
        Found,       // the password is in `password`
        Absent,      // the keyring answers and holds none for this web root and login
        Locked,      // it holds one but stays locked (no unlock asked for, or the user refused it)
        Unavailable, // no Secret Service answers: no session bus, or none on it
    };

    // Whether a Secret Service answers on the session bus. Without a bus address in the environment nothing is
    // tried: no bus is started on the user's behalf.
    bool Available();
    // `unlock`: a locked keyring asks the user to unlock it, as the desktop does; else it counts as locked.
    TLookup Lookup(const std::string& webRoot, const std::string& login, bool unlock, std::string& password);
    // Stores (or replaces) the password in the default keyring, unlocking it when needed; true once the keyring
    // confirmed the write.
    bool Store(const std::string& webRoot, const std::string& login, const std::string& password);
    // Removes the item; true when none is left (none was there, or it is gone).
    bool Clear(const std::string& webRoot, const std::string& login);

    // Why the last call failed, for the log.
    const std::string& LastError() const { return FLastError; }

private:
    std::string FLastError;
};

} // namespace zentik
