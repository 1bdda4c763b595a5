#include "gateway/http/request_head.hpp"

#include <strings.h>

#include <algorithm>
#include <limits>

#include "gateway/http/grammar.hpp"

namespace gateway {
namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// Tabs are whitespace; bytes past ASCII are text of some charset, which HTTP passes through.
bool controlByte(char c) {
  auto byte = static_cast<unsigned char>(c);
  return (byte < 0x20 && byte != '\t') || byte == 0x7f;
}

bool named(std::string_view name, std::string_view wanted) {
  return name.size() == wanted.size() && strncasecmp(name.data(), wanted.data(), name.size()) == 0;
}

}  // namespace

// A field line as HTTP/1.1 writes it: a token, the colon right after it, then a value without
// control bytes. Anything else (a continuation line, a space before the colon, a stray CR or
// NUL) is refused rather than guessed at: the HTTP layer would skip or misread such a line, and
// two readers that disagree about one head are how a request smuggles another.
bool HeadScanner::readField(std::string_view line) {
  line.remove_suffix(2);  // the CRLF, which the caller checked
  std::size_t colon = line.find(':');
  if (colon == 0 || colon == std::string_view::npos) return false;
  std::string_view name = line.substr(0, colon);
  if (!std::ranges::all_of(name, [](unsigned char c) { return isTokenByte(c); })) return false;
  std::string_view value = line.substr(colon + 1);
  if (std::ranges::any_of(value, controlByte)) return false;
  value = trim(value);
  if (named(name, "Transfer-Encoding")) {
    // Only chunked framing is read; any other coding would leave the body's end unknown, and a
    // second "chunked" would wrap the body twice.
    if (chunked_ || !named(value, "chunked")) return false;
    chunked_ = true;
  } else if (named(name, "Expect")) {
    expectsContinue_ = true;
  } else if (named(name, "Content-Length")) {
    if (value.empty() || !std::ranges::all_of(value, [](char c) { return c >= '0' && c <= '9'; })) {
      return false;
    }
    // Saturates: a length past any limit is refused as too large, not read as a small one.
    constexpr std::size_t kMost = std::numeric_limits<std::size_t>::max();
    std::size_t length = 0;
    for (char c : value) {
      auto digit = static_cast<std::size_t>(c - '0');
      length = length > (kMost - digit) / 10 ? kMost : length * 10 + digit;
    }
    // Two lengths that differ leave the body's end in doubt.
    if (contentLength_ && *contentLength_ != length) return false;
    contentLength_ = length;
  }
  return true;
}

HeadScanner::Status HeadScanner::scan(std::string_view bytes) {
  if (status_ != Status::Partial) return status_;
  for (; scanned_ < bytes.size(); ++scanned_) {
    if (bytes[scanned_] != '\n') continue;
    std::string_view line = bytes.substr(lineStart_, scanned_ + 1 - lineStart_);
    if (line.size() > limits_.maxLineBytes) {
      return status_ = lines_ == 0 ? Status::LineTooLong : Status::FieldTooLarge;
    }
    ++lines_;
    lineStart_ = scanned_ + 1;
    if (lineStart_ > limits_.maxHeadBytes) return status_ = Status::FieldTooLarge;
    // A bare LF ends no line for the HTTP layer, which would wait for the head's end until the
    // request times out.
    if (!line.ends_with("\r\n")) return status_ = Status::Malformed;
    if (lines_ > 1 && line == "\r\n") {
      ++scanned_;
      return status_ = Status::Complete;
    }
    if (lines_ > 1 && !readField(line)) return status_ = Status::Malformed;
    if (lines_ > limits_.maxFields + 1) return status_ = Status::FieldTooLarge;
  }
  // An unfinished line or head is judged by what has arrived, before the rest comes.
  if (scanned_ - lineStart_ > limits_.maxLineBytes) {
    return status_ = lines_ == 0 ? Status::LineTooLong : Status::FieldTooLarge;
  }
  if (scanned_ > limits_.maxHeadBytes) return status_ = Status::FieldTooLarge;
  return status_;
}

}  // namespace gateway
