// Small pieces of the records' encoders: a key with its value, members left out when empty.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "larkspan/json.hpp"
#include "larkspan/timetext.hpp"

namespace larkspan::put {

inline void str(Encoder& e, std::string_view key, std::string_view v) {
  e.key(key);
  e.string(v);
}

// Left out when empty.
inline void strIf(Encoder& e, std::string_view key, std::string_view v) {
  if (!v.empty()) str(e, key, v);
}

// null when absent.
inline void optStr(Encoder& e, std::string_view key, const std::optional<std::string>& v) {
  e.key(key);
  if (v) {
    e.string(*v);
  } else {
    e.null();
  }
}

inline void integer(Encoder& e, std::string_view key, std::int64_t v) {
  e.key(key);
  e.integer(v);
}

inline void time(Encoder& e, std::string_view key, const Time& t) {
  e.key(key);
  e.time(t);
}

// null when absent.
inline void optTime(Encoder& e, std::string_view key, const std::optional<Time>& t) {
  e.key(key);
  if (t) {
    e.time(*t);
  } else {
    e.null();
  }
}

// Left out when absent.
template <class T>
void objectIf(Encoder& e, std::string_view key, const std::optional<T>& v) {
  if (!v) return;
  e.key(key);
  encode(e, *v);
}

}  // namespace larkspan::put
