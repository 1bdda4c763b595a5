// The request pipeline every call goes through: one attempt after another until an answer
// succeeds, the retry rule says stop, or the caller's context ends. Three separate decisions
// make up the loop: may this failure be retried, how long to wait, and is there time left.
#include "pipeline.hpp"

#include <strings.h>

#include <array>
#include <charconv>
#include <cmath>
#include <optional>

#include "failures.hpp"
#include "larkspan/private/text.hpp"
#include "query.hpp"
#include "records.hpp"
#include "shared_library.hpp"

namespace larkspan {

namespace {

using namespace std::chrono_literals;

constexpr std::array kRequestIDHeaders{"x-correlation-id", "x-request-id", "apigw-requestid"};

// "GET" -> "Get": how a request operation is named in transport errors.
std::string operationName(std::string_view method) {
  std::string op(method);
  for (std::size_t i = 1; i < op.size(); ++i) {
    if (op[i] >= 'A' && op[i] <= 'Z') op[i] = static_cast<char>(op[i] - 'A' + 'a');
  }
  return op;
}

std::string_view reasonPhrase(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Request Entity Too Large";
    case 414:
      return "Request URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Requested Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return "";
  }
}

// The answer's envelope, read in one pass over the parsed body.
struct Envelope {
  bool isEnvelope = false;
  bool ok = false;
  bool hasError = false;
  Failure error;
};

// The member `name` of the envelope; NO_SUCH_FIELD when it is absent.
simdjson::error_code member(od::object& obj, std::string_view name, od::value& out) {
  // Members may come in any order: each lookup rewinds as needed.
  return obj.find_field_unordered(name).get(out);
}

// Reads the envelope's members into `env` and, when the call succeeded, its data with `into`.
// Every read is checked and the first error ends the reading: a member of the wrong type makes
// the whole body something other than an envelope.
Err readMembers(od::value& root, int status, const Decoder* into, Envelope& env, Err& dataErr) {
  od::object obj;
  if (auto ec = root.get_object().get(obj)) return decode::parserError(ec);
  od::value v;
  bool ok = false;
  if (auto ec = member(obj, "ok", v)) {
    if (ec != simdjson::NO_SUCH_FIELD) return decode::parserError(ec);
  } else if (Err e = decode::boolean(v, ok)) {
    return e;
  }
  bool hasError = false;
  if (auto ec = member(obj, "error", v)) {
    if (ec != simdjson::NO_SUCH_FIELD) return decode::parserError(ec);
  } else if (!decode::isNull(v)) {
    if (Err e = rec::read(v, env.error)) return e;
    hasError = true;
  }
  env.ok = ok;
  env.hasError = hasError;
  env.isEnvelope = ok || hasError;
  if (!env.isEnvelope || !ok || status >= 400 || !into) return nullptr;
  if (auto ec = member(obj, "data", v)) {
    return ec == simdjson::NO_SUCH_FIELD ? nullptr : decode::parserError(ec);
  }
  JsonValue data(v);
  dataErr = (*into)(data);
  return dataErr;
}

// Decodes the body as an envelope, and its data with `into` when the call succeeded. The body
// must be one whole JSON document: a body that breaks off, or has bytes after its value, is no
// envelope (never a partial success). A failure of `into` is the result's error.
Result<Envelope> readEnvelope(std::string& body, int status, const Decoder* into) {
  if (body.empty()) return Envelope{};
  // A bad byte in one string (a refusal's message, a participant's name) must not cost the
  // whole answer: it reads as U+FFFD. The error record keeps the body as received.
  std::optional<std::string> repaired = replaceInvalidUTF8(body);
  std::string& text = repaired ? *repaired : body;
  Envelope env;
  Err dataErr;
  Err e = decodeDocument(
      text, [&](od::value& root) { return readMembers(root, status, into, env, dataErr); });
  if (dataErr) return fail(dataErr);
  if (e) return Envelope{};  // not JSON, or not of the envelope's shape
  return env;
}

}  // namespace

std::string Headers::get(std::string_view name) const {
  for (const auto& [k, v] : fields_) {
    if (k.size() == name.size() && strncasecmp(k.data(), name.data(), k.size()) == 0) return v;
  }
  return {};
}

std::string requestIDOf(const Headers& h) {
  for (const char* name : kRequestIDHeaders) {
    if (auto v = h.get(name); !v.empty()) return v;
  }
  return {};
}

std::optional<Failure> envelopeFailure(std::string_view body) {
  std::string text(body);
  auto env = readEnvelope(text, 400, nullptr);
  if (!env || !env->hasError) return std::nullopt;
  return env->error;
}

