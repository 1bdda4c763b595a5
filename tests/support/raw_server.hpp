// A hostile HTTP server for one test: 127.0.0.1 on an ephemeral port, one thread per
// connection, and answers the test writes byte for byte (broken bodies, endless bodies, huge
// headers, connections closed or reset without an answer, answers that trickle in). It records
// every request as received.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport {

class RawServer {
 public:
  struct Request {
    int connection = 0;  // 0 for the first connection accepted, then 1, 2, ...
    int index = 0;       // 0 for the first request on its connection
    std::string method;
    std::string target;
    std::string raw;  // request line, headers and body, as received
  };
  struct Reply {
    std::string bytes;     // written as they are: status line, headers, body
    bool close = false;    // close the connection after writing (with no bytes: no answer)
    bool endless = false;  // after the bytes, stream filler until the client hangs up
    bool reset = false;    // after the bytes, abort the connection: the client reads a reset
    // Write the bytes one at a time, this far apart (until they end or the client hangs up).
    std::chrono::milliseconds drip{0};
  };
  using Handler = std::function<Reply(const Request&)>;

  explicit RawServer(Handler handler);
  ~RawServer();  // closes every connection and joins every thread
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  const std::string& baseURL() const { return baseURL_; }
  std::vector<Request> requests() const;
  int connections() const { return accepted_.load(); }

  // A whole answer with a Content-Length, e.g. answer(200, R"({"ok":true})").
  static Reply answer(int status, const std::string& body,
                      const std::vector<std::pair<std::string, std::string>>& headers = {});
  // `head` (status line and headers, ending in an empty line), then a body that never ends.
  static Reply endless(std::string head);

 private:
  void acceptLoop();
  void serve(int fd, int connection);

  Handler handler_;
  std::string baseURL_;
  int listen_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  mutable std::mutex mu_;
  std::vector<Request> requests_;
  std::vector<int> open_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace testsupport
