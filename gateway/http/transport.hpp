// The byte channel of one accepted connection: the plain socket, or TLS over it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <memory>
#include <string>

struct ssl_ctx_st;

namespace gateway {

// The byte channel of one accepted connection: the socket itself, or TLS over it. On a
// blocking socket reads and writes wait for at most the socket's time-outs; on a non-blocking
// one they answer `kWouldBlock` instead of waiting.
class Transport {
 public:
  static constexpr ssize_t kWouldBlock = -2;
  enum class Handshake { Done, WantRead, WantWrite, Failed };

  virtual ~Transport() = default;
  // Moves the opening handshake on as far as the bytes that have arrived allow.
  virtual Handshake handshake() { return Handshake::Done; }
  // Bytes read (> 0), 0 at the end of the stream, `kWouldBlock`, or -1 on failure or time-out.
  virtual ssize_t receive(char* buffer, std::size_t size) = 0;
  // Bytes written (> 0), `kWouldBlock`, or -1 on failure.
  virtual ssize_t send(const char* data, std::size_t size) = 0;
  // Whether bytes already taken from the socket wait to be read (TLS records).
  virtual bool buffered() const { return false; }
  // After `kWouldBlock` from `receive`: whether the transport waits to write rather than to
  // read (TLS may have to send before it can read on).
  virtual bool wantsWrite() const { return false; }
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

  // TLS over an accepted socket; the handshake runs through `Transport::handshake`. Null when
  // the connection cannot be set up at all.
  std::unique_ptr<Transport> accept(int fd) const;

 private:
  explicit TlsContext(ssl_ctx_st* ctx) : ctx_(ctx) {}
  ssl_ctx_st* ctx_;
};

}  // namespace gateway
