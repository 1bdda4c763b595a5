// Records described once. Each record has one description: its JSON members in order, each a
// name, a pointer to the member and a rule for what the member's type does not say. Its encoder
// and its decoder both come from that table, so the two readings of a member cannot drift apart.
//
// What the types say: a string, an integer, a bool and a time are always written; an absent
// optional is written as null; a list is an array; a nested record is an object. Reading, a
// member the record does not name is ignored, a member of the wrong type is an error that names
// it, and null leaves a member at its zero value (an optional scalar or list: absent; an
// optional record stays as it was). A list's elements are read strictly: a null record in a
// list is an error. The header is heavy: include it only where records are encoded or decoded.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "decode.hpp"
#include "larkspan/json.hpp"
#include "larkspan/timetext.hpp"

namespace larkspan::rec {

// What a member's type does not say.
enum class rule {
  plain,
  // Left out of the JSON when empty (a string, a list) or absent (an optional).
  omitEmpty,
  // A Time on the wire as whole milliseconds since the Unix epoch, where 0 means no time: it
  // reads as the zero Time, and the zero Time writes as 0.
  unixMillis,
  // A nested record that null does not stand for: reading null is an error.
  notNull,
};

template <class R, class M>
struct field {
  std::string_view name;
  M R::*member;
  rule how;
};

template <class R, class M>
constexpr field<R, M> member(std::string_view name, M R::*m, rule how = rule::plain) {
  return {name, m, how};
}

// Specialised for each record, beside the services that send or read it:
//   template <> struct description<Key> {
//     static constexpr auto fields = std::tuple{member("id", &Key::ID), ...};
//   };
template <class R>
struct description;

template <class R>
concept described = requires {
  description<R>::fields;
};

template <class T>
struct isOptional : std::false_type {};
template <class T>
struct isOptional<std::optional<T>> : std::true_type {};
template <class T>
struct isVector : std::false_type {};
template <class T>
struct isVector<std::vector<T>> : std::true_type {};
template <class T>
struct isOptionalVector : std::false_type {};
template <class T>
struct isOptionalVector<std::optional<std::vector<T>>> : std::true_type {};

// ---- Writing ----------------------------------------------------------------------------

template <described R>
void write(Encoder& e, const R& r);

template <class T>
void writeValue(Encoder& e, const T& v, rule how) {
  if constexpr (std::is_same_v<T, std::string>) {
    e.string(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    e.boolean(v);
  } else if constexpr (std::is_integral_v<T>) {
    e.integer(v);
  } else if constexpr (std::is_same_v<T, Time>) {
    if (how == rule::unixMillis) {
      e.integer(v.isZero() ? 0 : unixMillis(v));
    } else {
      e.time(v);
    }
  } else if constexpr (isOptional<T>::value) {
    if (v) {
      writeValue(e, *v, how);
    } else {
      e.null();
    }
  } else if constexpr (isVector<T>::value) {
    e.beginArray();
    for (const auto& item : v) writeValue(e, item, rule::plain);
    e.endArray();
  } else if constexpr (std::is_same_v<T, std::map<std::string, std::string>>) {
    e.beginObject();
    for (const auto& [name, value] : v) {
      e.key(name);
      e.string(value);
    }
    e.endObject();
  } else {
    write(e, v);
  }
}

template <class T>
bool isEmpty(const T& v) {
  if constexpr (isOptional<T>::value) {
    return !v.has_value();
  } else if constexpr (std::is_same_v<T, std::string> || isVector<T>::value) {
    return v.empty();
  } else {
    return false;
  }
}

// The record as a JSON object, members in the description's order.
template <described R>
void write(Encoder& e, const R& r) {
  e.beginObject();
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& fd) {
          const auto& v = r.*fd.member;
          if (fd.how == rule::omitEmpty && isEmpty(v)) return;
          e.key(fd.name);
          writeValue(e, v, fd.how);
        };
        (one(f), ...);
      },
      description<R>::fields);
  e.endObject();
}

// A record as a request body.
template <described R>
Encodable body(const R& r) {
  return [&r](Encoder& e) { write(e, r); };
}

// ---- Reading ----------------------------------------------------------------------------

template <described R>
Err read(od::value& v, R& r);

// One element of a list.
template <class T>
Err readElement(od::value& v, T& out) {
  if constexpr (std::is_same_v<T, std::string>) {
    return decode::string(v, out);
  } else {
    return read(v, out);
  }
}

template <class T>
Err readValue(od::value& v, T& out, rule how) {
  if constexpr (std::is_same_v<T, std::string>) {
    return decode::string(v, out);
  } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    return decode::optString(v, out);
  } else if constexpr (std::is_same_v<T, bool>) {
    return decode::boolean(v, out);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return decode::integer(v, out);
  } else if constexpr (std::is_same_v<T, std::optional<std::int64_t>>) {
    return decode::optInteger(v, out);
  } else if constexpr (std::is_same_v<T, Time>) {
    if (how != rule::unixMillis) return decode::time(v, out);
    std::int64_t millis = 0;
    if (decode::isNull(v)) return nullptr;
    if (Err e = decode::integer(v, millis)) return e;
    out = millis == 0 ? Time{} : timeFromUnixMillis(millis);
    return nullptr;
  } else if constexpr (std::is_same_v<T, std::optional<Time>>) {
    return decode::optTime(v, out);
  } else if constexpr (isVector<T>::value) {
    std::optional<T> items;
    if (Err e = decode::list(v, items, readElement<typename T::value_type>)) return e;
    if (items) out = std::move(*items);
    return nullptr;
  } else if constexpr (isOptionalVector<T>::value) {
    return decode::list(v, out, readElement<typename T::value_type::value_type>);
  } else if constexpr (isOptional<T>::value) {
    if (decode::isNull(v)) return nullptr;
    return read(v, out.emplace());
  } else if constexpr (std::is_same_v<T, std::map<std::string, std::string>>) {
    if (decode::isNull(v)) return nullptr;
    return decode::members(v, [&out](std::string_view key, od::value& f) -> Err {
      std::string value;
      if (Err e = decode::string(f, value)) return e;
      out.insert_or_assign(std::string(key), std::move(value));
      return nullptr;
    });
  } else {
    if (how != rule::notNull && decode::isNull(v)) return nullptr;
    return read(v, out);
  }
}

// The record from a JSON object: each member the description names, in the text's order.
template <described R>
Err read(od::value& v, R& r) {
  return decode::members(v, [&r](std::string_view key, od::value& f) -> Err {
    Err err;
    std::apply(
        [&](const auto&... fd) {
          (void)((key == fd.name && (err = readValue(f, r.*fd.member, fd.how), true)) || ...);
        },
        description<R>::fields);
    return err;
  });
}

}  // namespace larkspan::rec
