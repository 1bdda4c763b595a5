// The libcurl transport. libcurl and the ~36 libraries it pulls in are opened with dlopen on the
// first request, so commands that never talk to the gateway start as fast as a bare program.
// One easy handle on one multi handle serves every call of a client: keep-alive connections and
// TLS sessions carry over between attempts and pages. The multi interface lets a cancellation
// wake the transfer at once instead of at curl's next progress tick.
// CURLOPT_PROTOCOLS is deprecated in the headers, yet it is the only way to limit the
// protocols of a libcurl older than 7.85, which this transport still serves.
#define CURL_DISABLE_DEPRECATION
#include <curl/curl.h>
#include <sys/stat.h>

#include <strings.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <mutex>

#include "answer_body.hpp"
#include "curl_protocols.hpp"
#include "larkspan/private/text.hpp"
#include "larkspan/transport.hpp"
#include "shared_library.hpp"

namespace larkspan {

namespace {

// The part of libcurl's API this transport uses, resolved from the shared library.
struct CurlAPI {
  CURLcode (*global_init)(long);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  void (*easy_reset)(CURL*);
  void (*easy_cleanup)(CURL*);
  const char* (*easy_strerror)(CURLcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
  CURLM* (*multi_init)();
  CURLMcode (*multi_add_handle)(CURLM*, CURL*);
  CURLMcode (*multi_remove_handle)(CURLM*, CURL*);
  CURLMcode (*multi_perform)(CURLM*, int*);
  CURLMcode (*multi_poll)(CURLM*, curl_waitfd[], unsigned int, int, int*);
  CURLMcode (*multi_wakeup)(CURLM*);
  CURLMsg* (*multi_info_read)(CURLM*, int*);
  CURLMcode (*multi_cleanup)(CURLM*);
};

// Loads libcurl once per process; the error text when it cannot be loaded.
const CurlAPI* loadCurl(std::string& error) {
  return openOnce<CurlAPI>(
      []() -> std::expected<CurlAPI, std::string> {
        // libcurl4 is the OpenSSL build; libcurl3-gnutls names its library differently.
        auto opened = openSharedLibrary({"libcurl.so.4"}, "libcurl", "libcurl4");
        if (!opened) return std::unexpected(opened.error());
        void* lib = *opened;
        CurlAPI a{};
        bool ok = resolve(lib, "curl_global_init", a.global_init) &&
                  resolve(lib, "curl_easy_init", a.easy_init) &&
                  resolve(lib, "curl_easy_setopt", a.easy_setopt) &&
                  resolve(lib, "curl_easy_getinfo", a.easy_getinfo) &&
                  resolve(lib, "curl_easy_reset", a.easy_reset) &&
                  resolve(lib, "curl_easy_cleanup", a.easy_cleanup) &&
                  resolve(lib, "curl_easy_strerror", a.easy_strerror) &&
                  resolve(lib, "curl_slist_append", a.slist_append) &&
                  resolve(lib, "curl_slist_free_all", a.slist_free_all) &&
                  resolve(lib, "curl_multi_init", a.multi_init) &&
                  resolve(lib, "curl_multi_add_handle", a.multi_add_handle) &&
                  resolve(lib, "curl_multi_remove_handle", a.multi_remove_handle) &&
                  resolve(lib, "curl_multi_perform", a.multi_perform) &&
                  resolve(lib, "curl_multi_poll", a.multi_poll) &&
                  resolve(lib, "curl_multi_wakeup", a.multi_wakeup) &&
                  resolve(lib, "curl_multi_info_read", a.multi_info_read) &&
                  resolve(lib, "curl_multi_cleanup", a.multi_cleanup);
        if (!ok) {
          return std::unexpected(
              "load libcurl: a function is missing (libcurl 7.68 or later is needed)");
        }
        if (a.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
          return std::unexpected("load libcurl: initialisation failed");
        }
        return a;
      },
      error);
}

// Bodies beyond this are refused rather than held (kMaxResponseBody says why it is enough).
constexpr std::size_t kMaxBody = kMaxResponseBody;
// libcurl refuses a header line longer than this (CURL_MAX_HTTP_HEADER), and reports it as
// running out of memory.
constexpr std::size_t kMaxHeaderLine = 100 * 1024;
// All header lines of an answer together. Older libcurl has no bound of its own, newer ones
// stop at 300 KiB: this one comes first, so the refusal reads the same everywhere.
constexpr std::size_t kMaxHeaders = 256 * 1024;
// libcurl 8.6 and later name that refusal CURLE_TOO_LARGE; older headers lack the name.
constexpr int kCurleTooLarge = 100;

bool isDir(const char* path) {
  struct stat st {};
  return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Where certificates come from. The hashed folder costs about 2 ms a process where the bundle
// file costs 25 to 35; the usual variables still point at a private CA.
struct CASettings {
  std::string file;  // empty: none
  std::string dir;
  bool overrideDefaults = false;
};

CASettings caSettings() {
  CASettings ca;
  auto env = [](const char* name) {
    const char* v = std::getenv(name);
    return std::string(v ? v : "");
  };
  ca.file = env("SSL_CERT_FILE");
  if (ca.file.empty()) ca.file = env("CURL_CA_BUNDLE");
  ca.dir = env("SSL_CERT_DIR");
  if (!ca.file.empty() || !ca.dir.empty()) {
    ca.overrideDefaults = true;
  } else if (isDir("/etc/ssl/certs")) {
    ca.dir = "/etc/ssl/certs";
    ca.overrideDefaults = true;
  }
  return ca;
}

TransportKind kindOf(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return TransportKind::nameLookup;
    case CURLE_COULDNT_CONNECT:
      return TransportKind::connect;
    case CURLE_OPERATION_TIMEDOUT:
      return TransportKind::timeout;
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
      return TransportKind::socket;
    default:
      return TransportKind::other;
  }
}

// What one transfer collects from libcurl's callbacks.
struct Exchange {
  std::size_t maxBody = kMaxBody;  // the call's bound on the answer's body
  bool cutBody = false;            // a longer body is cut at the bound, not refused
  bool cut = false;                // and this one was
  const BodySource* source = nullptr;
  std::uint64_t sent = 0;  // bytes of the streamed body handed to libcurl
  Err sourceErr;           // why the streamed body could not be read
  HttpResponse resp;
  bool headersDone = false;
  std::size_t headerBytes = 0;
  bool headersTooLarge = false;
  bool tooLarge = false;
};

// One allocation for the whole body when its length is announced, with room behind it for the
// JSON parser's padding, so that neither the transfer nor the parse copies it again. False when
// the announced length is over the bound: the body is refused before it is downloaded.
bool reserveForLength(std::string& body, std::size_t maxBody, std::string_view name,
                      std::string_view value) {
  if (name.size() != 14 || strncasecmp(name.data(), "content-length", 14) != 0) return true;
  std::size_t length = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
  if (ec == std::errc::result_out_of_range) return false;
  if (ec != std::errc() || end != value.data() + value.size()) return true;
  if (length > maxBody) return false;
  body.reserve(length + jsonread::kParsePadding);
  return true;
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* x = static_cast<Exchange*>(user);
  std::string_view line(data, size * n);
  x->headerBytes += line.size();
  if (x->headerBytes > kMaxHeaders) {
    x->headersTooLarge = true;
    return 0;  // makes libcurl stop with a write error
  }
  if (line.starts_with("HTTP/")) {
    // A new status line (after 100 Continue): start over.
    x->resp.headers = Headers();
    x->headersDone = false;
  } else if (line == "\r\n" || line == "\n") {
    x->headersDone = true;
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() &&
           (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
      value.remove_suffix(1);
    }
    std::string name(line.substr(0, colon));
    if (!reserveForLength(x->resp.body, x->maxBody, name, value) && !x->cutBody) {
      x->tooLarge = true;
      return 0;  // makes libcurl stop with a write error
    }
    x->resp.headers.add(std::move(name), std::string(value));
  }
  return size * n;
}

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* x = static_cast<Exchange*>(user);
  std::string_view piece(data, size * n);
  if (appendWithinBound(x->resp.body, piece, x->maxBody)) return piece.size();
  if (x->cutBody) {
    (void)appendWithinBound(x->resp.body, piece.substr(0, x->maxBody - x->resp.body.size()),
                            x->maxBody);
    x->cut = true;
  } else {
    x->tooLarge = true;
  }
  return 0;  // makes libcurl stop with a write error
}

// Hands libcurl the next piece of a streamed body, straight from its source: the body is never
// held whole. A source that fails or ends before its length aborts the transfer.
size_t onRead(char* buf, size_t size, size_t n, void* user) {
  auto* x = static_cast<Exchange*>(user);
  const std::uint64_t left = x->source->length - x->sent;
  if (left == 0) return 0;
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size * n, left));
  auto got = x->source->read(x->sent, buf, want);
  if (!got || *got == 0 || *got > want) {
    x->sourceErr = got ? (*got == 0 ? newError("the body's source ended before its length")
                                    : newError("the body's source read too much"))
                       : got.error();
    return CURL_READFUNC_ABORT;
  }
  x->sent += *got;
  return *got;
}

