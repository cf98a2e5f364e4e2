// A relay on loopback between a client and a server that keeps every byte
// passing either way: what someone on the network would have seen.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace testsupport {

// Listens on a free loopback port and forwards each client to the emulator,
// keeping every byte that passes either way.
class RecordingRelay {
  public:
    explicit RecordingRelay(int target) : target_(target) {
        listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            listen(listenFd_, 8) != 0 ||
            getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
            throw std::runtime_error("relay: cannot listen");
        }
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Loop(); });
    }
    ~RecordingRelay() {
        stop_ = true;
        thread_.join();
        close(listenFd_);
    }
    int Port() const { return port_; }
    std::string Recorded() {
        std::lock_guard lock(mutex_);
        return recorded_;
    }

  private:
    void Loop() {
        while (!stop_) {
            pollfd p{listenFd_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) {
                continue;
            }
            const int client = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                continue;
            }
            const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(static_cast<std::uint16_t>(target_));
            if (server >= 0 && connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
                Pump(client, server);
            }
            close(server);
            close(client);
        }
    }

    void Pump(int client, int server) {
        while (!stop_) {
            pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (poll(p, 2, 100) <= 0) {
                continue;
            }
            for (int i = 0; i < 2; ++i) {
                if (p[i].revents == 0) {
                    continue;
                }
                char buffer[65536];
                const ssize_t n = recv(p[i].fd, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    return;
                }
                {
                    std::lock_guard lock(mutex_);
                    recorded_.append(buffer, static_cast<std::size_t>(n));
                }
                const int to = i == 0 ? server : client;
                for (ssize_t sent = 0; sent < n;) {
                    const ssize_t m =
                        send(to, buffer + sent, static_cast<std::size_t>(n - sent), MSG_NOSIGNAL);
                    if (m <= 0) {
                        return;
                    }
                    sent += m;
                }
            }
        }
    }

    int target_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::string recorded_;
    std::thread thread_;
};

}  // namespace testsupport
