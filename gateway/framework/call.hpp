// One request as a route handler sees it (method, path, parameters, headers, body, caller),
// and the decoding of a URL's query and escapes.
#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "gateway/framework/envelope.hpp"
#include "gateway/framework/json_writer.hpp"
#include "gateway/framework/variety.hpp"
#include "gateway/model/store.hpp"

namespace gateway {

// The body of a request whose route reads it as it arrives (a file posted to storage), so
// that the gateway never holds more of it than the route keeps.
class BodyStream {
 public:
  virtual ~BodyStream() = default;
  // Hands the rest of the body to `sink` piece by piece. False when it did not arrive whole:
  // the sink said stop, the client stopped sending or took too long, or its framing is one
  // the stream does not read (chunked).
  virtual bool read(const std::function<bool(std::string_view)>& sink) = 0;
};

// One request as a route handler sees it.
struct Call {
  std::string method;
  std::string path;                               // as sent, still percent-encoded
  std::string rawQuery;                           // as sent, without "?"
  std::map<std::string, std::string> params;      // path parameters, decoded
  std::multimap<std::string, std::string> query;  // decoded, in the order sent
  HeaderList headers;
  std::string body;  // empty on a streamed route, which reads `stream` instead
  BodyStream* stream = nullptr;
  std::optional<ApiKey> caller;  // the key that was accepted; none on routes open to all
  std::string remoteAddress;     // of the client's end of the connection
  Variety variety;               // how the answer is written
  std::uint64_t answerKey = 0;   // stands for this request in the variety's choices

  // A writer for the answer's `data`, with the variety of this call.
  JsonWriter writer() const { return JsonWriter(variety, answerKey); }

  // The first value of a header (names compare case-insensitively), empty when absent.
  std::string header(std::string_view name) const;
  // The first value of a query parameter, empty when absent.
  std::string queryValue(std::string_view name) const;
  // The body as JSON; a body that is not JSON becomes the `invalid_request` answer.
  std::expected<nlohmann::json, Reply> jsonBody() const;
};

// Decodes %XX escapes ("+" too, as a blank, when `plusIsSpace`); malformed escapes stay as
// they are, since the gateway answers junk rather than refusing to read it.
std::string percentDecode(std::string_view text, bool plusIsSpace);

std::multimap<std::string, std::string> parseQuery(std::string_view rawQuery);

}  // namespace gateway
