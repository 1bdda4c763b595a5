#pragma once

#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "gateway/transport.hpp"

namespace gateway {

struct OpenConnection;

// cpp-httplib's server with the connection handling replaced. The library hides the socket
// from request handlers, yet the gateway must name each connection in its request log, drop
// one without an answer, cut an answer short and set TCP_NODELAY on every accepted socket
// (without it, each keep-alive answer waits about 40 ms for the client's delayed ACK).
class HttpServer final : public httplib::Server {
 public:
  explicit HttpServer(std::shared_ptr<const TlsContext> tls) : tls_(std::move(tls)) {}

  // cpp-httplib listens with a backlog of 5; a burst of connections beyond it would wait a
  // second for the client to send its SYN again. Call after binding.
  void widenBacklog(int backlog) { ::listen(svr_sock_, backlog); }

  // Ends every open connection at once, so that stopping does not wait for idle clients.
  void closeConnections();

 private:
  bool process_and_close_socket(socket_t sock) override;
  bool serve(OpenConnection& connection);
  bool stopping() const { return svr_sock_ == INVALID_SOCKET; }

  std::shared_ptr<const TlsContext> tls_;
  std::atomic<std::uint64_t> nextConnection_{1};
  std::mutex mutex_;
  std::set<int> open_;
};

// The connection that the calling thread serves. Only valid inside a request handler, which
// runs on the thread that owns the connection.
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

}  // namespace connection
}  // namespace gateway
