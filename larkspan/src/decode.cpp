#include "decode.hpp"

#include <memory>

#include "hex.hpp"
#include "json_walk.hpp"
#include "larkspan/private/utf8.hpp"

namespace larkspan {
namespace decode {

Err parserError(simdjson::error_code ec) {
  return newError(std::string("invalid JSON: ") + simdjson::error_message(ec));
}

Err memberError(std::string_view member, const Err& reason) {
  return wrapError("member " + quote(member) + ": " + reason.message(), reason);
}

Err typeError(std::string_view want) {
  return newError("want " + std::string(want));
}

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
  std::string_view text;
  if (Err e = rawView(v, text)) return e;
  out.assign(text);
  return nullptr;
}

Err rawView(od::value& v, std::string_view& out) {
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
  out = text;
  return nullptr;
}

}  // namespace decode

namespace {

// One parser per thread, lent to one document at a time. A parser's buffers grow with the
// largest document it has read, and on a small machine the first touch of a fresh buffer page
// costs more than parsing it: a second document read in the same process (a captured delivery,
// then the event in its body) reuses pages the first one already touched. A parser grown past
// the cap is dropped after use, so a long-lived program does not keep a huge one; a document
// read while another is open (a decoder calling back into this) gets a parser of its own.
constexpr std::size_t kKeptParserCapacity = 4u << 20;

struct lentParser {
  od::parser* parser;
  std::unique_ptr<od::parser> own;
  bool* busy = nullptr;

  lentParser() {
    thread_local od::parser shared;
    thread_local bool sharedBusy = false;
    if (sharedBusy) {
      own = std::make_unique<od::parser>();
      parser = own.get();
      return;
    }
    sharedBusy = true;
    busy = &sharedBusy;
    parser = &shared;
  }
  ~lentParser() {
    if (!busy) return;
    if (parser->capacity() > kKeptParserCapacity) *parser = od::parser{};
    *busy = false;
  }
  lentParser(const lentParser&) = delete;
  lentParser& operator=(const lentParser&) = delete;
};

}  // namespace

Err decodeDocument(std::string& text, const std::function<Err(od::value&)>& fn) {
  text.reserve(text.size() + simdjson::SIMDJSON_PADDING);
  return decodeDocument(text.data(), text.size(), text.capacity(), fn);
}

Err decodeDocument(const char* data, std::size_t size, std::size_t capacity,
                   const std::function<Err(od::value&)>& fn) {
  lentParser lent;
  od::parser& parser = *lent.parser;
  od::document doc;
  if (auto ec = parser.iterate(data, size, capacity).get(doc)) {
    return decode::parserError(ec);
  }
  // On-Demand checks only what it visits, and a decoder visits only the members it knows: one
  // walk over everything first finds an error anywhere (a value that breaks off, bytes after
  // the end, a bad escape or number), and after an error nothing reads the document again.
  auto failure = [](simdjson::error_code ec) {
    // simdjson takes any text that does not open an object or an array for a scalar, and says
    // so in words meant for its own callers.
    if (ec == simdjson::SCALAR_DOCUMENT_AS_VALUE) return decode::typeError("an object or an array");
    return decode::parserError(ec);
  };
  if (auto ec = checkWhole(doc)) return failure(ec);
  doc.rewind();
  od::value root;
  if (auto ec = doc.get_value().get(root)) return failure(ec);
  return fn(root);
}

namespace {

// The code unit of the \uXXXX escape at json[i], or -1 when there is none.
int escapedUnit(std::string_view json, std::size_t i) {
  if (i + 6 > json.size() || json[i] != '\\' || json[i + 1] != 'u') return -1;
  return hex::unit(json.data() + i + 2);
}

bool isHighSurrogate(int unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isLowSurrogate(int unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Whether the text may hold an escaped surrogate ("\uD..."); a cheap scan that may say yes
// for an escaped backslash followed by "uD", which the exact pass then keeps.
bool maySurrogate(std::string_view json) {
  for (std::size_t at = json.find("\\u"); at != std::string_view::npos;
       at = json.find("\\u", at + 2)) {
    if (at + 2 < json.size() && (json[at + 2] == 'd' || json[at + 2] == 'D')) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> replaceInvalidUTF8(std::string_view json) {
  if (simdjson::validate_utf8(json.data(), json.size()) && !maySurrogate(json)) {
    return std::nullopt;
  }
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
  std::string out;
  out.reserve(json.size() + 16);
  bool changed = false;
  std::size_t i = 0;
  while (i < json.size()) {
    const auto c = static_cast<unsigned char>(json[i]);
    if (c == '\\') {
      // Escapes are read in pairs, so that an escaped backslash never starts another escape.
      const int unit = escapedUnit(json, i);
      if (isHighSurrogate(unit) && isLowSurrogate(escapedUnit(json, i + 6))) {
        out.append(json.substr(i, 12));
        i += 12;
      } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
        out += "\\ufffd";
        changed = true;
        i += 6;
      } else {
        out.append(json.substr(i, 2));
        i += 2;
      }
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else if (const utf8::Rune r = utf8::decode(json, i); r.valid) {
      out.append(json.substr(i, static_cast<std::size_t>(r.len)));
      i += static_cast<std::size_t>(r.len);
    } else {
      // One replacement per bad byte, as Go's encoding/json reads it.
      out += kReplacement;
      changed = true;
      ++i;
    }
  }
  if (!changed) return std::nullopt;
  return out;
}

}  // namespace larkspan

namespace larkspan::jsonread {

static_assert(kParsePadding == simdjson::SIMDJSON_PADDING);

Err document(std::string& text, const ValueFunc& fn) {
  return decodeDocument(text, [&fn](od::value& root) {
    JsonValue v(root);
    return fn(v);
  });
}

Err document(const char* data, std::size_t size, std::size_t capacity, const ValueFunc& fn) {
  if (capacity < size || capacity - size < kParsePadding) {
    std::string copy(data, size);
    return document(copy, fn);
  }
  return decodeDocument(data, size, capacity, [&fn](od::value& root) {
    JsonValue v(root);
    return fn(v);
  });
}

Err members(JsonValue& v, const MemberFunc& fn) {
  return decode::members(v.v, [&fn](std::string_view key, od::value& m) {
    JsonValue member(m);
    return fn(key, member);
  });
}

bool isNull(JsonValue& v) {
  return decode::isNull(v.v);
}

Err string(JsonValue& v, std::string& out) {
  return decode::string(v.v, out);
}

Err escapedString(JsonValue& v, std::string_view& text) {
  if (auto ec = larkspan::escapedString(v.v, text)) return decode::scalarError(ec, "a string");
  return nullptr;
}

Err unescapeInPlace(char* text, std::size_t& size) {
  if (auto ec = larkspan::unescapeInPlace(text, size)) return decode::parserError(ec);
  return nullptr;
}

namespace {
bool hasType(JsonValue& v, od::json_type want) {
  od::json_type type;
  return !v.v.type().get(type) && type == want;
}
}  // namespace

bool isString(JsonValue& v) {
  return hasType(v, od::json_type::string);
}

bool isArray(JsonValue& v) {
  return hasType(v, od::json_type::array);
}

Err elements(JsonValue& v, const ValueFunc& fn) {
  std::optional<std::vector<int>> ignored;
  return decode::list(v.v, ignored, [&fn](od::value& e, int&) {
    JsonValue element(e);
    return fn(element);
  });
}

Err raw(JsonValue& v, std::string& out) {
  return decode::raw(v.v, out);
}

}  // namespace larkspan::jsonread
