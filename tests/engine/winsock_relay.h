// A relay on loopback, in Winsock, between the engine and the emulator that
// keeps every byte passing either way: what someone on the network would
// have seen. Told to, it also plays the attacker who answers for the server
// that it cannot encrypt. No Windows header here: they would redefine the
// registry's names the platform's headers use.
#pragma once

#include <memory>
#include <string>

namespace testsupport {

class WinsockRelay {
  public:
    enum class Mode { Record, DenyEncryption };

    // Listens on a free loopback port and forwards each client to `target`.
    WinsockRelay(int target, Mode mode);
    ~WinsockRelay();
    WinsockRelay(const WinsockRelay&) = delete;
    WinsockRelay& operator=(const WinsockRelay&) = delete;

    int Port() const;
    std::string Recorded();
    // Whether a server's pre-login answer was rewritten to "cannot encrypt".
    bool Denied() const;

  private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace testsupport
