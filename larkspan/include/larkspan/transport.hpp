// The HTTP exchange below the client's pipeline. The default transport is libcurl, loaded on
// first use so that programs that make no request never pay for it; tests substitute their own.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "larkspan/context.hpp"
#include "larkspan/errors.hpp"

namespace larkspan {

// Header fields in the order received; names compare case-insensitively.
class Headers {
 public:
  void add(std::string name, std::string value) {
    fields_.emplace_back(std::move(name), std::move(value));
  }
  // The first value of the field, or empty.
  std::string get(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

struct HttpRequest {
  std::string_view method;
  std::string url;
  Headers headers;
  std::string_view body;  // empty: no body
};

struct HttpResponse {
  int status = 0;
  Headers header;
  std::string body;
};

class Transport {
 public:
  virtual ~Transport() = default;
  // One exchange under the context, the whole body read. A failure is the context's error
  // when it ended, or a TransportError that keeps its kind; a body that broke off after the
  // headers is a TransportError whose message starts with "read response: ".
  virtual Result<HttpResponse> roundTrip(const Context& ctx, const HttpRequest& req) = 0;
};

// The libcurl transport: keeps its connections alive between calls, verifies TLS, honours the
// usual proxy and CA variables, and follows no redirect (the key never goes to another host).
std::shared_ptr<Transport> newCurlTransport();

}  // namespace larkspan
