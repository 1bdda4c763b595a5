#include "gateway/framework/json_writer.hpp"

#include <array>

#include "gateway/framework/wire_time.hpp"

namespace gateway {
namespace {

// The choices a writer makes, each a salt of `Variety::pick`. Per-position choices add the
// position to their salt.
enum WriterSalt : std::uint64_t {
  kEscapeSome = 1,
  kShortForm = 1ull << 32,
  kUpperHex = 2ull << 32,
  kEscapeChar = 3ull << 32,
  kLeaveOut = 4ull << 32,
  kUnknown = 5,
  kUnknownAt = 6,
  kUnknownKind = 7,
  kReorder = 8,
  kShuffle = 6ull << 32,
  kDigits = 9,
  kNanos = 10,
  kOffset = 11,
};

// Members no client knows, of every kind of value, nested too; all named "x_..." so that none
// can ever meet a member of the contract.
constexpr std::array<std::string_view, 7> kUnknownMembers = {
    R"("x_trace":"t-7f3a\u00e9\/9")",
    R"("x_revision":42)",
    R"("x_score":-1.5e-3)",
    R"("x_flags":[true,false,null,"",{}])",
    R"("x_meta":{"source":"relay","hops":[1,2,{"deep":[[],{"a":null}]}],"ratio":0.25})",
    R"("x_note":null)",
    R"("x_big":12345678901234567890123)",
};

// UTC offsets in minutes, "Z" (0) the most common; never "+00:00", which a client may rightly
// write back as "Z".
constexpr std::array<int, 12> kOffsets = {0,    0,   60,   -300, 330,  345,
                                          -210, 840, -720, 540,  -480, 120};

// The code point at the start of `text` and its length; length 0 for bytes that are not UTF-8.
std::pair<char32_t, std::size_t> decodeUtf8(std::string_view text) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(0);
  std::size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 0;
  if (length == 0 || length > text.size() || lead < 0xc2 || lead > 0xf4) return {0, 0};
  char32_t cp = lead & (0x7f >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xc0) != 0x80) return {0, 0};
    cp = (cp << 6) | (byte(i) & 0x3f);
  }
  bool overlong = (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
  if (overlong || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return {0, 0};
  return {cp, length};
}

// The letter of a two-character escape ("\\n" for a line feed), 0 for characters without one.
char shortEscape(char c) {
  constexpr std::string_view kChars = "\"\\/\b\f\n\r\t";
  constexpr std::string_view kLetters = "\"\\/bfnrt";
  std::size_t at = kChars.find(c);
  return at == std::string_view::npos ? 0 : kLetters[at];
}

}  // namespace

JsonWriter::JsonWriter(Variety variety, std::uint64_t key) : variety_(variety), rootKey_(key) {}

void JsonWriter::separate() {
  if (needComma_) out_.push_back(',');
  needComma_ = true;
}

std::uint64_t JsonWriter::valueKey() const {
  if (frames_.empty()) return rootKey_;
  const Frame& parent = frames_.back();
  return parent.object ? memberKey_ : Variety::keyOf(parent.key, parent.elements);
}

void JsonWriter::open(char bracket, bool object, std::uint64_t key) {
  separate();
  if (!frames_.empty() && !frames_.back().object) ++frames_.back().elements;
  Frame frame;
  frame.start = out_.size();
  frame.key = key;
  frame.object = object;
  frames_.push_back(std::move(frame));
  out_.push_back(bracket);
  needComma_ = false;
}

JsonWriter& JsonWriter::beginObject() {
  open('{', true, variety_.on() ? valueKey() : 0);
  return *this;
}

JsonWriter& JsonWriter::beginObject(std::string_view identity) {
  open('{', true, variety_.on() ? Variety::keyOf(identity) : 0);
  return *this;
}

JsonWriter& JsonWriter::endObject() {
  Frame frame = std::move(frames_.back());
  frames_.pop_back();
  if (variety_.on()) rearrange(frame);
  out_.push_back('}');
  needComma_ = true;
  return *this;
}