Duration retryAfter(std::string_view header, const Time& now) {
  const std::string trimmed = trimSpace(header);
  std::string_view value = trimmed;
  if (value.empty()) return 0ns;
  Duration delay{};
  double seconds = 0;
  std::string_view number = value.starts_with('+') ? value.substr(1) : value;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), seconds);
  if (ec == std::errc() && end == number.data() + number.size() && std::isfinite(seconds)) {
    if (seconds <= 0) return 0ns;
    if (seconds >= 60) return 60s;
    delay = Duration(static_cast<std::int64_t>(seconds * 1e9));
  } else if (auto date = parseHTTPDate(value)) {
    delay = timeSub(*date, now);  // saturates: a date centuries ago is simply in the past
  } else {
    return 0ns;
  }
  if (delay <= 0ns) return 0ns;
  return delay > 60s ? Duration(60s) : delay;
}

Err sleepContext(const Context& ctx, Duration d) {
  return ctx.sleepFor(d);
}

bool mayRetry(retryMode mode, transience kind) {
  switch (mode) {
    case retryMode::retryNever:
      return false;
    case retryMode::retryRateLimited:
      return kind == transience::rateLimited;
    case retryMode::retryIdempotent:
      return kind != transience::none;
  }
  return false;
}

namespace {

// A call ready to send: its body encoded and its URL built once for every attempt.
struct prepared {
  std::string url;
  std::string reqPath;  // the path as the error names it (the base URL's prefix included)
  std::string payload;
};

// A transport failure: the error names the request, and says whether sending it again could
// help (a bound that was hit is final, as is a refusal before anything was sent).
outcome classifyFailure(const call& cl, const prepared& p, const Err& cause) {
  outcome o;
  auto* t = find<TransportError>(cause);
  // An answer that broke off (or went over a bound) is a read failure, not a failed request.
  if (t && t->Kind == TransportKind::read) {
    o.err = errorf("larkspan: %s %s: read response: %w", {cl.method, p.reqPath, cause});
  } else if (!cl.absoluteURL.empty()) {
    // A URL that is not the gateway's (storage) may carry a signature in its query or a
    // password before its host: the error names the call by its path alone, never by the URL.
    o.err = errorf("larkspan: %s %s: %w", {cl.method, p.reqPath, cause});
  } else {
    o.err = errorf(
        "larkspan: %s %s: %w",
        {cl.method, p.reqPath, makeErr<RequestError>(operationName(cl.method), p.url, cause)});
  }
  o.kind = t && t->Final ? transience::none : transience::failed;
  // A failure before the connection stood, or a refusal to send, delivered nothing; any later
  // one may have delivered the request (an answer that came but could not be read certainly
  // did). Only a call that is not sent again after a lost exchange leaves that open: a retried
  // one is sent again. A call retried only on 429 (a replay, a test event) is such a call too.
  const bool nothingSent =
      t && (t->Kind == TransportKind::nameLookup || t->Kind == TransportKind::connect ||
            (t->Final && t->Kind == TransportKind::other));
  // An outcome left open is the gateway's: storage that lost a post has done nothing anyone
  // must check, and a new upload posts the file again.
  if (!mayRetry(cl.mode, transience::failed) && cl.method != "GET" && !nothingSent &&
      cl.absoluteURL.empty()) {
    o.err = markOutcomeUnknown(std::move(o.err));
  }
  return o;
}

// An answer: success when it is a whole envelope saying ok (its data decoded by `into`), else
// the API error it amounts to, transient for 429 and 5xx.
outcome classifyAnswer(const call& cl, HttpResponse& resp, const Time& now) {
  auto env = readEnvelope(resp.body, resp.status, cl.into);
  Error e;
  e.Status = resp.status;
  e.RequestID = requestIDOf(resp.headers);
  e.Method = std::string(cl.method);
  e.Path = std::string(cl.path);
  if (!env) {
    e.Message = "decode response data: " + env.error().message();
  } else if (env->isEnvelope && env->ok && resp.status < 400) {
    return {};
  } else if (env->isEnvelope && env->hasError) {
    e.Code = env->error.Code;
    e.Message = env->error.Message;
    e.Detail = env->error.Detail;
  } else if (resp.status >= 400) {
    e.Message = std::string(reasonPhrase(resp.status));
  } else {
    e.Message = "unexpected non-envelope response";
  }
  e.Body = std::move(resp.body);
  outcome o;
  o.err = apiError(std::move(e));
  if (resp.status == 429) {
    o.kind = transience::rateLimited;
  } else if (resp.status >= 500) {
    o.kind = transience::failed;
  }
  if (o.kind != transience::none) o.serverDelay = retryAfter(resp.headers.get("Retry-After"), now);
  return o;
}

}  // namespace

