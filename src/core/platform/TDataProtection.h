// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

namespace zentik {

// Protects small secrets (the stored cabinet password) so that only the same user on the same machine can read them.
class TDataProtection {
public:
    // Paths default from the environment: key file ${XDG_DATA_HOME:-$HOME/.local/share}/zentik/protect.key,
    // machine id /etc/machine-id (falling back to /var/lib/dbus/machine-id; empty when neither is readable).
    TDataProtection();
    TDataProtection(std::string keyFile, std::string machineIdFile);

    const std::string& KeyFile() const { return FKeyFile; }
    const std::string& MachineIdFile() const { return FMachineIdFile; }

    // Blob: magic "ZDP1", 12-byte random nonce, ciphertext, 16-byte GCM tag; AES-256-GCM with the magic as AAD.
    // The key is HKDF-SHA256 over the 32 random bytes of the key file (created on first Protect with mode 0600 in a
    // folder made with 0700, written atomically), salted with the machine id's text, info "zentik data protection v1".
    // Returns false (and leaves `blob` empty) when the key file cannot be created or read.
    [[nodiscard]] bool Protect(std::string_view plain, std::string& blob);
    // False for a wrong magic, a short or damaged blob, another key or machine, or a missing key file: never garbage.
    // Unprotect never creates the key file.
    [[nodiscard]] bool Unprotect(std::string_view blob, std::string& plain);

private:
    std::string FKeyFile;
    std::string FMachineIdFile;
};

} // namespace zentik
