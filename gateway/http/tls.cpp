/*
 * Carries a connection's bytes through OpenSSL on the server side. A context is loaded from a
 * certificate chain and key, then makes one transport per accepted socket; the caller drives the
 * handshake, the reads and writes, and ends with `finish`. OpenSSL's result codes become the few
 * answers `Transport` knows, and its error queue is emptied after failed calls, because entries
 * left there make `SSL_get_error` misjudge the next one.
 */
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>

#include "gateway/http/transport.hpp"

namespace gateway {
namespace {

std::string lastTlsError() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown TLS error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

class TlsTransport final : public Transport {
 public:
  explicit TlsTransport(SSL* ssl) : ssl_(ssl) {}
  ~TlsTransport() override { SSL_free(ssl_); }
  TlsTransport(const TlsTransport&) = delete;
  TlsTransport& operator=(const TlsTransport&) = delete;

  // After a want-read or want-write, `SSL_accept` is called again and goes on where it stopped.
  // The error is read before the queue is cleared, because `SSL_get_error` looks at the queue too.
  Handshake handshake() override {
    int done = SSL_accept(ssl_);
    if (done == 1) return Handshake::Done;
    int error = SSL_get_error(ssl_, done);
    ERR_clear_error();
    if (error == SSL_ERROR_WANT_READ) return Handshake::WantRead;
    if (error == SSL_ERROR_WANT_WRITE) return Handshake::WantWrite;
    return Handshake::Failed;
  }

  ssize_t receive(char* buffer, std::size_t size) override {
    // `SSL_read` takes an `int`, so the size is capped at 2^30: a 3 GiB buffer is offered as 1
    // GiB.
    int n = SSL_read(ssl_, buffer, static_cast<int>(std::min<std::size_t>(size, 1 << 30)));
    if (n > 0) return n;
    int error = SSL_get_error(ssl_, n);
    // The error queue is per thread and the worker serves other connections next.
    ERR_clear_error();
    wantsWrite_ = error == SSL_ERROR_WANT_WRITE;
    if (error == SSL_ERROR_WANT_READ || wantsWrite_) return kWouldBlock;
    // A close_notify from the peer is the orderly end and gives 0; a connection cut without one
    // gives -1.
    return error == SSL_ERROR_ZERO_RETURN ? 0 : -1;
  }

  ssize_t send(const char* data, std::size_t size) override {
    int n = SSL_write(ssl_, data, static_cast<int>(std::min<std::size_t>(size, 1 << 30)));
    if (n > 0) return n;
    int error = SSL_get_error(ssl_, n);
    ERR_clear_error();
    return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE ? kWouldBlock : -1;
  }

  bool buffered() const override { return SSL_pending(ssl_) > 0; }
  bool wantsWrite() const override { return wantsWrite_; }

  void finish() override {
    SSL_shutdown(ssl_);
    ERR_clear_error();
  }

 private:
  SSL* ssl_;
  bool wantsWrite_ = false;
};

}  // namespace

std::expected<std::shared_ptr<const TlsContext>, std::string> TlsContext::load(
    const std::string& certFile, const std::string& keyFile) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr) return std::unexpected("create TLS context: " + lastTlsError());
  // Owns `ctx` from here, so each early return below frees it through the destructor.
  std::shared_ptr<const TlsContext> context(new TlsContext(ctx));
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  if (SSL_CTX_use_certificate_chain_file(ctx, certFile.c_str()) != 1) {
    return std::unexpected("read TLS certificate " + certFile + ": " + lastTlsError());
  }
  if (SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    return std::unexpected("read TLS key " + keyFile + ": " + lastTlsError());
  }
  if (SSL_CTX_check_private_key(ctx) != 1) {
    return std::unexpected("TLS key " + keyFile + " does not match the certificate");
  }
  return context;
}

TlsContext::~TlsContext() {
  SSL_CTX_free(ctx_);
}

std::unique_ptr<Transport> TlsContext::accept(int fd) const {
  SSL* ssl = SSL_new(ctx_);
  if (ssl == nullptr) {
    ERR_clear_error();
    return nullptr;
  }
  // Owns `ssl` before `SSL_set_fd` can fail, so that path frees it too. The descriptor stays the
  // caller's: `SSL_free` does not close one set this way.
  auto transport = std::make_unique<TlsTransport>(ssl);
  if (SSL_set_fd(ssl, fd) != 1) {
    ERR_clear_error();
    return nullptr;
  }
  SSL_set_accept_state(ssl);
  return transport;
}

}  // namespace gateway
