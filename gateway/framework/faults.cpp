/*
 * Reads faults from JSON and hands them to the requests they match. `parseFault` checks a
 * description completely and returns either an error text or a `Fault` whose body is already
 * built, so nothing is left to validate when a request meets it. `FaultQueue` holds the parsed
 * faults in the order they were pushed, behind one mutex. Taking a fault removes it, so one queued
 * fault affects one request, and a repeated failure needs several entries.
 */
#include "gateway/framework/faults.hpp"

#include <strings.h>
#include <algorithm>
#include <array>
#include <cctype>

namespace gateway {
namespace {

// A field missing from this list is refused by `parseFault`, so a misspelt name is reported
// instead of ignored; a new field must be added here too.
constexpr std::array<std::string_view, 10> kFaultFields = {
    "method", "path",    "status",   "body", "body_repeat",
    "error",  "headers", "delay_ms", "drop", "truncate"};

// Framing headers belong to the HTTP layer: a fault that set them would corrupt the
// connection instead of describing a misbehaving gateway.
constexpr std::array<std::string_view, 4> kFramingHeaders = {"content-length", "transfer-encoding",
                                                             "connection", "keep-alive"};

// Ten minutes. The message in `parseFlags` spells the number out, so the two must change together.
constexpr std::int64_t kMaxDelayMs = 600'000;
constexpr std::size_t kMaxBodyBytes = 256u << 20;

// Accepts the characters HTTP allows in a token, which keeps spaces, colons and line breaks out of
// methods and header names. The lambda takes `unsigned char` because `std::isalnum` is undefined
// for negative values.
bool isToken(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, [](unsigned char c) {
    return std::isalnum(c) ||
           std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
  });
}

std::expected<HeaderList, std::string> parseHeaders(const nlohmann::json& value) {
  if (!value.is_object()) return std::unexpected("headers must be an object of strings");
  HeaderList headers;
  for (const auto& [name, text] : value.items()) {
    if (!text.is_string()) return std::unexpected("header " + name + " must be a string");
    const std::string& s = text.get_ref<const std::string&>();
    // A line break in a value would end the header early and let the rest pass for another header
    // or the body.
    if (!isToken(name) || s.find_first_of("\r\n") != std::string::npos) {
      return std::unexpected("header " + name + " is not a valid header");
    }
    for (std::string_view framing : kFramingHeaders) {
      // Ignores case, as header names do, so `Content-Length` is caught by the lowercase entry.
      if (strcasecmp(name.c_str(), std::string(framing).c_str()) == 0) {
        return std::unexpected("header " + name + " is set by the gateway itself");
      }
    }
    // An empty value is kept on purpose: `overrideHeaders` in the dispatcher takes it as a request
    // to remove that header.
    headers.emplace_back(name, s);
  }
  return headers;
}

// Picks the body from the first source present: `body`, repeated `body_repeat` times, then
// `error`, then a default that follows from the status.
std::expected<std::string, std::string> parseBody(const nlohmann::json& value, int status) {
  if (value.contains("body")) {
    if (!value["body"].is_string()) return std::unexpected("body must be a string");
    std::int64_t repeat = 1;
    if (value.contains("body_repeat")) {
      if (!value["body_repeat"].is_number_integer()) {
        return std::unexpected("body_repeat must be an integer");
      }
      repeat = value["body_repeat"].get<std::int64_t>();
    }
    const std::string& unit = value["body"].get_ref<const std::string&>();
    // Dividing the limit avoids a product that could overflow, and the `max` avoids dividing by
    // zero for an empty unit. A unit of 1024 bytes may repeat 262144 times.
    std::size_t limit = kMaxBodyBytes / std::max<std::size_t>(unit.size(), 1);
    // The test for less than 1 comes first, so a negative count never reaches the unsigned cast.
    if (repeat < 1 || static_cast<std::size_t>(repeat) > limit) {
      return std::unexpected("body_repeat must be at least 1 and keep the body within 256 MiB");
    }
    std::string body;
    body.reserve(unit.size() * static_cast<std::size_t>(repeat));
    for (std::int64_t i = 0; i < repeat; ++i) body += unit;
    return body;
  }
  if (value.contains("error")) {
    const nlohmann::json& error = value["error"];
    if (!error.is_object()) return std::unexpected("error must be an object");
    // The object goes out with whatever members it has; `code` and `message` are not required.
    return safeDump({{"ok", false}, {"error", error}});
  }
  if (status < 400) return std::string();
  // An error status alone gets the usual envelope: 429 yields code `rate_limited` and message "Too
  // Many Requests".
  return envelopeText(fail(status, defaultCodeFor(status), reasonPhrase(status)));
}

std::expected<void, std::string> parseFlags(const nlohmann::json& value, Fault& fault) {
  for (auto [name, target] :
       {std::pair{"drop", &fault.drop}, std::pair{"truncate", &fault.truncate}}) {
    if (!value.contains(name)) continue;
    if (!value[name].is_boolean()) return std::unexpected(std::string(name) + " must be a boolean");
    *target = value[name].get<bool>();
  }
  // Reads `fault.status`, which `body` or `error` also set, so `parseFault` must settle the status
  // before it calls this.
  if (fault.drop && (fault.truncate || fault.status)) {
    return std::unexpected("drop sends no answer: it takes no status, body, error or truncate");
  }
  // A delay may go with `drop`: the dispatcher sleeps first and then closes the connection.
  if (value.contains("delay_ms")) {
    const nlohmann::json& delay = value["delay_ms"];
    if (!delay.is_number_integer() || delay.get<std::int64_t>() < 0 ||
        delay.get<std::int64_t>() > kMaxDelayMs) {
      return std::unexpected("delay_ms must be an integer from 0 to 600000");
    }
    fault.delay = std::chrono::milliseconds(delay.get<std::int64_t>());
  }
  return {};
}

}  // namespace

