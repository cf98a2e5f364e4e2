// The one datagram socket a browse needs, over POSIX sockets on Linux and
// Winsock on Windows, so that the protocol code holds no system calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/text.h"

namespace sqldmo::net {

// An IPv4 address and port; `address` in network order, `port` in host order.
struct Endpoint {
    std::uint32_t address = 0;
    std::uint16_t port = 0;

    bool operator==(const Endpoint&) const = default;
};

// The first IPv4 address of `host` (a name or a dotted address); nothing when
// it cannot be resolved.
std::optional<Endpoint> Resolve(const platform::AnsiString& host, std::uint16_t port);

// 255.255.255.255 on `port`.
Endpoint Broadcast(std::uint16_t port);

class UdpSocket {
  public:
    // A non-blocking IPv4 datagram socket; IsOpen() tells whether one was had.
    UdpSocket();
    ~UdpSocket();
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    bool IsOpen() const { return open_; }
    bool EnableBroadcast();
    // The whole datagram sent.
    bool SendTo(const Endpoint& to, std::string_view data);

    enum class Wait { Readable, Timeout, Interrupted, Failed };
    Wait WaitReadable(int milliseconds);

    enum class Got {
        Datagram,  // `data` and `from` hold it
        Skipped,   // something unusable was taken (too big, an ICMP refusal)
        Nothing,   // no datagram waits
    };
    Got Receive(std::string* data, Endpoint* from);

  private:
    std::uintptr_t handle_ = 0;
    bool open_ = false;
};

}  // namespace sqldmo::net
