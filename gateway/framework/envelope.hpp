// A route's answer (`Reply`) and the envelope it goes out in: `{"ok": true, "data"}` or the
// error object, with the status's reason phrase and default error code.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gateway/framework/variety.hpp"

namespace gateway {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One answer of a route, before it becomes the envelope on the wire: `{"ok": true, "data": ...}`
// when `code` is empty, else `{"ok": false, "error": {"code", "message", "detail"}}`.
struct Reply {
  int status = 200;
  nlohmann::json data;
  std::string dataText;  // `data` already written as JSON text; used instead of `data` when set
  // Sent as it is, without the envelope: the storage endpoint's answers, the hold page.
  std::optional<std::string> rawBody;
  std::string code;
  std::string message;
  std::string detail;
  HeaderList headers;

  bool failed() const { return !code.empty(); }
};

Reply ok(nlohmann::json data, int status = 200);
// For list pages that write their own JSON: building a tree of a hundred rows only to dump it
// costs more than the rest of the answer together.
Reply okText(std::string dataText);
Reply fail(int status, std::string code, std::string message, std::string detail = {});
// 400 `invalid_request`: what a route answers a request it cannot take as sent.
Reply invalidRequest(std::string message, std::string detail = {});
// An answer outside the API's envelope; an empty `contentType` sends none.
Reply rawReply(int status, std::string contentType, std::string body);

// The envelope as compact JSON, written as `variety` says (`key` stands for the answer). Text
// that is not UTF-8 (echoed input) is replaced rather than refused, so building an answer
// cannot fail.
std::string envelopeText(const Reply& reply, const Variety& variety = {}, std::uint64_t key = 0);

// JSON text that cannot throw on bytes that are not UTF-8.
std::string safeDump(const nlohmann::json& value);

// The standard reason phrase of a status, "Unknown" for one the gateway never sends by itself.
const char* reasonPhrase(int status);

// The error code that a bare status stands for when nothing more specific is known.
std::string defaultCodeFor(int status);

}  // namespace gateway