// "64 KiB", "256 MiB": a bound as people write it.
std::string sizeText(std::size_t n) {
  if (n >= (std::size_t{1} << 20) && n % (std::size_t{1} << 20) == 0) {
    return format("%d MiB", {n >> 20});
  }
  return format("%d KiB", {n >> 10});
}

class CurlTransport final : public Transport {
 public:
  CurlTransport() : ca_(caSettings()) {}
  ~CurlTransport() override {
    if (!api_) return;
    if (easy_) api_->easy_cleanup(easy_);
    if (multi_) api_->multi_cleanup(multi_);
  }

  Result<HttpResponse> roundTrip(const Context& ctx, const HttpRequest& req) override {
    std::string loadError;
    api_ = loadCurl(loadError);
    if (!api_) return fail(libraryMissing(loadError));
    // One call at a time keeps the connection; a concurrent caller gets handles of its own.
    std::unique_lock lock(mu_, std::try_to_lock);
    if (!lock.owns_lock()) {
      CurlTransport spare;
      return spare.roundTrip(ctx, req);
    }
    if (!easy_) easy_ = api_->easy_init();
    if (!multi_) multi_ = api_->multi_init();
    if (!easy_ || !multi_) {
      return fail(makeErr<TransportError>(TransportKind::other, "libcurl: out of memory"));
    }
    return transfer(ctx, req);
  }

