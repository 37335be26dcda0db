// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct ifaddrs;

namespace zentik {

// The password as earlier versions stored it: blanks to 100 characters, every character combined by exclusive-or
// with the next byte of a generator seeded from the login. Gives the password with blanks and control characters
// trimmed from both ends.
std::string DecodePassword(std::string_view login, std::string_view stored);

// The generator behind that form, shared with the tests that write it: seeded with kOlderFormBase plus
// kOlderFormWeight times the sum of the login's character codes, each step x = x * 1103515245 + 12345 (32 bits),
// the byte being bits 16 to 23 of the new x.
inline constexpr unsigned kOlderFormBase = 0x2F6B3A91u;
inline constexpr unsigned kOlderFormWeight = 7u;
class TOlderFormStream {
public:
    explicit TOlderFormStream(std::string_view login);
    unsigned char Next();

private:
    unsigned FState;
};

// The IPv4 addresses of this machine's network interfaces that are up, loopback left out, in the order the system
// lists them, each once, as dotted text. Throws std::runtime_error when the interfaces cannot be listed.
std::vector<std::string> GetLocalIPList();
// The same choice made over a list of interfaces as getifaddrs gives it.
std::vector<std::string> InterfaceIPv4Addresses(const ifaddrs* interfaces);

} // namespace zentik
