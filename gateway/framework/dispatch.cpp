#include "gateway/framework/dispatch.hpp"

#include <strings.h>

#include <algorithm>
#include <array>

#include "gateway/framework/auth.hpp"
#include "gateway/http/connection.hpp"
#include "gateway/model/ids.hpp"
#include "gateway/model/secrets.hpp"

namespace gateway {
namespace {

constexpr std::string_view kHookPrefix = "/_gateway";

// cpp-httplib files the connection's addresses among the request headers.
constexpr std::array<std::string_view, 4> kLayerHeaders = {"REMOTE_ADDR", "REMOTE_PORT",
                                                           "LOCAL_ADDR", "LOCAL_PORT"};

// An answer as it goes on the wire.
struct Answer {
  int status = 200;
  std::string body;
  HeaderList headers;  // Content-Type and X-Request-Id included
};

bool under(std::string_view path, std::string_view prefix) {
  return path == prefix || (path.starts_with(prefix) && path[prefix.size()] == '/');
}

// Replaces headers of the same name; an empty value only removes them.
void overrideHeaders(HeaderList& headers, const HeaderList& overrides) {
  for (const auto& [name, value] : overrides) {
    std::erase_if(headers,
                  [&](const auto& h) { return strcasecmp(h.first.c_str(), name.c_str()) == 0; });
    if (!value.empty()) headers.emplace_back(name, value);
  }
}

enum HeaderSalt : std::uint64_t { kRequestIdHeader = 31 };

// Content-Type and the request id, which the contract lets come in either of two headers or
// both.
HeaderList answerHeaders(const std::string& requestId, const Variety& variety, std::uint64_t key) {
  HeaderList headers = {{"Content-Type", "application/json"}};
  std::uint64_t where = variety.pick(key, kRequestIdHeader, 3);
  if (where != 1) headers.emplace_back("X-Request-Id", requestId);
  if (where != 0) headers.emplace_back("X-Correlation-Id", requestId);
  return headers;
}

Answer fromReply(const Reply& reply, const std::string& requestId, const Variety& variety,
                 std::uint64_t key) {
  Answer answer{reply.status, reply.rawBody ? *reply.rawBody : envelopeText(reply, variety, key),
                answerHeaders(requestId, variety, key)};
  overrideHeaders(answer.headers, reply.headers);
  return answer;
}

Answer fromFault(const Fault& fault, const std::string& requestId, const Variety& variety,
                 std::uint64_t key) {
  return {*fault.status, fault.body, answerHeaders(requestId, variety, key)};
}

void write(const Answer& answer, httplib::Response& response) {
  response.status = answer.status;
  std::string contentType;
  for (const auto& [name, value] : answer.headers) {
    if (strcasecmp(name.c_str(), "Content-Type") == 0) {
      contentType = value;
    } else {
      response.set_header(name, value);
    }
  }
  if (contentType.empty()) {
    response.body = answer.body;  // an answer without a type: no Content-Type header at all
  } else {
    response.set_content(answer.body, contentType.c_str());
  }
}

// The answer as written past the HTTP layer, announcing `shortfall` bytes more than it sends;
// the connection closes after it.
std::string wireText(const Answer& answer, std::size_t shortfall) {
  std::string wire =
      "HTTP/1.1 " + std::to_string(answer.status) + " " + reasonPhrase(answer.status) + "\r\n";
  for (const auto& [name, value] : answer.headers) wire += name + ": " + value + "\r\n";
  wire += "Content-Length: " + std::to_string(answer.body.size() + shortfall) + "\r\n";
  wire += "Connection: close\r\n\r\n" + answer.body;
  return wire;
}

// An answer the gateway gives before (or instead of) routing a request.
Reply layerReply(int status) {
  switch (status) {
    case 404:
      return fail(404, "route_not_found", "no such route");
    case 408:
      return fail(408, "invalid_request", "the request did not arrive in time");
    case 413:
      return fail(413, "invalid_request", "the request body is too large");
    case 414:
      return fail(414, "invalid_request", "the request line is too long");
    case 431:
      return fail(431, "invalid_request", "the request headers are too large");
    default:
      return fail(status, defaultCodeFor(status), "the request could not be read");
  }
}

// What the variety's choices about an answer follow: the request without its cursor, which
// is sealed with a key of this run, so that the same seed gives the same bytes on every run
// (the pages of one walk share their envelope's form; their records have their own).
std::uint64_t answerKey(std::string_view method, std::string_view path, std::string_view query) {
  std::string text = std::string(method) + " " + std::string(path) + "?";
  while (!query.empty()) {
    std::string_view pair = query.substr(0, query.find('&'));
    query.remove_prefix(std::min(query.size(), pair.size() + 1));
    if (!pair.starts_with("cursor=")) text.append(pair).push_back('&');
  }
  return Variety::keyOf(text);
}

Call makeCall(const httplib::Request& request, const Variety& variety) {
  Call call;
  call.method = request.method;
  std::string_view target = request.target;
  std::size_t mark = target.find('?');
  call.path = std::string(target.substr(0, mark));
  if (mark != std::string_view::npos) call.rawQuery = std::string(target.substr(mark + 1));
  call.query = parseQuery(call.rawQuery);
  call.answerKey = answerKey(call.method, call.path, call.rawQuery);
  for (const auto& [name, value] : request.headers) {
    bool addedByLayer =
        std::ranges::any_of(kLayerHeaders,
                            [&](std::string_view layer) {
                              return strcasecmp(name.c_str(), std::string(layer).c_str()) == 0;
                            }) ||
        (connection::lengthImplied() && strcasecmp(name.c_str(), "Content-Length") == 0);
    if (!addedByLayer) call.headers.emplace_back(name, value);
  }
  call.body = request.body;
  call.remoteAddress = request.remote_addr;
  // The test hooks are the tests' own tooling, outside the contract: always tidy.
  if (!under(call.path, kHookPrefix)) call.variety = variety;
  return call;
}

// A length the client announced, digits only; none for any other text.
std::optional<std::size_t> announcedLength(const httplib::Request& request) {
  if (request.has_header("Transfer-Encoding")) return std::nullopt;
  std::string text = request.get_header_value("Content-Length");
  if (text.empty() || text.size() > 18 ||
      !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return std::stoull(text);
}

}  // namespace

// The body of a streamed route's request, read from the connection when the route asks; it
// keeps the start for the request log. A chunked body is not read at all.
class ConnectionBody final : public BodyStream {
 public:
  explicit ConnectionBody(const httplib::Request& request) : length_(announcedLength(request)) {}

