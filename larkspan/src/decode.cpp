#include "larkspan/decode.hpp"

namespace larkspan {
namespace decode {

Err parserError(simdjson::error_code ec) {
  return newError(std::string("invalid JSON: ") + simdjson::error_message(ec));
}

Err memberError(std::string_view member, const Err& reason) {
  return wrapError("member " + quote(member) + ": " + reason.message(), reason);
}

Err typeError(std::string_view want) { return newError("want " + std::string(want)); }

bool isNull(od::value& v) {
  bool null = false;
  return !v.is_null().get(null) && null;
}

namespace {

// Distinguishes a member of the wrong type from a document that is not JSON at all.
Err scalarError(simdjson::error_code ec, std::string_view want) {
  if (ec == simdjson::INCORRECT_TYPE || ec == simdjson::NUMBER_ERROR ||
      ec == simdjson::NUMBER_OUT_OF_RANGE) {
    return typeError(want);
  }
  return parserError(ec);
}

}  // namespace

// Strings are read first and null only when that fails: most members hold a value.
Err string(od::value& v, std::string& out) {
  std::string_view s;
  auto ec = v.get_string().get(s);
  if (!ec) {
    out.assign(s);
    return nullptr;
  }
  return ec == simdjson::INCORRECT_TYPE && isNull(v) ? nullptr : scalarError(ec, "a string");
}

Err optString(od::value& v, std::optional<std::string>& out) {
  std::string_view s;
  auto ec = v.get_string().get(s);
  if (!ec) {
    out.emplace(s);
    return nullptr;
  }
  if (ec == simdjson::INCORRECT_TYPE && isNull(v)) {
    out.reset();
    return nullptr;
  }
  return scalarError(ec, "a string");
}

Err integer(od::value& v, std::int64_t& out) {
  if (isNull(v)) return nullptr;
  if (auto ec = v.get_int64().get(out)) return scalarError(ec, "an integer");
  return nullptr;
}

Err integer(od::value& v, int& out) {
  std::int64_t n = out;
  if (Err e = integer(v, n)) return e;
  if (n < INT32_MIN || n > INT32_MAX) return typeError("an integer in range");
  out = static_cast<int>(n);
  return nullptr;
}

Err optInteger(od::value& v, std::optional<std::int64_t>& out) {
  if (isNull(v)) {
    out.reset();
    return nullptr;
  }
  std::int64_t n = 0;
  if (auto ec = v.get_int64().get(n)) return scalarError(ec, "an integer");
  out = n;
  return nullptr;
}

Err number(od::value& v, double& out) {
  if (isNull(v)) return nullptr;
  if (auto ec = v.get_double().get(out)) return scalarError(ec, "a number");
  return nullptr;
}

Err boolean(od::value& v, bool& out) {
  if (isNull(v)) return nullptr;
  if (auto ec = v.get_bool().get(out)) return scalarError(ec, "a boolean");
  return nullptr;
}

Err time(od::value& v, Time& out) {
  if (isNull(v)) return nullptr;
  std::string_view s;
  if (auto ec = v.get_string().get(s)) return scalarError(ec, "an RFC 3339 time");
  auto t = parseRFC3339(s);
  if (!t) return newError("want an RFC 3339 time, got " + quote(s));
  out = *t;
  return nullptr;
}

Err optTime(od::value& v, std::optional<Time>& out) {
  if (isNull(v)) {
    out.reset();
    return nullptr;
  }
  Time t;
  if (Err e = time(v, t)) return e;
  out = t;
  return nullptr;
}

Err raw(od::value& v, std::string& out) {
  od::json_type type;
  if (auto ec = v.type().get(type)) return parserError(ec);
  std::string_view text;
  simdjson::error_code ec;
  if (type == od::json_type::object) {
    od::object o;
    ec = v.get_object().get(o);
    if (!ec) ec = o.raw_json().get(text);
  } else if (type == od::json_type::array) {
    od::array a;
    ec = v.get_array().get(a);
    if (!ec) ec = a.raw_json().get(text);
  } else {
    text = v.raw_json_token();
    ec = simdjson::SUCCESS;
  }
  if (ec) return parserError(ec);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' ||
                           text.back() == '\t')) {
    text.remove_suffix(1);
  }
  out.assign(text);
  return nullptr;
}

}  // namespace decode

Err decodeDocument(std::string& text, const std::function<Err(od::value&)>& fn) {
  std::size_t size = text.size();
  text.reserve(size + simdjson::SIMDJSON_PADDING);
  // On-Demand reads only what it visits; a full parse first refuses any text that is not one
  // well-formed JSON value (trailing junk included). Used for small documents only.
  simdjson::dom::parser validator;
  if (auto ec = validator.parse(text.data(), size, false).error()) return decode::parserError(ec);
  od::parser parser;
  od::document doc;
  if (auto ec = parser.iterate(text.data(), size, text.capacity()).get(doc)) {
    return decode::parserError(ec);
  }
  od::value root;
  if (auto ec = doc.get_value().get(root)) return decode::parserError(ec);
  return fn(root);
}

}  // namespace larkspan
