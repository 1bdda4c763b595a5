// Decoding records from parsed answers (simdjson On-Demand). Each record has one decode beside
// its definition, built from these helpers: unknown members are ignored, null leaves a member
// at its zero value, and a member of the wrong type is an error that names it. The header is
// heavy: include it only where records are decoded.
#pragma once

#include <simdjson.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "larkspan/errors.hpp"
#include "larkspan/private/json_read.hpp"
#include "larkspan/timetext.hpp"

namespace larkspan {

namespace od = simdjson::ondemand;

// The library's side of the public, opaque JsonValue.
class JsonValue {
 public:
  explicit JsonValue(od::value& value) : v(value) {}
  od::value& v;
};

namespace decode {

Err parserError(simdjson::error_code ec);
// "member \"name\": <reason>", chaining the member's own error.
Err memberError(std::string_view member, const Err& reason);
Err typeError(std::string_view want);

// Calls fn(key, value) for each member of an object, in text order.
template <class Fn>
Err members(od::value& v, Fn&& fn) {
  od::object obj;
  if (auto ec = v.get_object().get(obj)) {
    return ec == simdjson::INCORRECT_TYPE ? typeError("an object") : parserError(ec);
  }
  for (auto field : obj) {
    std::string_view key;
    if (auto ec = field.unescaped_key().get(key)) return parserError(ec);
    od::value val;
    if (auto ec = field.value().get(val)) return parserError(ec);
    if (Err e = fn(key, val)) return memberError(key, e);
  }
  return nullptr;
}

// Whether the value is null. A value of another type is left unread, so a getter may follow.
bool isNull(od::value& v);

// A string; null leaves `out` unchanged.
Err string(od::value& v, std::string& out);
Err optString(od::value& v, std::optional<std::string>& out);
Err integer(od::value& v, std::int64_t& out);
Err integer(od::value& v, int& out);
Err optInteger(od::value& v, std::optional<std::int64_t>& out);
Err number(od::value& v, double& out);
Err boolean(od::value& v, bool& out);
Err time(od::value& v, Time& out);  // RFC 3339 text
Err optTime(od::value& v, std::optional<Time>& out);
// The exact JSON text of the value.
Err raw(od::value& v, std::string& out);
// The same text as a view into the document being read.
Err rawView(od::value& v, std::string_view& out);

// A list; null leaves it absent (nullopt).
template <class T, class Fn>
Err list(od::value& v, std::optional<std::vector<T>>& out, Fn&& item) {
  if (isNull(v)) {
    out.reset();
    return nullptr;
  }
  od::array arr;
  if (auto ec = v.get_array().get(arr)) {
    return ec == simdjson::INCORRECT_TYPE ? typeError("an array") : parserError(ec);
  }
  out.emplace();
  for (auto element : arr) {
    od::value ev;
    if (auto ec = element.get(ev)) return parserError(ec);
    T t{};
    if (Err e = item(ev, t)) return e;
    out->push_back(std::move(t));
  }
  return nullptr;
}

}  // namespace decode

// Parses `text` as one whole JSON document, an object or an array, and decodes its root value
// with `fn`. Every part of the document is checked before `fn` runs, so a text that breaks off,
// has bytes after its value or holds a malformed value anywhere is an error and `fn` never
// meets a broken document. Room for the parser's padding is reserved behind the text.
Err decodeDocument(std::string& text, const std::function<Err(od::value&)>& fn);
// The same over text that the caller keeps readable for `capacity` bytes (at least the size
// and the parser's padding), which is parsed where it lies.
Err decodeDocument(const char* data, std::size_t size, std::size_t capacity,
                   const std::function<Err(od::value&)>& fn);

// The text with each byte that is not part of valid UTF-8 replaced by U+FFFD, and each \u
// escape of a lone surrogate by \ufffd, as JSON readers of the ecosystem read such strings;
// nullopt when there is nothing to replace (found without copying).
std::optional<std::string> replaceInvalidUTF8(std::string_view json);

}  // namespace larkspan
