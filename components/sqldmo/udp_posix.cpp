// The datagram socket over POSIX sockets (udp.h).
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "components/sqldmo/udp.h"
#include "components/sqldmo/udp_sockets.h"

namespace sqldmo::net {

namespace {

int Fd(std::uintptr_t handle) {
    return static_cast<int>(handle);
}

}  // namespace

std::optional<Endpoint> Resolve(const platform::AnsiString& host, std::uint16_t port) {
    return sockets::FirstAddress(host, port);
}

Endpoint Broadcast(std::uint16_t port) {
    return Endpoint{htonl(INADDR_BROADCAST), port};
}

UdpSocket::UdpSocket() {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    open_ = fd >= 0;
    handle_ = open_ ? static_cast<std::uintptr_t>(fd) : 0;
}

UdpSocket::~UdpSocket() {
    if (open_) {
        close(Fd(handle_));
    }
}

bool UdpSocket::EnableBroadcast() {
    const int on = 1;
    return setsockopt(Fd(handle_), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0;
}

bool UdpSocket::SendTo(const Endpoint& to, std::string_view data) {
    const sockaddr_in a = sockets::Address(to);
    return sendto(Fd(handle_), data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&a),
                  sizeof a) == static_cast<ssize_t>(data.size());
}

UdpSocket::Wait UdpSocket::WaitReadable(int milliseconds) {
    pollfd p{Fd(handle_), POLLIN, 0};
    const int ready = poll(&p, 1, milliseconds);
    if (ready < 0) {
        return errno == EINTR ? Wait::Interrupted : Wait::Failed;
    }
    return ready == 0 ? Wait::Timeout : Wait::Readable;
}

UdpSocket::Got UdpSocket::Receive(std::string* data, Endpoint* from) {
    static thread_local std::vector<char> buffer(65536);
    sockaddr_in a{};
    socklen_t length = sizeof a;
    const ssize_t got = recvfrom(Fd(handle_), buffer.data(), buffer.size(), MSG_TRUNC,
                                 reinterpret_cast<sockaddr*>(&a), &length);
    if (got < 0) {
        // An ICMP refusal of an earlier request is reported here once.
        return errno == ECONNREFUSED ? Got::Skipped : Got::Nothing;
    }
    if (static_cast<std::size_t>(got) > buffer.size() || length != sizeof a ||
        a.sin_family != AF_INET) {
        return Got::Skipped;
    }
    data->assign(buffer.data(), static_cast<std::size_t>(got));
    *from = sockets::EndpointOf(a);
    return Got::Datagram;
}

}  // namespace sqldmo::net
