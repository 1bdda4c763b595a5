// The HTTP server: cpp-httplib with its connection handling replaced, so that a waiting
// connection holds no worker, and the limits one client may hold.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "gateway/http/parking.hpp"
#include "gateway/http/request_head.hpp"
#include "gateway/http/transport.hpp"

namespace gateway {

struct OpenConnection;

// What one client may hold of the gateway.
struct ConnectionLimits {
  // Between requests. Longer than any wait a client makes between retries under test, so that
  // all attempts of one call share a connection; a waiting connection costs no worker.
  std::chrono::milliseconds idleTimeout{30'000};
  // From the first byte of a request (or the start of a TLS handshake) to its last byte.
  std::chrono::milliseconds requestTimeout{20'000};
  // Open connections; at the limit a new one replaces the one idle the longest.
  std::size_t maxConnections = 1024;
  HeadLimits head;
};

// cpp-httplib's server with the connection handling replaced. The library hides the socket
// from request handlers, yet the gateway must name each connection in its request log, drop
// one without an answer, cut an answer short and set TCP_NODELAY on every accepted socket
// (without it, each keep-alive answer waits about 40 ms for the client's delayed ACK). And
// the library gives each connection a thread for its whole life, so idle keep-alive clients
// would hold every worker: here a connection holds a worker only while a whole request is at
// hand (read without waiting into a bounded buffer) and while it is answered; otherwise it
// waits in a `ParkingLot`.
class HttpServer final : public httplib::Server {
 public:
  // The whole answer (status line to body, with "Connection: close") for a request refused
  // before the HTTP layer reads it: 408, 413, 414 or 431.
  using Refusal = std::function<std::string(int status)>;

  HttpServer(std::shared_ptr<const TlsContext> tls, ConnectionLimits limits, Refusal refusal);
  ~HttpServer() override;

  // cpp-httplib listens with a backlog of 5; a burst of connections beyond it would wait a
  // second for the client to send its SYN again. Call after binding.
  void widenBacklog(int backlog) { ::listen(svr_sock_, backlog); }

  // Ends every open connection at once and waits for the workers, so that stopping does not
  // wait for idle clients. Safe to call again (the destructor does) for connections handed
  // over while the accept loop was ending.
  void closeConnections();

 private:
  bool process_and_close_socket(socket_t sock) override;
  void step(OpenConnection& c, bool expired);
  void park(OpenConnection& c, bool forWrite);
  bool serve(OpenConnection& c);
  void refuse(OpenConnection& c, int status, std::size_t drainBytes);
  void endStream(OpenConnection& c, std::size_t drainBytes);
  void finish(OpenConnection& c);
  OpenConnection* find(std::uint64_t number);

  std::shared_ptr<const TlsContext> tls_;
  ConnectionLimits limits_;
  Refusal refusal_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> nextConnection_{1};
  std::mutex mutex_;  // guards `open_`, not the connections in it
  std::unordered_map<std::uint64_t, std::unique_ptr<OpenConnection>> open_;
  std::unique_ptr<httplib::ThreadPool> workers_;
  std::unique_ptr<ParkingLot> lot_;
};

// The connection that the calling thread serves. Only valid inside a request handler, which
// runs on the thread that serves the connection.
namespace connection {

std::string id();
// Writes bytes straight to the client, past the HTTP layer; false when the write failed.
bool sendRaw(std::string_view bytes);
// Closes the connection; whatever the HTTP layer writes afterwards is discarded.
void drop();
// Marks the current request as answered by the gateway's own dispatch, so that the HTTP
// layer's error handler leaves the answer alone.
void markAnswered();
bool answered();
// Whether the HTTP layer's Content-Length of the current request was added by the gateway
// (the client sent none), so that the request log can leave it out.
bool lengthImplied();
// Reads the current request's body, `length` bytes, straight from the connection as it
// arrives, handing each piece to `sink`; for a route that must not hold a large body whole.
// False when the sink said stop, or the client stopped sending or took too long.
bool readBody(std::size_t length, const std::function<bool(std::string_view)>& sink);
// Ends the connection after the current answer, as after a refusal: what the client still
// sends (the rest of a body nobody read) is thrown away for a while, so that it sees the
// answer rather than a reset.
void closeAfterAnswer();

}  // namespace connection
}  // namespace gateway
