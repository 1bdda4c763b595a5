#pragma once

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <memory>
#include <string>

struct ssl_ctx_st;

namespace gateway {

// The byte channel of one accepted connection: the socket itself, or TLS over it. Reads and
// writes block for at most the socket's time-outs.
class Transport {
 public:
  virtual ~Transport() = default;
  // Bytes read (> 0), 0 at the end of the stream, < 0 on failure or time-out.
  virtual ssize_t receive(char* buffer, std::size_t size) = 0;
  // Bytes written (> 0), < 0 on failure.
  virtual ssize_t send(const char* data, std::size_t size) = 0;
  // Whether bytes already taken from the socket wait to be read (TLS records).
  virtual bool buffered() const { return false; }
  // Ends the stream in order (TLS close_notify); the socket itself belongs to the caller.
  virtual void finish() {}
};

std::unique_ptr<Transport> plainTransport(int fd);

// The server side of TLS: a certificate chain and its key, loaded once at start.
class TlsContext {
 public:
  static std::expected<std::shared_ptr<const TlsContext>, std::string> load(
      const std::string& certFile, const std::string& keyFile);
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  // Runs the handshake on an accepted socket; null when it fails.
  std::unique_ptr<Transport> accept(int fd) const;

 private:
  explicit TlsContext(ssl_ctx_st* ctx) : ctx_(ctx) {}
  ssl_ctx_st* ctx_;
};

}  // namespace gateway
