// The query string of one call: parameters by name, each set at most once, encoded sorted by
// name so that the same call always has the same URL.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace larkspan {

class Client;

class query {
 public:
  // Sets the parameter only when the value is non-empty.
  query& set(std::string_view name, std::string_view value);
  // Only when n > 0: zero and negative numbers leave the choice to the gateway.
  query& setInt(std::string_view name, long long n);
  // "true" when b is true; a false sends nothing.
  query& setBool(std::string_view name, bool b);
  // The call's own tenant when non-empty, else the client's, else nothing.
  query& tenant(std::string_view own, const Client& c);

  bool empty() const { return values_.empty(); }
  // name=value pairs joined by "&", values form-encoded.
  std::string encode() const;

 private:
  std::map<std::string, std::string, std::less<>> values_;
};

}  // namespace larkspan
