#include "larkspan/json.hpp"
#include "larkspan/private/utf8.hpp"

#include <simdjson.h>

#include "hex.hpp"
#include "json_walk.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "larkspan/timetext.hpp"

namespace larkspan {

namespace {

// Bytes below 0x80 that go into a JSON string unchanged. `<`, `>` and `&` are escaped so the
// text can be pasted into HTML; control characters, quotes and backslashes must be.
constexpr std::array<bool, 128> kJsonPlain = [] {
  std::array<bool, 128> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = true;
  t['"'] = t['\\'] = t['<'] = t['>'] = t['&'] = false;
  return t;
}();

// ---- Replaying JSON text --------------------------------------------------------------

namespace od = simdjson::ondemand;

// Deep enough for any real document, shallow enough that the recursion below stays far from
// the end of the stack.
constexpr int kMaxReplayDepth = 1000;

// Reused between calls on a thread: the parser keeps its buffers, so replaying a small raw
// member costs no allocation once warmed up.
struct ReplayScratch {
  od::parser parser;
  std::string text;
  bool busy = false;
};

ReplayScratch& threadScratch() {
  thread_local ReplayScratch scratch;
  return scratch;
}

// Whether `t` is a JSON number: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][-+]?[0-9]+)?
bool isJsonNumber(std::string_view t) {
  std::size_t i = 0;
  const std::size_t n = t.size();
  auto digits = [&] {
    const std::size_t start = i;
    while (i < n && t[i] >= '0' && t[i] <= '9') ++i;
    return i > start;
  };
  if (i < n && t[i] == '-') ++i;
  if (i < n && t[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < n && t[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == n;
}

std::string_view trimRight(std::string_view t) {
  while (!t.empty() &&
         (t.back() == ' ' || t.back() == '\t' || t.back() == '\n' || t.back() == '\r')) {
    t.remove_suffix(1);
  }
  return t;
}

// Where an unescaped string goes: nowhere (a check), or back over its own escaped text. Every
// escape is at least as long as what it stands for, so the writing never overtakes the reading.
struct checkOnly {
  void copy(const char*, const char*) {}
  void put(const char*, std::size_t) {}
};

struct overItself {
  char* at;
  void copy(const char* begin, const char* end) {
    // Until the first escape the text is already where it belongs.
    if (at != begin) std::memmove(at, begin, static_cast<std::size_t>(end - begin));
    at += end - begin;
  }
  void put(const char* bytes, std::size_t n) {
    std::memmove(at, bytes, n);
    at += n;
  }
};

// The four digits at `p` as one code unit, when they lie before `end`; -1 otherwise.
int unitBefore(const char* p, const char* end) {
  return end - p >= 4 ? hex::unit(p) : -1;
}

// The string text [p, end) between its quotes, as the parser reads it: an escape is one of \"
// \\ \/ \b \f \n \r \t or \u with four hexadecimal digits, a high surrogate must be followed by
// an escaped low one, and a low one alone is an error. Bytes outside escapes were checked by
// the parser's first pass (UTF-8, no control characters), so only backslashes are looked for.
template <class Out>
simdjson::error_code unescapeAt(const char* p, const char* end, Out& out) {
  for (;;) {
    const auto* slash =
        static_cast<const char*>(std::memchr(p, '\\', static_cast<std::size_t>(end - p)));
    if (!slash) {
      out.copy(p, end);
      return simdjson::SUCCESS;
    }
    out.copy(p, slash);
    if (end - slash < 2) return simdjson::STRING_ERROR;
    const char kind = slash[1];
    p = slash + 2;
    char plain = 0;
    switch (kind) {
      case '"':
        plain = '"';
        break;
      case '\\':
        plain = '\\';
        break;
      case '/':
        plain = '/';
        break;
      case 'b':
        plain = '\b';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'r':
        plain = '\r';
        break;
      case 't':
        plain = '\t';
        break;
      case 'u':
        break;
      default:
        return simdjson::STRING_ERROR;
    }
    if (kind != 'u') {
      out.put(&plain, 1);
      continue;
    }
    int cp = unitBefore(p, end);
    if (cp < 0) return simdjson::STRING_ERROR;
    p += 4;
    if (cp >= 0xD800 && cp < 0xDC00) {
      if (end - p < 2 || p[0] != '\\' || p[1] != 'u') return simdjson::STRING_ERROR;
      const int low = unitBefore(p + 2, end);
      if (low < 0xDC00 || low > 0xDFFF) return simdjson::STRING_ERROR;
      cp = (((cp - 0xD800) << 10) | (low - 0xDC00)) + 0x10000;
      p += 6;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return simdjson::STRING_ERROR;
    }
    char bytes[4];
    out.put(bytes, static_cast<std::size_t>(utf8::encode(static_cast<char32_t>(cp), bytes)));
  }
}

}  // namespace

simdjson::error_code escapedString(od::value& v, std::string_view& text) {
  // The raw token runs from the opening quote to the next token, so whitespace may follow the
  // closing quote.
  const std::string_view token = trimRight(v.raw_json_token());
  if (token.size() < 2 || token.front() != '"' || token.back() != '"') {
    return simdjson::INCORRECT_TYPE;
  }
  text = token.substr(1, token.size() - 2);
  return simdjson::SUCCESS;
}

simdjson::error_code checkString(od::value& v) {
  std::string_view text;
  if (auto e = escapedString(v, text)) return e;
  // Consumed as get_string would, without writing the string into the parser's buffer.
  od::raw_json_string raw;
  if (auto e = v.get_raw_json_string().get(raw)) return e;
  checkOnly none;
  return unescapeAt(text.data(), text.data() + text.size(), none);
}

simdjson::error_code unescapeInPlace(char* text, std::size_t& size) {
  overItself out{text};
  if (auto e = unescapeAt(text, text + size, out)) return e;
  size = static_cast<std::size_t>(out.at - text);
  return simdjson::SUCCESS;
}

namespace {

// The walk itself. When it only checks, strings are checked where they lie instead of being
// unescaped into the parser's buffer, which for a large string is as much fresh memory: with
// the parser's own reading, `larkspan verify` of a 1 MB capture took an eighth more processor
// time (36.8 against 32.5 ms) and a 64 KiB verification in process a twentieth more.
template <bool kCheckOnly>
simdjson::error_code walk(od::value& v, Encoder& enc, int depth) {
  od::json_type type;
  if (auto e = v.type().get(type)) return e;
  switch (type) {
    case od::json_type::object: {
      if (depth >= kMaxReplayDepth) return simdjson::DEPTH_ERROR;
      od::object obj;
      if (auto e = v.get_object().get(obj)) return e;
      enc.beginObject();
      for (auto member : obj) {
        od::field field;
        if (auto e = std::move(member).get(field)) return e;
        // Keys are short: the parser's own reading checks them.
        std::string_view key;
        if (auto e = field.unescaped_key().get(key)) return e;
        enc.key(key);
        od::value child = field.value();
        if (auto e = walk<kCheckOnly>(child, enc, depth + 1)) return e;
      }
      enc.endObject();
      return simdjson::SUCCESS;
    }
    case od::json_type::array: {
      if (depth >= kMaxReplayDepth) return simdjson::DEPTH_ERROR;
      od::array arr;
      if (auto e = v.get_array().get(arr)) return e;
      enc.beginArray();
      for (auto element : arr) {
        od::value child;
        if (auto e = std::move(element).get(child)) return e;
        if (auto e = walk<kCheckOnly>(child, enc, depth + 1)) return e;
      }
      enc.endArray();
      return simdjson::SUCCESS;
    }
    case od::json_type::string: {
      if constexpr (kCheckOnly) return checkString(v);
      std::string_view s;
      if (auto e = v.get_string().get(s)) return e;
      enc.string(s);
      return simdjson::SUCCESS;
    }
    case od::json_type::number: {
      // The literal is kept as written: a big integer or a long fraction must not pass
      // through a double. The parser only checks numbers it converts, so check it here.
      const std::string_view literal = trimRight(v.raw_json_token());
      if (!isJsonNumber(literal)) return simdjson::NUMBER_ERROR;
      enc.numberLiteral(literal);
      return simdjson::SUCCESS;
    }
    case od::json_type::boolean: {
      bool b = false;
      if (auto e = v.get_bool().get(b)) return e;
      enc.boolean(b);
      return simdjson::SUCCESS;
    }
    case od::json_type::null: {
      bool isNull = false;
      if (auto e = v.is_null().get(isNull)) return e;
      if (!isNull) return simdjson::N_ATOM_ERROR;
      enc.null();
      return simdjson::SUCCESS;
    }
  }
  return simdjson::TAPE_ERROR;
}

}  // namespace

simdjson::error_code walkJson(od::value& v, Encoder& enc, int depth) {
  return walk<false>(v, enc, depth);
}

simdjson::error_code checkWhole(od::document& doc) {
  od::value root;
  if (auto e = doc.get_value().get(root)) return e;
  Discard none;
  if (auto e = walk<true>(root, none, 1)) return e;
  // Past the last token the location is out of bounds; anything else is text after the value.
  if (doc.current_location().error() != simdjson::OUT_OF_BOUNDS) {
    return simdjson::TRAILING_CONTENT;
  }
  return simdjson::SUCCESS;
}

namespace {

// Replays `json` as the single element of an array wrapped around it, so that a scalar at the
// top level goes through the same path as any member. "[" + text + "]" holds exactly one
// element exactly when the text is one JSON value.
simdjson::error_code replayInto(ReplayScratch& scratch, std::string_view json, Encoder& enc) {
  std::string& text = scratch.text;
  text.clear();
  text.reserve(json.size() + 2 + simdjson::SIMDJSON_PADDING);
  text += '[';
  text.append(json);
  text += ']';
  const std::size_t length = text.size();
  text.append(simdjson::SIMDJSON_PADDING, '\0');

  od::document doc;
  if (auto e = scratch.parser.iterate(text.data(), length, text.size()).get(doc)) return e;
  od::array wrapper;
  if (auto e = doc.get_array().get(wrapper)) return e;
  int count = 0;
  for (auto element : wrapper) {
    if (++count > 1) return simdjson::TAPE_ERROR;
    od::value v;
    if (auto e = std::move(element).get(v)) return e;
    if (auto e = walkJson(v, enc, 1)) return e;
  }
  if (count != 1) return simdjson::EMPTY;
  // Past the last token the location is out of bounds; anything else is text after the value.
  if (doc.current_location().error() != simdjson::OUT_OF_BOUNDS) {
    return simdjson::TRAILING_CONTENT;
  }
  return simdjson::SUCCESS;
}

}  // namespace

// ---- Encoder --------------------------------------------------------------------------

void Encoder::time(const Time& t) {
  string(formatRFC3339(t));
}

// ---- Strings and numbers --------------------------------------------------------------

void appendJsonString(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t start = 0;  // first byte not yet copied
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      if (kJsonPlain[c]) {
        ++i;
        continue;
      }
      out.append(s.data() + start, i - start);
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default: {
          const char esc[] = {'\\', 'u', '0', '0', hex::kLower[c >> 4], hex::kLower[c & 0xF]};
          out.append(esc, sizeof esc);
        }
      }
      start = ++i;
      continue;
    }
    char32_t cp = 0;
    const int len = utf8::sequenceLength(p + i, n - i, cp);
    if (len == 0) {
      out.append(s.data() + start, i - start);
      out += "\\ufffd";
      start = ++i;
      continue;
    }
    if (cp == 0x2028 || cp == 0x2029) {
      // Valid JSON, but they end a line in JavaScript source.
      out.append(s.data() + start, i - start);
      out += cp == 0x2028 ? "\\u2028" : "\\u2029";
      start = i + 3;
    }
    i += static_cast<std::size_t>(len);
  }
  out.append(s.data() + start, n - start);
  out += '"';
}

bool appendJsonNumber(std::string& out, double v) {
  if (!std::isfinite(v)) return false;
  const double a = std::fabs(v);
  const bool exponent = a != 0 && (a < 1e-6 || a >= 1e21);
  char buf[64];
  const auto res =
      std::to_chars(buf, buf + sizeof buf, v,
                    exponent ? std::chars_format::scientific : std::chars_format::fixed);
  std::size_t n = static_cast<std::size_t>(res.ptr - buf);
  // The shortest form pads the exponent to two digits; readers of JSON expect 1e-7.
  if (exponent && n >= 4 && buf[n - 4] == 'e' && buf[n - 3] == '-' && buf[n - 2] == '0') {
    buf[n - 2] = buf[n - 1];
    --n;
  }
  out.append(buf, n);
  return true;
}

Err replayJson(std::string_view json, Encoder& enc) {
  ReplayScratch& shared = threadScratch();
  simdjson::error_code code;
  if (shared.busy) {
    // An encoder that replays from inside a replay: give the inner one its own parser.
    ReplayScratch own;
    code = replayInto(own, json, enc);
  } else {
    shared.busy = true;
    code = replayInto(shared, json, enc);
    shared.busy = false;
  }
  if (code == simdjson::SUCCESS) return nullptr;
  std::string msg = "json: invalid raw JSON value: ";
  if (code == simdjson::EMPTY) {
    msg += "no value";
  } else if (code == simdjson::DEPTH_ERROR) {
    msg += "nested too deeply";
  } else {
    msg += simdjson::error_message(code);
  }
  return newError(std::move(msg));
}

// ---- JsonWriter -----------------------------------------------------------------------

void JsonWriter::newline() {
  if (indent_ <= 0) return;
  out_ += '\n';
  out_.append(static_cast<std::size_t>(depth_) * static_cast<std::size_t>(indent_), ' ');
}

void JsonWriter::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (depth_ > 0) {
    if (!first_) out_ += ',';
    newline();
  }
  first_ = false;
}

