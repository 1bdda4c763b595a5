/*
 * Supplies the parts of the test fixture that work below the HTTP client: a normalizer for
 * comparing JSON records, raw loopback sockets, and memory readings from /proc. The socket code
 * reads until the peer closes, a timeout passes or a whole answer has arrived, and hands back the
 * bytes unparsed. The memory functions describe the whole test process, gateway included, so a
 * peak means something only after a reset and where memoryIsMeasurable() is true.
 */
#include "fixture.hpp"

#include "support/wire_time.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <regex>

namespace gatewaytest {

nlohmann::json contractView(const nlohmann::json& value) {
  if (value.is_object()) {
    // Starting from an explicit object keeps an empty result as {} instead of null; the array
    // branch does the same for [].
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [name, member] : value.items()) {
      if (name.starts_with("x_") || member.is_null()) continue;
      out[name] = contractView(member);
    }
    return out;
  }
  if (value.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const nlohmann::json& element : value) out.push_back(contractView(element));
    return out;
  }
  // Every string takes this path, whatever its member is called. Null array elements stay, since
  // only object members are dropped.
  if (value.is_string()) return testsupport::utcSeconds(value.get<std::string>());
  return value;
}

std::string exchangeRaw(int port, const std::string& bytes) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Without this limit a server that keeps the connection open would hang the test; after 10
  // silent seconds the bytes so far are returned.
  timeval timeout{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string received;
  // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would end
  // the process. A failed connect or a partial write yields an empty string.
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size())) {
    char buffer[4096];
    ssize_t n;
    while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) {
      received.append(buffer, static_cast<std::size_t>(n));
    }
  }
  close(fd);
  return received;
}

RawConnection::RawConnection(int port) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ADD_FAILURE() << "connect to port " << port;
  }
}

RawConnection::~RawConnection() {
  if (fd_ >= 0) close(fd_);
}

bool RawConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string RawConnection::receiveAnswer() {
  std::string received;
  std::smatch length;
  char buffer[4096];
  for (;;) {
    std::size_t end = received.find("\r\n\r\n");
    if (end != std::string::npos) {
      // Two of the four separator bytes are kept so that the pattern's CRLF also matches when
      // Content-Length is the last header. With `end` at 100 and a length of 20, the answer is
      // whole at 124 bytes.
      std::string head = received.substr(0, end + 2);
      std::size_t body = std::regex_search(head, length, std::regex("Content-Length: (\\d+)\r\n"))
                             ? std::stoul(length[1])
                             : 0;
      if (received.size() >= end + 4 + body) return received;
    }
    ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return received;
    received.append(buffer, static_cast<std::size_t>(n));
  }
}

std::optional<std::string> RawConnection::receiveAll(std::chrono::seconds quiet) {
  // The limit applies to each recv, so every chunk restarts it, and it stays set on the socket for
  // later reads.
  timeval timeout{static_cast<time_t>(quiet.count()), 0};
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string received;
  char buffer[4096];
  ssize_t n;
  while ((n = recv(fd_, buffer, sizeof buffer, 0)) > 0) {
    received.append(buffer, static_cast<std::size_t>(n));
  }
  // Only a timeout gives nullopt, and it discards what had arrived; a reset returns those bytes.
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return std::nullopt;
  return received;
}

namespace {

std::size_t statusBytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  std::smatch kb;
  while (std::getline(status, line)) {
    if (std::regex_match(line, kb, std::regex(field + R"(:\s+(\d+) kB)"))) {
      // The kernel reports kB: 1234 becomes 1263616 bytes.
      return std::stoul(kb[1]) * 1024;
    }
  }
  ADD_FAILURE() << "no " << field << " in /proc/self/status";
  return 0;
}

}  // namespace

std::size_t residentMemory() {
  return statusBytes("VmRSS");
}

std::size_t peakMemory() {
  return statusBytes("VmHWM");
}

bool memoryIsMeasurable() {
  // The sanitizer's quarantine keeps freed memory resident.
#if defined(LARKSPAN_SANITIZED) || defined(__SANITIZE_ADDRESS__)
  return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return false;
#endif
#endif
  return true;
}

void resetPeakMemory() {
  // Writing 5 makes Linux set VmHWM back to the current resident size; the temporary stream
  // flushes as it is destroyed at the end of the statement.
  std::ofstream("/proc/self/clear_refs") << "5";
}

}  // namespace gatewaytest
