/*
 * Builds answers and turns them into JSON text. The small constructors fill a `Reply`, where a
 * non-empty `code` is what marks a failure, and `envelopeText` wraps it in one of two ways: a
 * fixed form when variety is off, or one whose member order and optional detail are picked from
 * the answer's key. Ready-made `dataText` is spliced in as it stands, while a `data` tree is
 * dumped or walked through the writer. The status tables supply wording where a caller has only a
 * number. No state is kept between calls.
 */
#include "gateway/framework/envelope.hpp"

#include "gateway/framework/json_writer.hpp"

namespace gateway {
namespace {

// Choices about one envelope share its key, so each passes its own salt; renumbering one can
// change the bytes that a given seed produces.
enum EnvelopeSalt : std::uint64_t { kDataFirst = 21, kErrorFirst = 22, kEmptyDetail = 23 };

// A value built as a tree, written through the writer so that it gets the same variety.
void writeTree(JsonWriter& out, const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::object:
      out.beginObject();
      for (const auto& [name, member] : value.items()) {
        out.key(name);
        writeTree(out, member);
      }
      out.endObject();
      break;
    case nlohmann::json::value_t::array:
      out.beginArray();
      for (const nlohmann::json& element : value) writeTree(out, element);
      out.endArray();
      break;
    case nlohmann::json::value_t::string:
      out.string(value.get_ref<const std::string&>());
      break;
    case nlohmann::json::value_t::boolean:
      out.boolean(value.get<bool>());
      break;
    // The strict `dump()` throws on strings that are not UTF-8, but those were taken by the string
    // case above.
    default:
      // null and numbers: the tree's own text, which keeps any number exact.
      out.raw(value.dump());
  }
}

}  // namespace

// Leaves `code` empty, which makes the reply a success; null `data` still goes out, as
// `"data":null`.
Reply ok(nlohmann::json data, int status) {
  Reply reply;
  reply.status = status;
  reply.data = std::move(data);
  return reply;
}

// The text is not parsed or checked, so it must be one complete JSON value. An empty string counts
// as unset: `envelopeText` then falls back to `data`, which is null here.
Reply okText(std::string dataText) {
  Reply reply;
  reply.dataText = std::move(dataText);
  return reply;
}

// `code` must not be empty, or `failed()` is false and the reply goes out as a success envelope
// under this status.
Reply fail(int status, std::string code, std::string message, std::string detail) {
  Reply reply;
  reply.status = status;
  reply.code = std::move(code);
  reply.message = std::move(message);
  reply.detail = std::move(detail);
  return reply;
}

Reply invalidRequest(std::string message, std::string detail) {
  return fail(400, "invalid_request", std::move(message), std::move(detail));
}

Reply rawReply(int status, std::string contentType, std::string body) {
  Reply reply;
  reply.status = status;
  // Setting the optional is what bypasses the envelope, so even an empty body is sent raw.
  reply.rawBody = std::move(body);
  // An empty value removes the header that every answer gets otherwise.
  reply.headers.emplace_back("Content-Type", std::move(contentType));
  return reply;
}

std::string safeDump(const nlohmann::json& value) {
  // The `replace` handler puts U+FFFD in place of invalid bytes, where the default one would
  // throw; -1 keeps the text on one line.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string envelopeText(const Reply& reply, const Variety& variety, std::uint64_t key) {
  if (!variety.on()) {
    if (!reply.failed() && !reply.dataText.empty()) {
      std::string text;
      // The wrapper adds 19 bytes, 18 before the data and the closing brace, so 20 spare bytes
      // avoid a second allocation.
      text.reserve(reply.dataText.size() + 20);
      return text.append(R"({"ok":true,"data":)").append(reply.dataText).append("}");
    }
    nlohmann::json body;
    if (reply.failed()) {
      nlohmann::json error = {{"code", reply.code}, {"message", reply.message}};
      if (!reply.detail.empty()) error["detail"] = reply.detail;
      body = {{"ok", false}, {"error", std::move(error)}};
    } else {
      // nlohmann sorts members by name, so `data` 5 gives `{"data":5,"ok":true}`, while the
      // `dataText` path above writes `ok` first.
      body = {{"ok", true}, {"data", reply.data}};
    }
    return safeDump(body);
  }

  // The envelope's own members come in either order; what is inside them is a record.
  if (!reply.failed()) {
    // Ready-made text keeps its inner form; only the order of the two outer members is still to be
    // picked.
    std::string data = reply.dataText;
    if (data.empty()) {
      JsonWriter out(variety, key);
      writeTree(out, reply.data);
      data = out.take();
    }
    std::string text;
    text.reserve(data.size() + 20);
    if (variety.pick(key, kDataFirst, 2) == 1) {
      return text.append(R"({"data":)").append(data).append(R"(,"ok":true})");
    }
    return text.append(R"({"ok":true,"data":)").append(data).append("}");
  }
  JsonWriter out(variety, key);
  out.beginObject().key("code").string(reply.code).key("message").string(reply.message);
  // An empty detail is left out or sent empty.
  if (!reply.detail.empty() || variety.pick(key, kEmptyDetail, 2) == 1) {
    out.key("detail").string(reply.detail);
  }
  std::string error = out.endObject().take();
  if (variety.pick(key, kErrorFirst, 2) == 1) return R"({"error":)" + error + R"(,"ok":false})";
  return R"({"ok":false,"error":)" + error + "}";
}

const char* reasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 422:
      return "Unprocessable Entity";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "Unknown";
  }
}

std::string defaultCodeFor(int status) {
  switch (status) {
    case 401:
      return "unauthorized";
    case 403:
      return "forbidden";
    case 404:
      return "route_not_found";
    case 413:
      return "attachment_too_large";
    case 415:
      return "unsupported_media_type";
    case 429:
      return "rate_limited";
    default:
      // Unlisted statuses fall to their class: 503 gives `internal_error`, 409 gives
      // `invalid_request`.
      return status >= 500 ? "internal_error" : "invalid_request";
  }
}

}  // namespace gateway
