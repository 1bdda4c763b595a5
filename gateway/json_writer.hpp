#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace gateway {

// Compact JSON text written straight into one string, for answers too large to build as a
// tree first. Commas are placed by the writer; the caller only opens, names and closes.
// Strings are written as they are apart from escapes: the store holds UTF-8 only (seeds are
// written in it, and request bodies pass the JSON parser's check before anything is kept).
class JsonWriter {
 public:
  JsonWriter& beginObject();
  JsonWriter& endObject();
  JsonWriter& beginArray();
  JsonWriter& endArray();
  JsonWriter& key(std::string_view name);

  JsonWriter& string(std::string_view text);
  JsonWriter& stringOrNull(const std::optional<std::string>& text);
  JsonWriter& boolean(bool value);
  JsonWriter& number(std::int64_t value);
  JsonWriter& null();
  JsonWriter& time(std::chrono::sys_seconds t);  // RFC 3339 in UTC
  JsonWriter& timeOrNull(const std::optional<std::chrono::sys_seconds>& t);

  std::string take() { return std::move(out_); }

 private:
  void separate();

  std::string out_;
  bool needComma_ = false;
};

}  // namespace gateway
