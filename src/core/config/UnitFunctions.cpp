#include "core/config/UnitFunctions.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <stdexcept>

#include "core/base/StringUtils.h"

namespace zentik {

TOlderFormStream::TOlderFormStream(std::string_view login) : FState(kOlderFormBase) {
    for (unsigned char c : login)
        FState += kOlderFormWeight * c;
}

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

std::vector<std::string> GetLocalIPList() {
    char host[65] = {};
    if (::gethostname(host, 64) != 0)
        throw std::runtime_error("the host name cannot be read");
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM; // one entry per address
    addrinfo* found = nullptr;
    int rc = ::getaddrinfo(host, nullptr, &hints, &found);
    if (rc == EAI_NONAME || rc == EAI_NODATA || rc == EAI_ADDRFAMILY)
        return {};
    if (rc != 0)
        throw std::runtime_error(std::string("host lookup of ") + host + " failed: " + gai_strerror(rc));
    std::vector<std::string> list;
    for (addrinfo* a = found; a; a = a->ai_next) {
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
        if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text))
            list.emplace_back(text);
    }
    ::freeaddrinfo(found);
    return list;
}

} // namespace zentik
