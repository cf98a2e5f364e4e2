// One client connection: PRELOGIN, LOGIN7, then SQL batches and attentions
// until the client leaves, breaks the protocol, or the server stops.
#pragma once

#include <atomic>
#include <chrono>
#include <string>

#include "emulator/engine.h"
#include "emulator/tls.h"

namespace emulator {

struct ServerContext {
    Engine& engine;
    std::string saPassword;  // UTF-8, from MSSQL_SA_PASSWORD
    std::atomic<bool>& stopping;
    std::atomic<int> nextSpid{51};
    bool verbose = false;             // statements to stderr (never login packets)
    const TlsContext* tls = nullptr;  // none: PRELOGIN answers ENCRYPT_NOT_SUP
    bool forceEncryption = false;     // SQL Server's "Force Encryption"
    // From the accept to the login's answer, TLS handshake included.
    std::chrono::milliseconds loginDeadline{5000};
};

// Serves `fd` until the conversation ends; the caller owns and closes fd.
// The login deadline counts from `accepted`.
void ServeConnection(int fd, ServerContext& context,
                     std::chrono::steady_clock::time_point accepted);

}  // namespace emulator
