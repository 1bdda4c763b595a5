/*
 * Finds the end of an HTTP request head as bytes arrive, enforcing size limits and noting the
 * fields that decide how the body is read. Each call to scan takes the whole buffer from its first
 * byte, not just the new part, because the saved positions are offsets into it. Complete lines
 * after the request line go to readField, and the first status other than Partial is final.
 */
#include "gateway/request_head.hpp"

#include <strings.h>

namespace gateway {
namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // Lines arrive with their terminator, so CR and LF are stripped at this end.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

bool named(std::string_view name, std::string_view wanted) {
  // Sizes are compared first because a string_view need not end in NUL.
  return name.size() == wanted.size() && strncasecmp(name.data(), wanted.data(), name.size()) == 0;
}

}  // namespace

void HeadScanner::readField(std::string_view line) {
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  std::string_view name = line.substr(0, colon);
  std::string_view value = trim(line.substr(colon + 1));
  if (named(name, "Transfer-Encoding")) {
    chunked_ = true;
  } else if (named(name, "Expect")) {
    expectsContinue_ = true;
  } else if (named(name, "Content-Length") && !contentLength_) {
    // The first one counts, as in the HTTP layer; a malformed one is its to refuse.
    std::size_t length = 0;
    // Eighteen digits stay below 10^18, so the sum further down cannot overflow 64 bits.
    bool digits = !value.empty() && value.size() <= 18;
    for (char c : value) digits = digits && c >= '0' && c <= '9';
    if (!digits) {
      lengthMalformed_ = true;
      return;
    }
    for (char c : value) length = length * 10 + static_cast<std::size_t>(c - '0');
    contentLength_ = length;
  }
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
    // The first line is the request line, so an empty line ends the head only after it.
    if (lines_ > 1 && line == "\r\n") {
      // The return skips the loop's increment, so this step counts the final newline as part of
      // the head.
      ++scanned_;
      return status_ = Status::Complete;
    }
    if (lines_ > 1) readField(line);
    // The extra one stands for the request line, which is not a field.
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