JsonWriter& JsonWriter::beginArray() {
  open('[', false, variety_.on() ? valueKey() : 0);
  return *this;
}

JsonWriter& JsonWriter::endArray() {
  frames_.pop_back();
  out_.push_back(']');
  needComma_ = true;
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  separate();
  if (variety_.on() && !frames_.empty()) {
    frames_.back().members.push_back({out_.size(), false});
    memberKey_ = Variety::keyOf(frames_.back().key, name);
  }
  // Member names are the contract's own plain words: written as they are.
  out_.push_back('"');
  out_.append(name);
  out_.append("\":");
  needComma_ = false;
  return *this;
}

JsonWriter& JsonWriter::optionalKey(std::string_view name) {
  key(name);
  if (variety_.on() && !frames_.empty()) frames_.back().members.back().optional = true;
  return *this;
}

void JsonWriter::rearrange(Frame& frame) {
  const std::vector<Member>& members = frame.members;
  std::vector<std::string> parts;
  bool changed = false;
  for (std::size_t i = 0; i < members.size(); ++i) {
    std::size_t end = i + 1 < members.size() ? members[i + 1].start - 1 : out_.size();
    std::string_view text = std::string_view(out_).substr(members[i].start, end - members[i].start);
    if (members[i].optional && text.ends_with(":null") &&
        variety_.oneIn(frame.key, kLeaveOut + i, 2)) {
      changed = true;
      continue;
    }
    parts.emplace_back(text);
  }
  if (variety_.oneIn(frame.key, kUnknown, 3)) {
    std::size_t at = variety_.pick(frame.key, kUnknownAt, parts.size() + 1);
    std::string_view member =
        kUnknownMembers[variety_.pick(frame.key, kUnknownKind, kUnknownMembers.size())];
    parts.insert(parts.begin() + static_cast<std::ptrdiff_t>(at), std::string(member));
    changed = true;
  }
  if (parts.size() > 1 && variety_.oneIn(frame.key, kReorder, 3)) {
    for (std::size_t i = parts.size() - 1; i > 0; --i) {
      std::swap(parts[i], parts[variety_.pick(frame.key, kShuffle + i, i + 1)]);
    }
    changed = true;
  }
  if (!changed) return;
  out_.resize(frame.start + 1);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out_.push_back(',');
    out_.append(parts[i]);
  }
}

JsonWriter& JsonWriter::string(std::string_view text) {
  separate();
  if (variety_.on()) {
    writeVariedString(text);
  } else {
    writeString(text);
  }
  return *this;
}

void JsonWriter::writeString(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out_.push_back('"');
  std::size_t plain = 0;  // start of the run of bytes that need no escape
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out_.append(text.substr(plain, i - plain));
    plain = i + 1;
    switch (c) {
      case '"':
        out_ += "\\\"";
        break;
      case '\\':
        out_ += "\\\\";
        break;
      case '\n':
        out_ += "\\n";
        break;
      case '\r':
        out_ += "\\r";
        break;
      case '\t':
        out_ += "\\t";
        break;
      default:
        out_ += "\\u00";
        out_.push_back(kHex[c >> 4]);
        out_.push_back(kHex[c & 0xf]);
    }
  }
  out_.append(text.substr(plain));
  out_.push_back('"');
}

