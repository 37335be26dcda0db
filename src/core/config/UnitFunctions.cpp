// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/config/UnitFunctions.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "core/base/StringUtils.h"

namespace zentik {

// Recovers a stored password with a byte stream seeded from the login, and lists the machine's
// IPv4 addresses. Decoding draws one stream byte for each stored character, so the two must stay
// in step from the first character on. Fetching the interfaces is kept apart from choosing among
// them, so the choice works on any ifaddrs list.
TOlderFormStream::TOlderFormStream(std::string_view login) : FState(kOlderFormBase) {
    for (unsigned char c : login)
        FState += kOlderFormWeight * c;
}

// Unsigned arithmetic wraps at 32 bits, which the sequence depends on. From a state of 1 the new
// state is 1103527590; shifted right by 16 that is 16838, whose low byte, 198, is returned.
unsigned char TOlderFormStream::Next() {
    FState = FState * 1103515245u + 12345u;
    return static_cast<unsigned char>(FState >> 16);
}

std::string DecodePassword(std::string_view login, std::string_view stored) {
    TOlderFormStream stream(login);
    std::string plain;
    plain.reserve(stored.size());
    for (char c : stored)
        plain += static_cast<char>(static_cast<unsigned char>(c) ^ stream.Next());
    return Trim(plain);
}

std::vector<std::string> InterfaceIPv4Addresses(const ifaddrs* interfaces) {
    std::vector<std::string> list;
    for (const ifaddrs* i = interfaces; i; i = i->ifa_next) {
        // An interface may carry no address, so the null test has to come before the family is
        // read.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP) ||
            (i->ifa_flags & IFF_LOOPBACK))
            continue;
        const auto* in = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
        if ((ntohl(in->sin_addr.s_addr) >> 24) == 127)
            continue; // a loopback address given to another interface
        char text[INET_ADDRSTRLEN] = {};
        if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) &&
            std::find(list.begin(), list.end(), text) == list.end())
            list.emplace_back(text);
    }
    return list;
}

std::vector<std::string> GetLocalIPList() {
    // The interfaces themselves: a lookup of the host name gives what /etc/hosts says (127.0.1.1 on Debian).
    ifaddrs* found = nullptr;
    if (::getifaddrs(&found) != 0)
        throw std::runtime_error(std::string("the network interfaces cannot be listed: ") + std::strerror(errno));
    // Ownership passes to the pointer at once, so the list is freed even if building the strings
    // throws.
    const std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> interfaces(found, ::freeifaddrs);
    return InterfaceIPv4Addresses(interfaces.get());
}

} // namespace zentik