 private:
  void configure(const HttpRequest& req, Exchange& x, curl_slist* headers, char* errbuf) {
    const CurlAPI& c = *api_;
    c.easy_reset(easy_);  // keeps live connections and the TLS session cache
    c.easy_setopt(easy_, CURLOPT_URL, req.url.c_str());
    c.easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    // On a reused connection that the server has closed meanwhile, libcurl sends the request
    // again on a new one. A request that must arrive at most once never takes that chance.
    if (req.atMostOnce) c.easy_setopt(easy_, CURLOPT_FRESH_CONNECT, 1L);
    c.easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
    // The path goes out as it was built: an id escaped as "%2E" must not become a dot segment
    // that moves the request to another route, and a signed storage URL must not change.
    c.easy_setopt(easy_, CURLOPT_PATH_AS_IS, 1L);
    c.easy_setopt(easy_, CURLOPT_ERRORBUFFER, errbuf);
    c.easy_setopt(easy_, CURLOPT_HTTPHEADER, headers);
    c.easy_setopt(easy_, CURLOPT_HEADERFUNCTION, onHeader);
    c.easy_setopt(easy_, CURLOPT_HEADERDATA, &x);
    c.easy_setopt(easy_, CURLOPT_WRITEFUNCTION, onBody);
    c.easy_setopt(easy_, CURLOPT_WRITEDATA, &x);
    c.easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
    c.easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
    if (ca_.overrideDefaults) {
      c.easy_setopt(easy_, CURLOPT_CAINFO, ca_.file.empty() ? nullptr : ca_.file.c_str());
      c.easy_setopt(easy_, CURLOPT_CAPATH, ca_.dir.empty() ? nullptr : ca_.dir.c_str());
    }
    if (req.method == "GET") {
      c.easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
    } else {
      c.easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, std::string(req.method).c_str());
    }
    if (req.bodySource) {
      // Exactly the source's length goes out, read through onRead as libcurl sends it.
      const auto length = static_cast<curl_off_t>(req.bodySource->length);
      c.easy_setopt(easy_, CURLOPT_READFUNCTION, onRead);
      c.easy_setopt(easy_, CURLOPT_READDATA, &x);
      if (req.method == "PUT") {
        c.easy_setopt(easy_, CURLOPT_UPLOAD, 1L);
        c.easy_setopt(easy_, CURLOPT_INFILESIZE_LARGE, length);
      } else {
        c.easy_setopt(easy_, CURLOPT_POST, 1L);
        c.easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, length);
      }
    } else if (!req.body.empty() || req.method == "POST" || req.method == "PATCH") {
      c.easy_setopt(easy_, CURLOPT_POSTFIELDS, req.body.data());
      c.easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    }
  }

  Result<HttpResponse> transfer(const Context& ctx, const HttpRequest& req) {
    const CurlAPI& c = *api_;
    // The last line of defence against header injection: CR or LF in a value would end the
    // header and start one of the sender's choosing. Nothing is sent; the value is not shown.
    for (const auto& [k, v] : req.headers.fields()) {
      if (hasControl(k) || hasControl(v) || k.find(':') != std::string::npos) {
        return fail(makeErr<TransportError>(
            TransportKind::other,
            "refused to send the request: the " + quote(k) + " header holds a control character",
            true));
      }
    }
    curl_slist* headers = nullptr;
    for (const auto& [k, v] : req.headers.fields()) {
      headers = c.slist_append(headers, (k + ": " + v).c_str());
    }
    // libcurl would otherwise ask for 100-continue on larger bodies and wait a second for it.
    headers = c.slist_append(headers, "Expect:");
    // A POST without a body would otherwise say it carries a form (libcurl's default type).
    if (req.body.empty() && !req.bodySource && req.headers.get("Content-Type").empty()) {
      headers = c.slist_append(headers, "Content-Type:");
    }
    Exchange x;
    if (req.maxBody > 0 && req.maxBody < kMaxBody) x.maxBody = req.maxBody;
    x.cutBody = req.cutBody;
    x.source = req.bodySource;
    char errbuf[CURL_ERROR_SIZE] = {};
    configure(req, x, headers, errbuf);
    // Only HTTP and HTTPS, whatever a URL or a redirect might name.
    if (!limitToHTTP(
            [&](const char* names) { return c.easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, names); },
            [&](long mask) { return c.easy_setopt(easy_, CURLOPT_PROTOCOLS, mask); })) {
      c.slist_free_all(headers);
      return fail(makeErr<TransportError>(
          TransportKind::other,
          "libcurl refused to limit the request to HTTP and HTTPS; nothing was sent", true));
    }

    c.multi_add_handle(multi_, easy_);
    CURLM* multi = multi_;
    const CurlAPI* api = api_;
    auto wake = ctx.onCancel([api, multi] { api->multi_wakeup(multi); });
    CURLcode result = CURLE_OK;
    Err ended;
    for (;;) {
      int running = 0;
      if (c.multi_perform(multi_, &running) != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        break;
      }
      if (running == 0) {
        int left = 0;
        while (CURLMsg* m = c.multi_info_read(multi_, &left)) {
          if (m->msg == CURLMSG_DONE) result = m->data.result;
        }
        break;
      }
      if ((ended = ctx.err())) break;
      int waitMs = 1000;
      if (auto dl = ctx.deadline()) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*dl - Context::Clock::now());
        waitMs = static_cast<int>(std::clamp<long long>(left.count(), 0, 1000));
      }
      c.multi_poll(multi_, nullptr, 0, waitMs, nullptr);
    }
    long status = 0;
    c.easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    c.multi_remove_handle(multi_, easy_);
    c.slist_free_all(headers);
    if (ended) return fail(ended);
    // A body cut on purpose stopped the transfer with a write error; the answer stands.
    if (result != CURLE_OK && !(x.cut && result == CURLE_WRITE_ERROR)) {
      return fail(errorOf(result, x, errbuf));
    }
    x.resp.status = static_cast<int>(status);
    return std::move(x.resp);
  }

  Err errorOf(CURLcode code, const Exchange& x, const char* errbuf) const {
    std::string msg = errbuf[0] ? errbuf : api_->easy_strerror(code);
    // Bounds that were hit are final: the same answer would come again.
    if (x.tooLarge) {
      return makeErr<TransportError>(TransportKind::read,
                                     "the body is larger than " + sizeText(x.maxBody) + "; refused",
                                     true);
    }
    // A body that could not be read would fail the same way again.
    if (x.sourceErr) {
      return makeErr<TransportError>(TransportKind::other,
                                     "read the request body: " + x.sourceErr.message(), true);
    }
    if (x.headersTooLarge) {
      return makeErr<TransportError>(
          TransportKind::read,
          format("the answer's headers are larger than %d KiB; refused", {kMaxHeaders >> 10}),
          true);
    }
    if (!x.headersDone &&
        (code == CURLE_OUT_OF_MEMORY || static_cast<int>(code) == kCurleTooLarge)) {
      return makeErr<TransportError>(
          TransportKind::read,
          format("a header line of the answer is longer than libcurl accepts (%d KiB); refused",
                 {kMaxHeaderLine >> 10}),
          true);
    }
    if (x.headersDone) return makeErr<TransportError>(TransportKind::read, msg);
    return makeErr<TransportError>(kindOf(code), msg);
  }

  CASettings ca_;
  const CurlAPI* api_ = nullptr;
  std::mutex mu_;
  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
};

}  // namespace

std::shared_ptr<Transport> newCurlTransport() {
  return std::make_shared<CurlTransport>();
}

}  // namespace larkspan
