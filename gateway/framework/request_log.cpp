/*
 * Keeps a bounded list of requests in memory and renders it as JSON. An entry begins in `record`,
 * which masks and trims the request and returns a number; `answered` and `setBody` use that number
 * to complete the entry, and do nothing once it is gone. One mutex guards the deque, the byte
 * total and the next number. `keptBytes_` must equal the sum of the entries' own `keptBytes`, so
 * code that adds, changes or removes an entry must adjust both.
 */
#include "gateway/framework/request_log.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include "gateway/framework/auth.hpp"
#include "gateway/framework/call.hpp"
#include "gateway/http/grammar.hpp"

namespace gateway {
namespace {

// Lower case is required here: `record` lowers a header's name before it searches this list.
constexpr std::array<std::string_view, 3> kCredentialHeaders = {"authorization",
                                                                "proxy-authorization", "cookie"};
// Parameters that carry a one-time secret (the link of a hold's check and its form).
constexpr std::string_view kSecretParam = "secret";

nlohmann::json headersJson(const HeaderList& headers) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [name, value] : headers) {
    std::string key = asciiLower(name);
    // A JSON object holds a key once, so a repeated header is joined in arrival order: "X-A: 1"
    // and "x-a: 2" give "x-a": "1, 2".
    if (out.contains(key)) {
      out[key] = out[key].get<std::string>() + ", " + value;
    } else {
      out[key] = value;
    }
  }
  return out;
}

// `name=value&...` with the value of every secret parameter masked.
std::string maskSecretParams(std::string_view text) {
  std::string out;
  while (true) {
    std::size_t amp = text.find('&');
    std::string_view pair = text.substr(0, amp);
    std::size_t eq = pair.find('=');
    // The name is decoded for the comparison only, so "s%65cret=x" is masked too and comes out as
    // "s%65cret=***". A pair without "=" is copied unchanged.
    if (eq != std::string_view::npos && percentDecode(pair.substr(0, eq), true) == kSecretParam) {
      out.append(pair.substr(0, eq + 1)).append("***");
    } else {
      out.append(pair);
    }
    if (amp == std::string_view::npos) return out;
    out.push_back('&');
    text.remove_prefix(amp + 1);
  }
}

bool isFormBody(const HeaderList& headers) {
  for (const auto& [name, value] : headers) {
    // A prefix is enough, so that a value with parameters such as "; charset=utf-8" still counts
    // as a form.
    if (asciiLower(name) == "content-type" &&
        asciiLower(value).starts_with("application/x-www-form-urlencoded")) {
      return true;
    }
  }
  return false;
}

// What an entry holds in text, near enough for a budget: the strings and a small overhead
// for each.
std::size_t textBytes(const LoggedRequest& r) {
  constexpr std::size_t kPerString = 32;
  // Six strings per request and two per header: a request with no text and no headers still counts
  // 6 * 32 = 192 bytes.
  std::size_t bytes = r.method.size() + r.path.size() + r.query.size() + r.body.size() +
                      r.connection.size() + r.requestId.size() + 6 * kPerString;
  for (const auto& [name, value] : r.headers) bytes += name.size() + value.size() + 2 * kPerString;
  return bytes;
}

}  // namespace

std::uint64_t RequestLog::record(LoggedRequest request) {
  for (auto& [name, value] : request.headers) {
    if (std::ranges::find(kCredentialHeaders, asciiLower(name)) != kCredentialHeaders.end()) {
      value = maskCredential(value);
    }
  }
  Entry entry;
  // Taken before masking and cutting, which both change the length.
  entry.bodyBytes = request.body.size();
  request.query = maskSecretParams(request.query);
  if (isFormBody(request.headers)) request.body = maskSecretParams(request.body);
  if (request.body.size() > kBodyBytesKept) {
    request.body.resize(kBodyBytesKept);
    // Shrinking the size alone keeps the old allocation, which the byte budget would not see.
    request.body.shrink_to_fit();
  }
  // Measured before the move below, which leaves `request` without dependable contents.
  entry.keptBytes = textBytes(request);
  entry.request = std::move(request);

  std::lock_guard lock(mutex_);
  // Numbering and appending under one lock keeps the deque sorted by `seq`, which the binary
  // searches below rely on.
  entry.seq = nextSeq_++;
  keptBytes_ += entry.keptBytes;
  entries_.push_back(std::move(entry));
  // The newest entry stays even when it alone exceeds the byte budget, so `back()` is valid
  // afterwards.
  while (entries_.size() > kCapacity || (keptBytes_ > kBytesKept && entries_.size() > 1)) {
    keptBytes_ -= entries_.front().keptBytes;
    entries_.pop_front();
  }
  return entries_.back().seq;
}

void RequestLog::answered(std::uint64_t seq, int status, bool byFault) {
  std::lock_guard lock(mutex_);
  // Sequence numbers grow along the deque, so the entry (if still kept) is found by search.
  auto it = std::ranges::lower_bound(entries_, seq, {}, &Entry::seq);
  // The search yields the first number not below `seq`. With 5 to 9 kept, a late answer for 3
  // lands on 5, and this check keeps it from completing the wrong request.
  if (it == entries_.end() || it->seq != seq) return;
  it->status = status;
  it->byFault = byFault;
}

void RequestLog::setBody(std::uint64_t seq, std::string start, std::size_t bytes) {
  std::lock_guard lock(mutex_);
  auto it = std::ranges::lower_bound(entries_, seq, {}, &Entry::seq);
  if (it == entries_.end() || it->seq != seq) return;
  if (start.size() > kBodyBytesKept) start.resize(kBodyBytesKept);
  if (isFormBody(it->request.headers)) start = maskSecretParams(start);
  // The old share leaves the total before the body changes, and the new one joins it once measured
  // again.
  keptBytes_ -= it->keptBytes;
  it->request.body = std::move(start);
  it->bodyBytes = bytes;
  it->keptBytes = textBytes(it->request);
  keptBytes_ += it->keptBytes;
}

nlohmann::json RequestLog::entries() const {
  std::lock_guard lock(mutex_);
  nlohmann::json out = nlohmann::json::array();
  for (const Entry& entry : entries_) {
    const LoggedRequest& r = entry.request;
    // The values are copied into the JSON under the lock, so the caller can use the result without
    // it. A status of -1 becomes null, while 0 stays a number.
    out.push_back({{"seq", entry.seq},
                   {"method", r.method},
                   {"path", r.path},
                   {"query", r.query},
                   {"body", r.body},
                   {"body_bytes", entry.bodyBytes},
                   {"headers", headersJson(r.headers)},
                   {"connection", r.connection},
                   {"request_id", r.requestId},
                   {"status", entry.status < 0 ? nlohmann::json() : nlohmann::json(entry.status)},
                   {"fault", entry.byFault}});
  }
  return out;
}

// `nextSeq_` is not reset, so a number handed out before the clear cannot match a later entry.
void RequestLog::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
  keptBytes_ = 0;
}

}  // namespace gateway