// Each text is written raw or with some of its characters escaped, chosen by the text itself,
// so that one text is written alike wherever it appears: HTML-special characters, "/", DEL
// and every character outside ASCII each as \uXXXX (a surrogate pair above U+FFFF) or raw,
// controls, quotes and backslashes in their short or \u form, hex digits in either case.
// Bytes that are not UTF-8 (echoed input) become U+FFFD, so the answer stays valid JSON.
void JsonWriter::writeVariedString(std::string_view text) {
  static constexpr char kLower[] = "0123456789abcdef";
  static constexpr char kUpper[] = "0123456789ABCDEF";
  std::uint64_t key = Variety::keyOf(text);
  bool escapeSome = variety_.pick(key, kEscapeSome, 2) == 1;
  auto escape = [&](char32_t cp, std::size_t at) {
    const char* hex = variety_.pick(key, kUpperHex + at, 2) == 1 ? kUpper : kLower;
    auto unit = [&](char32_t u) {
      out_ += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out_.push_back(hex[(u >> shift) & 0xf]);
    };
    if (cp > 0xffff) {
      unit(0xd800 + ((cp - 0x10000) >> 10));
      unit(0xdc00 + ((cp - 0x10000) & 0x3ff));
    } else {
      unit(cp);
    }
  };
  out_.push_back('"');
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      bool must = c < 0x20 || c == '"' || c == '\\';
      bool may = c == '<' || c == '>' || c == '&' || c == '/' || c == '\'' || c == 0x7f;
      char brief = shortEscape(static_cast<char>(c));
      if (!must && !(escapeSome && may && variety_.pick(key, kEscapeChar + i, 2) == 1)) {
        out_.push_back(static_cast<char>(c));
      } else if (brief != 0 && variety_.pick(key, kShortForm + i, 2) == 0) {
        out_.push_back('\\');
        out_.push_back(brief);
      } else {
        escape(c, i);
      }
      ++i;
      continue;
    }
    auto [cp, length] = decodeUtf8(text.substr(i));
    bool replaced = length == 0;
    if (replaced) {
      cp = 0xfffd;
      length = 1;
    }
    if (escapeSome && variety_.pick(key, kEscapeChar + i, 2) == 1) {
      escape(cp, i);
    } else {
      out_.append(replaced ? std::string_view("\xef\xbf\xbd") : text.substr(i, length));
    }
    i += length;
  }
  out_.push_back('"');
}

JsonWriter& JsonWriter::stringOrNull(const std::optional<std::string>& text) {
  return text ? string(*text) : null();
}

JsonWriter& JsonWriter::boolean(bool value) {
  separate();
  out_ += value ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::number(std::int64_t value) {
  separate();
  out_ += std::to_string(value);
  return *this;
}

JsonWriter& JsonWriter::raw(std::string_view json) {
  separate();
  out_.append(json);
  return *this;
}

JsonWriter& JsonWriter::null() {
  separate();
  out_ += "null";
  return *this;
}

// A varied time is the same second with a fraction below one second and an offset, both
// chosen by the second itself: every record that names one instant names it alike, order
// between seconds is kept, and a table that shows whole seconds in UTC shows the tidy time.
// The fraction never ends in 0, so a client that writes as many digits as the time needs
// writes back the digits it received.
JsonWriter& JsonWriter::time(std::chrono::sys_seconds t) {
  separate();
  out_.push_back('"');
  if (!variety_.on()) {
    appendRfc3339(out_, t);
  } else {
    std::uint64_t key = Variety::keyOf(0, static_cast<std::uint64_t>(t.time_since_epoch().count()));
    int digits = static_cast<int>(variety_.pick(key, kDigits, 10));
    std::uint32_t scale = 1;
    for (int i = digits; i < 9; ++i) scale *= 10;
    auto value = static_cast<std::uint32_t>(variety_.pick(key, kNanos, 1'000'000'000) / scale);
    if (value % 10 == 0) value += 1;
    std::uint32_t nanos = digits == 0 ? 0 : value * scale;
    int offset = kOffsets[variety_.pick(key, kOffset, kOffsets.size())];
    appendRfc3339(out_, t, nanos, digits, offset);
  }
  out_.push_back('"');
  return *this;
}

JsonWriter& JsonWriter::timeOrNull(const std::optional<std::chrono::sys_seconds>& t) {
  return t ? time(*t) : null();
}

}  // namespace gateway