std::expected<Fault, std::string> parseFault(const nlohmann::json& value) {
  if (!value.is_object()) return std::unexpected("a fault must be an object");
  for (const auto& [name, member] : value.items()) {
    if (std::ranges::find(kFaultFields, name) == kFaultFields.end()) {
      return std::unexpected("unknown fault field \"" + name + "\"");
    }
  }
  Fault fault;
  if (!value.contains("method") || !value["method"].is_string() ||
      !isToken(value["method"].get_ref<const std::string&>())) {
    return std::unexpected("method is required");
  }
  fault.method = value["method"].get<std::string>();
  // `matches` compares methods exactly, so `post` has to be stored as `POST` to meet a real
  // request.
  std::ranges::transform(fault.method, fault.method.begin(),
                         [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  if (!value.contains("path") || !value["path"].is_string() ||
      !value["path"].get_ref<const std::string&>().starts_with('/')) {
    return std::unexpected("path is required and must start with /");
  }
  fault.path = value["path"].get<std::string>();
  // The dispatcher answers its hooks before it consults the queue, so a fault for one would stay
  // pending.
  if (fault.path.starts_with("/_gateway")) return std::unexpected("the test hooks take no faults");

  if (value.contains("status")) {
    const nlohmann::json& status = value["status"];
    if (!status.is_number_integer() || status.get<std::int64_t>() < 200 ||
        status.get<std::int64_t>() > 599) {
      return std::unexpected("status must be an integer from 200 to 599");
    }
    fault.status = status.get<int>();
  } else if (value.contains("body") || value.contains("error")) {
    // Without a status, `body` implies 200 and `error` implies 500; `body` decides when both are
    // given.
    fault.status = value.contains("body") ? 200 : 500;
  }
  // With no status the route still runs, and the fault only delays, drops, truncates or changes
  // the headers of its answer.
  if (fault.status) {
    auto body = parseBody(value, *fault.status);
    if (!body) return std::unexpected(body.error());
    fault.body = std::move(*body);
  }
  if (value.contains("headers")) {
    auto headers = parseHeaders(value["headers"]);
    if (!headers) return std::unexpected(headers.error());
    fault.headers = std::move(*headers);
  }
  if (auto flags = parseFlags(value, fault); !flags) return std::unexpected(flags.error());
  return fault;
}

// A `*` counts only at the end, as a plain prefix match: `/v1/a*` takes `/v1/a`, `/v1/a/7` and
// `/v1/abc`. Anywhere else it is an ordinary character.
bool Fault::matches(std::string_view requestMethod, std::string_view requestPath) const {
  if (requestMethod != method) return false;
  if (path.ends_with('*'))
    return requestPath.starts_with(std::string_view(path).substr(0, path.size() - 1));
  return requestPath == path;
}

nlohmann::json Fault::toJson() const {
  nlohmann::json out = {{"method", method},
                        {"path", path},
                        {"delay_ms", delay.count()},
                        {"drop", drop},
                        {"truncate", truncate}};
  // Present only when the fault supplies the answer itself; the body is shown by size because it
  // can reach 256 MiB.
  if (status) {
    out["status"] = *status;
    out["body_bytes"] = body.size();
  }
  nlohmann::json headerObject = nlohmann::json::object();
  for (const auto& [name, value] : headers) headerObject[name] = value;
  out["headers"] = std::move(headerObject);
  return out;
}

// One lock covers the whole batch, so faults pushed together stay next to each other in the queue.
void FaultQueue::push(std::vector<Fault> faults) {
  std::lock_guard lock(mutex_);
  for (Fault& fault : faults) faults_.push_back(std::move(fault));
}

// The oldest match wins, even if a later fault names the path more exactly. Search and removal
// share one lock, so two simultaneous requests cannot get the same fault.
std::optional<Fault> FaultQueue::take(std::string_view method, std::string_view path) {
  std::lock_guard lock(mutex_);
  auto it = std::ranges::find_if(faults_, [&](const Fault& f) { return f.matches(method, path); });
  if (it == faults_.end()) return std::nullopt;
  // Moved out before the erase, which would destroy it, and without copying a possibly large body.
  Fault fault = std::move(*it);
  faults_.erase(it);
  return fault;
}

// Lists what is still waiting, in queue order, without using any of it up.
nlohmann::json FaultQueue::pending() const {
  std::lock_guard lock(mutex_);
  nlohmann::json out = nlohmann::json::array();
  for (const Fault& fault : faults_) out.push_back(fault.toJson());
  return out;
}

void FaultQueue::clear() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

}  // namespace gateway