  bool read(const std::function<bool(std::string_view)>& sink) override {
    if (started_ || !length_) return false;
    started_ = true;
    finished_ = connection::readBody(*length_, [&](std::string_view piece) {
      bytes_ += piece.size();
      if (start_.size() < RequestLog::kBodyBytesKept) {
        start_.append(piece.substr(0, RequestLog::kBodyBytesKept - start_.size()));
      }
      return sink(piece);
    });
    return finished_;
  }

  // Whether nothing of the body is left on the connection.
  bool finished() const { return finished_ || (length_ && *length_ == 0); }
  const std::string& start() const { return start_; }
  std::size_t bytes() const { return bytes_; }

 private:
  std::optional<std::size_t> length_;
  bool started_ = false;
  bool finished_ = false;
  std::string start_;
  std::size_t bytes_ = 0;
};

void Dispatcher::handle(const httplib::Request& request, httplib::Response& response) {
  connection::markAnswered();
  Call call = makeCall(request, state_.variety);
  serve(call, response, nullptr);
}

bool Dispatcher::handleStreamed(const httplib::Request& request, httplib::Response& response) {
  // A request without a body to stream costs no second look at the route table.
  if (request.method == "GET" || request.method == "HEAD") return false;
  std::string_view target = request.target;
  Router::Match match = router_.find(request.method, target.substr(0, target.find('?')));
  if (!match.route || !match.route->streamed) return false;
  connection::markAnswered();
  Call call = makeCall(request, state_.variety);
  ConnectionBody body(request);
  call.stream = &body;
  serve(call, response, &body);
  // A body left unread (refused early, or a fault answered) must not be taken for the next
  // request on the connection.
  if (!body.finished()) {
    connection::closeAfterAnswer();
    response.set_header("Connection", "close");
  }
  return true;
}

void Dispatcher::serve(Call& call, httplib::Response& response, const ConnectionBody* body) {
  std::string requestId = newRequestId();
  if (under(call.path, kHookPrefix)) {
    write(fromReply(route(call), requestId, call.variety, call.answerKey), response);
    return;
  }

  std::uint64_t seq = state_.log.record({call.method, call.path, call.rawQuery, call.body,
                                         call.headers, connection::id(), requestId});
  std::optional<Fault> fault = state_.faults.take(call.method, call.path);
  if (fault && fault->delay.count() > 0) state_.stop.sleepFor(fault->delay);
  if (fault && fault->drop) {
    state_.log.answered(seq, 0, true);
    connection::drop();
    return;
  }

  Answer answer = fault && fault->status
                      ? fromFault(*fault, requestId, call.variety, call.answerKey)
                      : fromReply(route(call), requestId, call.variety, call.answerKey);
  if (body) state_.log.setBody(seq, body->start(), body->bytes());
  if (fault) overrideHeaders(answer.headers, fault->headers);
  state_.log.answered(seq, answer.status, fault.has_value());
  if (fault && fault->truncate) {
    connection::sendRaw(wireText(answer, kTruncatedShortfall));
    connection::drop();
    return;
  }
  write(answer, response);
}

Reply Dispatcher::route(Call& call) {
  Router::Match match = router_.find(call.method, call.path);
  Access access = match.route                     ? match.route->access
                  : under(call.path, kHookPrefix) ? Access::Gateway
                  : under(call.path, "/v1")       ? Access::Key
                                                  : Access::Open;
  if (auto refusal = refuse(call, access)) return *refusal;
  if (!match.route) {
    Reply reply = fail(404, "route_not_found", "no route for " + call.method + " " + call.path);
    if (!match.allowed.empty()) {
      std::string allowed;
      for (const std::string& method : match.allowed) {
        allowed += (allowed.empty() ? "" : ", ") + method;
      }
      reply.detail = "the path takes " + allowed;
      reply.headers.emplace_back("Allow", allowed);
    }
    return reply;
  }
  call.params = std::move(match.params);
  try {
    return match.route->handler(call);
  } catch (const std::exception&) {
    // A handler bug must not take the connection down; the message never echoes internals.
    return fail(500, "internal_error", "the gateway failed to answer");
  }
}

std::optional<Reply> Dispatcher::refuse(Call& call, Access access) {
  if (access == Access::Open) return std::nullopt;
  std::string authorization = call.header("Authorization");
  std::optional<std::string_view> token = bearerToken(authorization);
  if (!token) {
    return fail(401, "unauthorized", "an API key is required",
                "send it as Authorization: Bearer <key>");
  }
  if (access == Access::Gateway) {
    if (sameSecret(*token, state_.ownKey)) return std::nullopt;
    return fail(401, "unauthorized", "the test hooks take only the gateway's own key");
  }
  call.caller = state_.store.read([&](const StoreData& data) { return findKey(data, *token); });
  // A revoked key is refused from the next request on, with the answer an unknown key gets.
  if (!call.caller || call.caller->revoked) {
    call.caller.reset();
    return fail(401, "unauthorized", "the API key was not accepted");
  }
  noteKeyUse(*call.caller, state_.now());
  return std::nullopt;
}

void Dispatcher::completeLayerAnswer(const httplib::Request& request, httplib::Response& response) {
  if (connection::answered()) return;
  std::uint64_t key = Variety::keyOf(request.method + " " + request.target);
  write(fromReply(layerReply(response.status), newRequestId(), state_.variety, key), response);
}

std::string Dispatcher::refusal(int status) {
  std::uint64_t key = Variety::keyOf(Variety::keyOf("refusal"), static_cast<std::uint64_t>(status));
  return wireText(fromReply(layerReply(status), newRequestId(), state_.variety, key), 0);
}

}  // namespace gateway