void JsonWriter::open(char c) {
  beforeValue();
  out_ += c;
  ++depth_;
  first_ = true;
}

void JsonWriter::close(char c) {
  if (depth_ == 0) {
    if (!err_) err_ = newError("json: end of a collection that was not begun");
    return;
  }
  --depth_;
  if (!first_) newline();
  out_ += c;
  first_ = false;
}

void JsonWriter::beginObject() {
  open('{');
}
void JsonWriter::endObject() {
  close('}');
}
void JsonWriter::beginArray() {
  open('[');
}
void JsonWriter::endArray() {
  close(']');
}

void JsonWriter::key(std::string_view name) {
  if (!first_) out_ += ',';
  newline();
  first_ = false;
  appendJsonString(out_, name);
  out_ += indent_ > 0 ? ": " : ":";
  afterKey_ = true;
}

void JsonWriter::string(std::string_view value) {
  beforeValue();
  appendJsonString(out_, value);
}

void JsonWriter::integer(std::int64_t value) {
  beforeValue();
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, res.ptr);
}

void JsonWriter::number(double value) {
  beforeValue();
  if (!appendJsonNumber(out_, value)) {
    if (!err_) {
      err_ = newError(std::isnan(value) ? "json: unsupported value: NaN"
                      : value > 0       ? "json: unsupported value: +Inf"
                                        : "json: unsupported value: -Inf");
    }
    out_ += "null";
  }
}

void JsonWriter::numberLiteral(std::string_view literal) {
  beforeValue();
  out_.append(literal);
}

void JsonWriter::boolean(bool value) {
  beforeValue();
  out_ += value ? "true" : "false";
}

void JsonWriter::null() {
  beforeValue();
  out_ += "null";
}

void JsonWriter::raw(std::string_view json) {
  if (Err e = replayJson(json, *this); e && !err_) err_ = std::move(e);
}

void JsonWriter::drain() {
  drained_ = drained_ || !out_.empty();
  out_.clear();  // the capacity stays for the next piece
}

Result<std::string> JsonWriter::finish() && {
  if (err_) return fail(err_);
  if (depth_ != 0) return fail(newError("json: a collection was not ended"));
  if (out_.empty() && !drained_) return fail(newError("json: no value was written"));
  return std::move(out_);
}

Result<std::string> toJson(const Encodable& value, int indent) {
  JsonWriter w(indent);
  value(w);
  return std::move(w).finish();
}

}  // namespace larkspan
