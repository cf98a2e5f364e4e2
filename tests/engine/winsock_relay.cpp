#include "tests/engine/winsock_relay.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace testsupport {

class WinsockRelay::Impl {
  public:
    Impl(int target, Mode mode) : target_(target), mode_(mode) {
        WSADATA data;
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
            throw std::runtime_error("relay: no Winsock");
        listen_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a = Loopback(0);
        int length = sizeof a;
        if (listen_ == INVALID_SOCKET ||
            bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            listen(listen_, 8) != 0 ||
            getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
            throw std::runtime_error("relay: cannot listen");
        }
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Loop(); });
    }
    ~Impl() {
        stop_ = true;
        thread_.join();
        closesocket(listen_);
        WSACleanup();
    }
    int Port() const { return port_; }
    std::string Recorded() {
        std::lock_guard lock(mutex_);
        return recorded_;
    }
    // Whether a server's pre-login answer was rewritten to "cannot encrypt".
    bool Denied() const { return denied_; }

  private:
    static sockaddr_in Loopback(int port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        return a;
    }

    static bool Readable(SOCKET s) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(s, &set);
        timeval wait{0, 100 * 1000};
        return select(0, &set, nullptr, nullptr, &wait) > 0;
    }

    void Loop() {
        while (!stop_) {
            if (!Readable(listen_))
                continue;
            const SOCKET client = accept(listen_, nullptr, nullptr);
            if (client == INVALID_SOCKET)
                continue;
            const SOCKET server = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
            const sockaddr_in a = Loopback(target_);
            if (server != INVALID_SOCKET &&
                connect(server, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) {
                Pump(client, server);
            }
            closesocket(server);
            closesocket(client);
        }
    }

    // The pre-login answer (a TDS packet of type 4 whose options follow its
    // 8-byte header, each a type, a big-endian offset and a length, up to
    // 0xFF): its ENCRYPTION option (type 1) becomes ENCRYPT_NOT_SUP (2).
    void DenyEncryption(char* packet, int size) {
        const auto byte = [&](int i) { return static_cast<unsigned char>(packet[i]); };
        if (size < 8 || byte(0) != 4)
            return;
        for (int i = 8; i + 4 < size && byte(i) != 0xFF; i += 5) {
            const int offset = 8 + (byte(i + 1) << 8 | byte(i + 2));
            if (byte(i) == 1 && offset < size) {
                packet[offset] = 2;
                denied_ = true;
                return;
            }
        }
    }

    void Pump(SOCKET client, SOCKET server) {
        bool answered = false;
        while (!stop_) {
            for (const SOCKET from : {client, server}) {
                if (!Readable(from))
                    continue;
                char buffer[65536];
                const int n = recv(from, buffer, sizeof buffer, 0);
                if (n <= 0)
                    return;
                if (from == server && !answered) {
                    answered = true;
                    if (mode_ == Mode::DenyEncryption)
                        DenyEncryption(buffer, n);
                }
                {
                    std::lock_guard lock(mutex_);
                    recorded_.append(buffer, static_cast<std::size_t>(n));
                }
                const SOCKET to = from == client ? server : client;
                for (int sent = 0; sent < n;) {
                    const int m = send(to, buffer + sent, n - sent, 0);
                    if (m <= 0)
                        return;
                    sent += m;
                }
            }
        }
    }

    int target_;
    Mode mode_;
    SOCKET listen_ = INVALID_SOCKET;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> denied_{false};
    std::mutex mutex_;
    std::string recorded_;
    std::thread thread_;
};

WinsockRelay::WinsockRelay(int target, Mode mode) : impl_(std::make_unique<Impl>(target, mode)) {}
WinsockRelay::~WinsockRelay() = default;
int WinsockRelay::Port() const {
    return impl_->Port();
}
std::string WinsockRelay::Recorded() {
    return impl_->Recorded();
}
bool WinsockRelay::Denied() const {
    return impl_->Denied();
}

}  // namespace testsupport
