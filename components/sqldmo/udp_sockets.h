// What POSIX sockets and Winsock spell alike, for udp_posix.cpp and
// udp_winsock.cpp. Include it after the system's socket headers.
#pragma once

#include <cstring>
#include <optional>

#include "components/sqldmo/udp.h"

namespace sqldmo::net::sockets {

inline sockaddr_in Address(const Endpoint& e) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = e.address;
    a.sin_port = htons(e.port);
    return a;
}

inline Endpoint EndpointOf(const sockaddr_in& a) {
    return Endpoint{a.sin_addr.s_addr, ntohs(a.sin_port)};
}

// The first IPv4 address of `host`, as Resolve promises.
inline std::optional<Endpoint> FirstAddress(const platform::AnsiString& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    sockaddr_in a{};
    std::memcpy(&a, found->ai_addr, sizeof a);
    freeaddrinfo(found);
    return Endpoint{a.sin_addr.s_addr, port};
}

}  // namespace sqldmo::net::sockets
