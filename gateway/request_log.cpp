/*
 * Keeps a bounded in-memory log of recent requests and renders it as JSON. A request is recorded
 * on arrival under a growing sequence number, and its status is filled in later through that
 * number. One mutex guards the entries and the counter; masking and trimming happen before it is
 * taken.
 */
#include "gateway/request_log.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include "gateway/auth.hpp"

namespace gateway {
namespace {

// Kept in lower case, since names are lowered before the comparison.
constexpr std::array<std::string_view, 3> kCredentialHeaders = {"authorization",
                                                                "proxy-authorization", "cookie"};

std::string lowerCase(std::string text) {
  std::ranges::transform(text, text.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Header names are merged regardless of case: "Accept: a" and "accept: b" become one key,
// "accept", with the value "a, b".
nlohmann::json headersJson(const HeaderList& headers) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [name, value] : headers) {
    std::string key = lowerCase(name);
    if (out.contains(key)) {
      out[key] = out[key].get<std::string>() + ", " + value;
    } else {
      out[key] = value;
    }
  }
  return out;
}

}  // namespace

std::uint64_t RequestLog::record(LoggedRequest request) {
  for (auto& [name, value] : request.headers) {
    if (std::ranges::find(kCredentialHeaders, lowerCase(name)) != kCredentialHeaders.end()) {
      value = maskCredential(value);
    }
  }
  Entry entry;
  // The size is taken before the cut below, so body_bytes reports the full length even when the
  // body shown is shorter.
  entry.bodyBytes = request.body.size();
  if (request.body.size() > kBodyBytesKept) request.body.resize(kBodyBytesKept);
  entry.request = std::move(request);

  std::lock_guard lock(mutex_);
  // Numbering and appending under one lock keeps the deque sorted by seq, which the binary search
  // in answered depends on.
  entry.seq = nextSeq_++;
  if (entries_.size() == kCapacity) entries_.pop_front();
  entries_.push_back(std::move(entry));
  return entries_.back().seq;
}

void RequestLog::answered(std::uint64_t seq, int status, bool byFault) {
  std::lock_guard lock(mutex_);
  // Sequence numbers grow along the deque, so the entry (if still kept) is found by search.
  auto it = std::ranges::lower_bound(entries_, seq, {}, &Entry::seq);
  // The entry may have been pushed out or cleared before its answer came; the status is then
  // dropped.
  if (it == entries_.end() || it->seq != seq) return;
  it->status = status;
  it->byFault = byFault;
}

nlohmann::json RequestLog::entries() const {
  std::lock_guard lock(mutex_);
  nlohmann::json out = nlohmann::json::array();
  for (const Entry& entry : entries_) {
    const LoggedRequest& r = entry.request;
    // A negative status marks a request not answered yet and is shown as null.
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

// The counter is not reset, so a late answer to a cleared request cannot land on a newer entry.
void RequestLog::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

}  // namespace gateway