Duration pipeline::backoff(int retry) const {
  // 250ms doubling per retry, capped at 5s (reached from the fifth retry on).
  Duration d = retry >= 0 && retry < 5 ? Duration(250ms) * (std::int64_t{1} << retry) : 5s;
  if (d > 5s) d = 5s;
  Duration half = d / 2;
  return half + Duration(c_.random(half.count()));
}

Result<HttpResponse> pipeline::attempt(const Context& ctx, const call& cl, const std::string& url,
                                       std::string_view payload) const {
  const Duration timeout = cl.timeout.value_or(c_.timeout);
  Context actx = timeout > 0ns ? ctx.withTimeout(timeout) : ctx;
  HttpRequest req;
  req.method = cl.method;
  req.url = url;
  req.body = payload;
  req.bodySource = cl.stream;
  req.maxBody = cl.maxAnswer;
  req.cutBody = cl.cutAnswer;
  // Whatever the pipeline would not send again after a failed exchange, the transport must
  // not resend on its own either.
  req.atMostOnce = cl.mode != retryMode::retryIdempotent;
  // The key belongs to the gateway alone: an absolute URL points elsewhere, and gets only the
  // headers its body needs.
  if (cl.absoluteURL.empty()) {
    req.headers.add("Authorization", "Bearer " + c_.apiKey);
    req.headers.add("Accept", "application/json");
  }
  req.headers.add("User-Agent", c_.userAgent);
  if (cl.stream) {
    if (!cl.contentType.empty()) req.headers.add("Content-Type", std::string(cl.contentType));
  } else if (!payload.empty()) {
    req.headers.add("Content-Type", "application/json");
  }
  return c_.httpClient->roundTrip(actx, req);
}

Err pipeline::run(const Context& ctx, const call& cl) const {
  prepared p;
  if (cl.body) {
    auto text = toJson(*cl.body);
    if (!text) return errorf("larkspan: encode request body: %w", {text.error()});
    p.payload = std::move(*text);
  }
  if (!cl.absoluteURL.empty()) {
    p.url = cl.absoluteURL;
    p.reqPath = std::string(cl.path);
  } else {
    // The base URL was stored without trailing slashes.
    p.url = c_.baseURL + std::string(cl.path);
    p.reqPath = c_.basePath + std::string(cl.path);
  }
  if (cl.q && !cl.q->empty()) p.url += "?" + cl.q->encode();

  for (int retry = 0;; ++retry) {
    auto resp = attempt(ctx, cl, p.url, p.payload);
    // Nothing went out: what is missing is on this machine, and no attempt would fare better.
    if (!resp && isLibraryMissing(resp.error())) return resp.error();
    if (resp && cl.rawAnswer) {
      *cl.rawAnswer = std::move(*resp);
      return nullptr;
    }
    outcome o = resp ? classifyAnswer(cl, *resp, c_.now()) : classifyFailure(cl, p, resp.error());
    if (!o.err) return nullptr;
    // The caller gave up (or ran out of time): no further attempt.
    if (ctx.err()) return o.err;
    if (!mayRetry(cl.mode, o.kind) || retry >= c_.maxRetries) return o.err;
    Duration delay = o.serverDelay > 0ns ? o.serverDelay : backoff(retry);
    if (auto dl = ctx.deadline(); dl && Context::Clock::now() + delay > *dl) return o.err;
    if (c_.sleep(ctx, delay)) return o.err;
  }
}

Err pipeline::do_(const Context& ctx, std::string_view method, std::string_view path,
                  const query* q, retryMode mode, const Encodable* body,
                  const Decoder* into) const {
  call cl;
  cl.method = method;
  cl.path = path;
  cl.q = q;
  cl.mode = mode;
  cl.body = body;
  cl.into = into;
  return run(ctx, cl);
}

Err pipeline::get(const Context& ctx, std::string_view path, const query* q,
                  const Decoder* into) const {
  return do_(ctx, "GET", path, q, retryMode::retryIdempotent, nullptr, into);
}

Err pipeline::post(const Context& ctx, std::string_view path, const query* q, retryMode mode,
                   const Encodable* body, const Decoder* into) const {
  return do_(ctx, "POST", path, q, mode, body, into);
}

Err pipeline::patch(const Context& ctx, std::string_view path, const query* q,
                    const Encodable* body, const Decoder* into) const {
  return do_(ctx, "PATCH", path, q, retryMode::retryNever, body, into);
}

Err pipeline::delete_(const Context& ctx, std::string_view path, const query* q,
                      const Decoder* into) const {
  return do_(ctx, "DELETE", path, q, retryMode::retryNever, nullptr, into);
}

}  // namespace larkspan
