// A request head read as its bytes arrive, checked against its limits and HTTP/1.1's framing
// rules before the HTTP layer parses it.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace gateway {

// The bounds of one request head (request line and header fields). Whatever a client sends,
// the gateway holds no more than this of a head in memory, so a flood of header lines costs
// a refusal instead of memory.
struct HeadLimits {
  std::size_t maxLineBytes = 8192;  // one line with its line ending
  std::size_t maxFields = 100;      // header fields after the request line
  std::size_t maxHeadBytes = 64u << 10;
};

// Reads a request head as its bytes arrive, without going over any byte twice. A head ends
// with the first empty line ("\r\n") after the request line, where the HTTP layer ends it.
class HeadScanner {
 public:
  enum class Status {
    Partial,        // more bytes are needed
    Complete,       // `headBytes` bytes make the head
    LineTooLong,    // the request line is over the limit: 414
    FieldTooLarge,  // a header line, the field count or the whole head is over the limit: 431
    Malformed,      // a line or a field the head cannot hold, or framing it cannot read: 400
  };

  explicit HeadScanner(HeadLimits limits = {}) : limits_(limits) {}

  // `bytes` are all bytes of this request received so far (a longer view each call, from the
  // same start).
  Status scan(std::string_view bytes);
  void reset() { *this = HeadScanner(limits_); }

  std::size_t headBytes() const { return scanned_; }
  // Of a complete head: the body's framing as the client announced it. A length too large to
  // hold reads as the largest one, so that it is refused as too large.
  bool chunked() const { return chunked_; }
  std::optional<std::size_t> contentLength() const { return contentLength_; }
  // The client waits for "100 Continue" before it sends the body.
  bool expectsContinue() const { return expectsContinue_; }

 private:
  bool readField(std::string_view line);

  HeadLimits limits_;
  std::size_t scanned_ = 0;    // bytes looked at
  std::size_t lineStart_ = 0;  // where the line being read starts
  std::size_t lines_ = 0;      // complete lines, the request line included
  bool chunked_ = false;
  std::optional<std::size_t> contentLength_;
  bool expectsContinue_ = false;
  Status status_ = Status::Partial;
};

}  // namespace gateway
