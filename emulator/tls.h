// The emulator's TLS identity: a certificate and key given by the user, or
// a self-signed pair made at the first start, as SQL Server makes one when
// none is configured.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

typedef struct ssl_ctx_st SSL_CTX;

namespace emulator {

class TlsContext {
  public:
    // Loads a PEM certificate and its PEM key; throws std::runtime_error
    // naming the file and the reason.
    static std::unique_ptr<TlsContext> Load(const std::filesystem::path& cert,
                                            const std::filesystem::path& key);
    // <dir>/tls-cert.pem and <dir>/tls-key.pem (mode 0600), made first when
    // either is missing; `created` tells whether they were.
    static std::unique_ptr<TlsContext> LoadOrCreate(const std::filesystem::path& dir,
                                                    bool& created);
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    SSL_CTX* Get() const { return ctx_; }

  private:
    explicit TlsContext(SSL_CTX* ctx) : ctx_(ctx) {}
    SSL_CTX* ctx_;
};

// OpenSSL's queued errors as one line (and the queue emptied).
std::string TlsErrors();

}  // namespace emulator
