// The datagram socket over Winsock (udp.h).
#include "components/sqldmo/udp.h"

// After the platform's headers, which Windows' macros would otherwise rewrite.
#include <winsock2.h>

#include <mswsock.h>
#include <ws2tcpip.h>

#include <vector>

#include "components/sqldmo/udp_sockets.h"

namespace sqldmo::net {

namespace {

SOCKET Sock(std::uintptr_t handle) {
    return static_cast<SOCKET>(handle);
}

// Winsock is counted per process: every socket holds it, and name lookups
// take it for their call.
struct WinsockUse {
    bool started = false;
    WinsockUse() {
        WSADATA data;
        started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    ~WinsockUse() {
        if (started) {
            WSACleanup();
        }
    }
    WinsockUse(const WinsockUse&) = delete;
    WinsockUse& operator=(const WinsockUse&) = delete;
};

}  // namespace

std::optional<Endpoint> Resolve(const platform::AnsiString& host, std::uint16_t port) {
    const WinsockUse winsock;
    if (!winsock.started) {
        return std::nullopt;
    }
    return sockets::FirstAddress(host, port);
}

Endpoint Broadcast(std::uint16_t port) {
    return Endpoint{htonl(INADDR_BROADCAST), port};
}

UdpSocket::UdpSocket() {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        return;
    }
    const SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) {
        WSACleanup();
        return;
    }
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    // Windows reports a request to a closed port as WSAECONNRESET on the
    // next receive; the answers of the other targets matter, not that.
    BOOL report = FALSE;
    DWORD returned = 0;
    WSAIoctl(s, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &returned, nullptr, nullptr);
    handle_ = static_cast<std::uintptr_t>(s);
    open_ = true;
}

UdpSocket::~UdpSocket() {
    if (open_) {
        closesocket(Sock(handle_));
        WSACleanup();
    }
}

bool UdpSocket::EnableBroadcast() {
    const BOOL on = TRUE;
    return setsockopt(Sock(handle_), SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on),
                      sizeof on) == 0;
}

bool UdpSocket::SendTo(const Endpoint& to, std::string_view data) {
    const sockaddr_in a = sockets::Address(to);
    return sendto(Sock(handle_), data.data(), static_cast<int>(data.size()), 0,
                  reinterpret_cast<const sockaddr*>(&a), sizeof a) == static_cast<int>(data.size());
}

UdpSocket::Wait UdpSocket::WaitReadable(int milliseconds) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(Sock(handle_), &readable);
    timeval limit{milliseconds / 1000, (milliseconds % 1000) * 1000};
    const int ready = select(0, &readable, nullptr, nullptr, &limit);
    if (ready == SOCKET_ERROR) {
        return WSAGetLastError() == WSAEINTR ? Wait::Interrupted : Wait::Failed;
    }
    return ready == 0 ? Wait::Timeout : Wait::Readable;
}

UdpSocket::Got UdpSocket::Receive(std::string* data, Endpoint* from) {
    static thread_local std::vector<char> buffer(65536);
    sockaddr_in a{};
    int length = sizeof a;
    const int got = recvfrom(Sock(handle_), buffer.data(), static_cast<int>(buffer.size()), 0,
                             reinterpret_cast<sockaddr*>(&a), &length);
    if (got == SOCKET_ERROR) {
        const int error = WSAGetLastError();
        // A datagram too big for any answer, or a refusal that still came.
        return error == WSAEMSGSIZE || error == WSAECONNRESET ? Got::Skipped : Got::Nothing;
    }
    if (length != sizeof a || a.sin_family != AF_INET) {
        return Got::Skipped;
    }
    data->assign(buffer.data(), static_cast<std::size_t>(got));
    *from = sockets::EndpointOf(a);
    return Got::Datagram;
}

}  // namespace sqldmo::net
