#include "emulator/tls.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace emulator {
namespace fs = std::filesystem;

namespace {

struct Bio {
    BIO* p = BIO_new(BIO_s_mem());
    ~Bio() { BIO_free(p); }
    std::string Text() const {
        char* data = nullptr;
        const long n = BIO_get_mem_data(p, &data);
        return std::string(data, static_cast<std::size_t>(n));
    }
};

// Written beside the target with the final mode from the start, then
// renamed, so the key is never readable by others, even for a moment.
void WriteFile(const fs::path& path, const std::string& bytes, mode_t mode) {
    std::string temp = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(errno));
    }
    bool ok = fchmod(fd, mode) == 0;
    std::size_t pos = 0;
    while (ok && pos < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + pos, bytes.size() - pos);
        ok = n > 0;
        pos += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    const int err = errno;
    ok = ok && fsync(fd) == 0;
    close(fd);
    if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(err));
    }
}

void MakeSelfSigned(const fs::path& certFile, const fs::path& keyFile) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    bool ok = key != nullptr && cert != nullptr;
    unsigned char serial[16];
    ok = ok && RAND_bytes(serial, sizeof serial) == 1;
    serial[0] &= 0x7F;  // a positive serial number
    BIGNUM* bn = ok ? BN_bin2bn(serial, sizeof serial, nullptr) : nullptr;
    ok = ok && bn != nullptr && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert)) != nullptr;
    BN_free(bn);
    ok = ok && X509_set_version(cert, 2) == 1;
    ok = ok && X509_gmtime_adj(X509_getm_notBefore(cert), -3600) != nullptr;
    ok = ok && X509_gmtime_adj(X509_getm_notAfter(cert), 10L * 365 * 24 * 3600) != nullptr;
    ok = ok && X509_set_pubkey(cert, key) == 1;
    X509_NAME* name = ok ? X509_get_subject_name(cert) : nullptr;
    // The subject SQL Server gives its own fallback certificate.
    ok = ok &&
         X509_NAME_add_entry_by_txt(
             name, "CN", MBSTRING_ASC,
             reinterpret_cast<const unsigned char*>("SSL_Self_Signed_Fallback"), -1, -1, 0) == 1;
    ok = ok && X509_set_issuer_name(cert, name) == 1;
    ok = ok && X509_sign(cert, key, EVP_sha256()) > 0;
    Bio keyPem;
    Bio certPem;
    ok = ok && PEM_write_bio_PrivateKey(keyPem.p, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    ok = ok && PEM_write_bio_X509(certPem.p, cert) == 1;
    X509_free(cert);
    EVP_PKEY_free(key);
    if (!ok) {
        throw std::runtime_error("cannot make a self-signed certificate: " + TlsErrors());
    }
    WriteFile(keyFile, keyPem.Text(), 0600);
    WriteFile(certFile, certPem.Text(), 0644);
}

}  // namespace

std::string TlsErrors() {
    std::string text;
    while (const unsigned long e = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(e, buffer, sizeof buffer);
        text += (text.empty() ? "" : "; ") + std::string(buffer);
    }
    return text.empty() ? "unknown TLS error" : text;
}

std::unique_ptr<TlsContext> TlsContext::Load(const fs::path& cert, const fs::path& key) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (ctx == nullptr) {
        throw std::runtime_error("TLS: " + TlsErrors());
    }
    std::unique_ptr<TlsContext> result(new TlsContext(ctx));
    if (SSL_CTX_use_certificate_chain_file(ctx, cert.c_str()) != 1) {
        throw std::runtime_error("certificate " + cert.string() + ": " + TlsErrors());
    }
    if (SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1) {
        throw std::runtime_error("key " + key.string() + ": " + TlsErrors());
    }
    if (SSL_CTX_check_private_key(ctx) != 1) {
        throw std::runtime_error("key " + key.string() + " does not belong to certificate " +
                                 cert.string());
    }
    // TLS 1.2 only, as SQL Server inside TDS 7.x: under 1.3 the client's
    // last handshake message has no server reply to push it out, and
    // FreeTDS 1.3 keeps it unsent (seen with tsql).
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
    // Tickets would come after the handshake inside PRELOGIN packets, where
    // the client no longer expects them.
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
    SSL_CTX_set_num_tickets(ctx, 0);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_mode(ctx, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    return result;
}

std::unique_ptr<TlsContext> TlsContext::LoadOrCreate(const fs::path& dir, bool& created) {
    const fs::path cert = dir / "tls-cert.pem";
    const fs::path key = dir / "tls-key.pem";
    std::error_code ec;
    created = !fs::exists(cert, ec) || !fs::exists(key, ec);
    if (created) {
        MakeSelfSigned(cert, key);
    }
    return Load(cert, key);
}

TlsContext::~TlsContext() {
    SSL_CTX_free(ctx_);
}

}  // namespace emulator
