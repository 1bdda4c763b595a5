#include "output/yaml.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <utility>

#include "larkspan/private/utf8.hpp"

namespace larkspan::cli {

namespace {

// Entries of nested collections and the lines of block scalars sit this far right of their
// parent.
constexpr int kIndent = 2;
// Longer keys are written in the explicit "? key" form: YAML readers may refuse a long
// implicit key, and libyaml's emitters switch at this length too.
constexpr std::size_t kMaxImplicitKey = 128;

// Invalid bytes become U+FFFD, as they do in the program's JSON.
void replaceInvalidUtf8(std::string_view s, std::string& out) {
  out.clear();
  out.reserve(s.size() + 8);
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    const int len = utf8::sequenceLength(p + i, s.size() - i, cp);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.data() + i, static_cast<std::size_t>(len));
      i += static_cast<std::size_t>(len);
    }
  }
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Membership tables for the small character sets asked about for every scalar written: a
// string_view::find on a set is a library call per character, which made up a tenth of the
// writer's time.
constexpr std::array<bool, 256> charSet(std::string_view chars) {
  std::array<bool, 256> t{};
  for (char c : chars) t[static_cast<unsigned char>(c)] = true;
  return t;
}

bool inSet(const std::array<bool, 256>& set, char c) {
  return set[static_cast<unsigned char>(c)];
}

// ---- Strings that a reader would take for another type ---------------------------------
//
// A plain scalar is typed by the reader's schema. Both schemas in use are covered, so a string
// is quoted when YAML 1.2 (core) or YAML 1.1 (and its common readers) would read it as null, a
// bool, a number or a timestamp.

bool isTypedWord(std::string_view s) {
  static constexpr std::string_view kWords[] = {
      "y",    "Y",    "n",    "N",    "no",    "No",    "NO",   "on",   "On",
      "ON",   "yes",  "Yes",  "YES",  "off",   "Off",   "OFF",  "true", "True",
      "TRUE", "null", "Null", "NULL", "false", "False", "FALSE"};
  if (s.size() > 5) return false;
  for (std::string_view w : kWords) {
    if (s == w) return true;
  }
  return false;
}

// [-+]?.inf and .nan in their three spellings.
bool isSpecialFloat(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  return s == ".inf" || s == ".Inf" || s == ".INF" || s == ".nan" || s == ".NaN" || s == ".NAN";
}

// Integers and floats of both schemas, with underscores (YAML 1.1 digit separators) ignored:
// 12, -3, 0x1F, 0o17, 0b101, 017, 1_000, 1.5, .5, 1., 1e3, 1.5E-3, 190:20:30, 1:30.5.
bool isNumeric(std::string_view s) {
  std::string stripped;
  std::string_view t = s;
  if (s.find('_') != std::string_view::npos) {
    stripped.reserve(s.size());
    for (char c : s) {
      if (c != '_') stripped += c;
    }
    t = stripped;
  }
  std::size_t i = 0;
  const std::size_t n = t.size();
  if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
  if (i == n) return false;

  if (n - i > 2 && t[i] == '0') {
    const char radix = static_cast<char>(t[i + 1] | 0x20);
    if (radix == 'x' || radix == 'o' || radix == 'b') {
      for (std::size_t k = i + 2; k < n; ++k) {
        const char c = t[k];
        const bool ok = radix == 'x'   ? (isDigit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'))
                        : radix == 'o' ? (c >= '0' && c <= '7')
                                       : (c == '0' || c == '1');
        if (!ok) return false;
      }
      return true;
    }
  }

  auto digits = [&](std::size_t& j) {
    const std::size_t start = j;
    while (j < n && isDigit(t[j])) ++j;
    return j - start;
  };

  // (\.[0-9]+ | [0-9]+(\.[0-9]*)?) ([eE][-+]?[0-9]+)?
  std::size_t j = i;
  bool decimal;
  if (t[j] == '.') {
    ++j;
    decimal = digits(j) > 0;
  } else {
    decimal = digits(j) > 0;
    if (decimal && j < n && t[j] == '.') {
      ++j;
      digits(j);
    }
  }
  if (decimal && j < n && (t[j] == 'e' || t[j] == 'E')) {
    ++j;
    if (j < n && (t[j] == '+' || t[j] == '-')) ++j;
    decimal = digits(j) > 0;
  }
  if (decimal && j == n) return true;

  // Base 60: [0-9]+(:[0-9]{1,2})+(\.[0-9]*)?
  j = i;
  if (digits(j) == 0) return false;
  int groups = 0;
  while (j < n && t[j] == ':') {
    ++j;
    const std::size_t d = digits(j);
    if (d == 0 || d > 2) return false;
    ++groups;
  }
  if (groups == 0) return false;
  if (j < n && t[j] == '.') {
    ++j;
    digits(j);
  }
  return j == n;
}

// 2026-12-15, 2026-1-5, 2026-12-15T10:00:00Z, 2026-12-15 10:00:00.5 +01:00 and the like.
bool isTimestamp(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  auto digits = [&](std::size_t lo, std::size_t hi) {
    const std::size_t start = i;
    while (i < n && i - start < hi && isDigit(s[i])) ++i;
    return i - start >= lo;
  };
  if (!digits(4, 4) || i == n || s[i++] != '-') return false;
  if (!digits(1, 2) || i == n || s[i++] != '-') return false;
  if (!digits(1, 2)) return false;
  // What may follow the date: a time, its fraction and its zone, in any spacing.
  static constexpr auto kTimeTail = charSet("0123456789:.TtZz+- \t");
  for (; i < n; ++i) {
    if (!inSet(kTimeTail, s[i])) return false;
  }
  return true;
}

bool readsAsOtherType(std::string_view s) {
  if (s.empty()) return true;
  const char c = s[0];
  if (isDigit(c)) return isNumeric(s) || isTimestamp(s);
  if (c == '+' || c == '-' || c == '.') return isNumeric(s) || isSpecialFloat(s);
  // "<<" is the merge key, "=" YAML 1.1's value key.
  if (s == "~" || s == "<<" || s == "=") return true;
  static constexpr auto kWordStarts = charSet("yYnNtTfFoO");
  return inSet(kWordStarts, c) && isTypedWord(s);
}

// ---- Which style can carry a string ---------------------------------------------------

// Printable as libyaml's emitter sees it (C1 controls, the byte order mark and the two
// non-characters at the end of the BMP must be escaped), except that characters beyond the BMP,
// emoji among them, are printable here and written as they are.
bool printableNonAscii(char32_t cp) {
  return cp >= 0xA0 && cp != 0xFEFF && cp != 0xFFFE && cp != 0xFFFF;
}

bool isBreak(char32_t cp) {
  return cp == '\n' || cp == '\r' || cp == 0x85 || cp == 0x2028 || cp == 0x2029;
}

struct Shape {
  bool valid = true;        // well-formed UTF-8
  bool plain = false;       // may be written plain (block context)
  bool single = false;      // may be single-quoted
  bool block = false;       // may be a literal block
  bool multiline = false;   // holds a line break
  bool otherBreak = false;  // holds a line break other than "\n", which readers normalise
};

// Printable ASCII other than the two indicators that matter after the first character. Past
// the first character, a run of these changes the analysis only through the spaces at its two
// ends, so it is skipped in one tight loop.
constexpr std::array<bool, 256> kQuiet = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x7F; ++c) t[c] = true;
  t[':'] = t['#'] = false;
  return t;
}();

// What the emitter's analysis of a scalar decides, reduced to what matters once every string
// with a line break is a literal block or double-quoted: which quotes a single line needs, and
// whether a multi-line text can be a block (not with spaces before a line break, which editors
// strip, nor with characters a block cannot carry).
Shape analyze(std::string_view v) {
  Shape r;
  const auto* p = reinterpret_cast<const unsigned char*>(v.data());
  const std::size_t n = v.size();
  bool indicators = n >= 3 && (v.starts_with("---") || v.starts_with("..."));
  bool special = false, tabs = false, leadingSpace = false, trailingSpace = false;
  bool spaceBreak = false;  // a space right before a line break
  bool precededByBlank = true, prevSpace = false;

  for (std::size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    if (i > 0 && kQuiet[c]) {
      do ++i;
      while (i < n && kQuiet[p[i]]);
      prevSpace = precededByBlank = p[i - 1] == ' ';
      if (i == n && prevSpace) trailingSpace = true;
      continue;
    }
    char32_t cp = c;
    std::size_t w = 1;
    if (c >= 0x80) {
      const int len = utf8::sequenceLength(p + i, n - i, cp);
      if (len == 0) {
        r.valid = false;
        return r;
      }
      w = static_cast<std::size_t>(len);
    }
    const bool followedByBlank = i + w >= n || p[i + w] == ' ' || p[i + w] == '\t';
    if (i == 0) {
      static constexpr auto kIndicators = charSet("#,[]{}&*!|>'\"%@`");
      if (kIndicators[c]) {
        indicators = true;
      } else if ((c == '?' || c == ':' || c == '-') && followedByBlank) {
        indicators = true;
      }
    } else if ((c == ':' && followedByBlank) || (c == '#' && precededByBlank)) {
      indicators = true;
    }

    const bool lineBreak = isBreak(cp);
    if (c == '\t') {
      tabs = true;
    } else if (c < 0x80 ? ((c < 0x20 && c != '\n') || c == 0x7F) : !printableNonAscii(cp)) {
      special = true;
    }
    if (lineBreak) {
      r.multiline = true;
      if (c != '\n') r.otherBreak = true;
      if (prevSpace) spaceBreak = true;
    }
    if (c == ' ') {
      if (i == 0) leadingSpace = true;
      if (i + 1 == n) trailingSpace = true;
    }
    prevSpace = c == ' ';
    precededByBlank = c == ' ' || c == '\t' || c == 0 || lineBreak;
    i += w;
  }

  r.plain = !(leadingSpace || trailingSpace || tabs || special || r.multiline || indicators);
  r.single = !(tabs || special);
  r.block = !(trailingSpace || spaceBreak || special);
  return r;
}

enum class Style { plain, single, quoted, literal };

Style chooseStyle(std::string_view s, const Shape& shape, bool isKey) {
  if (readsAsOtherType(s) || shape.otherBreak) return Style::quoted;
  if (shape.multiline) return isKey || !shape.block ? Style::quoted : Style::literal;
  if (shape.plain) return Style::plain;
  if (shape.single) return Style::single;
  return Style::quoted;
}

// ---- Writing each style ---------------------------------------------------------------

void appendSingleQuoted(std::string& out, std::string_view v) {
  out += '\'';
  for (std::size_t pos = 0;;) {
    const std::size_t q = v.find('\'', pos);
    if (q == std::string_view::npos) {
      out.append(v.substr(pos));
      break;
    }
    out.append(v.substr(pos, q + 1 - pos));
    out += '\'';
    pos = q + 1;
  }
  out += '\'';
}

// U+0085 is written \x85 rather than \N: both mean the same code point, but some readers
// (yaml-cpp among them) decode \N to a lone byte that is not UTF-8.
void appendEscape(std::string& out, char32_t cp) {
  static constexpr char kHexUpper[] = "0123456789ABCDEF";
  // The one-letter escapes of YAML, by the character they stand for.
  static constexpr std::string_view kFrom("\0\a\b\t\n\v\f\r\x1b\"\\", 11);
  static constexpr std::string_view kTo("0abtnvfre\"\\");
  out += '\\';
  if (cp < 0x80) {
    if (const std::size_t k = kFrom.find(static_cast<char>(cp)); k != std::string_view::npos) {
      out += kTo[k];
      return;
    }
  } else if (cp == 0x2028 || cp == 0x2029) {
    out += cp == 0x2028 ? 'L' : 'P';
    return;
  }
  int digits = 4;
  if (cp <= 0xFF) {
    out += 'x';
    digits = 2;
  } else if (cp <= 0xFFFF) {
    out += 'u';
  } else {
    out += 'U';
    digits = 8;
  }
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHexUpper[(cp >> shift) & 0xF];
}

void appendDoubleQuoted(std::string& out, std::string_view v) {
  out += '"';
  const auto* p = reinterpret_cast<const unsigned char*>(v.data());
  const std::size_t n = v.size();
  std::size_t start = 0;
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      if (c >= 0x20 && c != 0x7F && c != '"' && c != '\\') {
        ++i;
        continue;
      }
      out.append(v.data() + start, i - start);
      appendEscape(out, c);
      start = ++i;
      continue;
    }
    char32_t cp = 0xFFFD;
    const int len = utf8::sequenceLength(p + i, n - i, cp);  // valid: checked before
    const std::size_t w = len > 0 ? static_cast<std::size_t>(len) : 1;
    if (!printableNonAscii(cp) || cp == 0x2028 || cp == 0x2029) {
      out.append(v.data() + start, i - start);
      appendEscape(out, cp);
      start = i + w;
    }
    i += w;
  }
  out.append(v.data() + start, n - start);
  out += '"';
}

// A literal block: the chomping indicator keeps the final line breaks exactly ("-" none, no
// indicator one, "+" all), and an indentation indicator is needed when the first line starts
// with a space (or is empty), since the reader would otherwise take it as indentation.
void appendLiteral(std::string& out, std::string_view v, int indent) {
  out += '|';
  if (v.front() == ' ' || v.front() == '\n') out += static_cast<char>('0' + kIndent);
  const std::size_t n = v.size();
  if (v.back() != '\n') {
    out += '-';
  } else if (n == 1 || v[n - 2] == '\n') {
    out += '+';
  }
  out += '\n';
  for (std::size_t pos = 0;;) {
    const std::size_t nl = v.find('\n', pos);
    const std::string_view line = v.substr(pos, nl == std::string_view::npos ? nl : nl - pos);
    if (!line.empty()) {
      out.append(static_cast<std::size_t>(indent), ' ');
      out.append(line);
    }
    if (nl == std::string_view::npos) break;
    out += '\n';
    pos = nl + 1;
  }
}

}  // namespace

// ---- YamlWriter -----------------------------------------------------------------------

void YamlWriter::newLine(int indent) {
  if (inLine()) out_ += '\n';
  out_.append(static_cast<std::size_t>(indent), ' ');
}

void YamlWriter::beginEntry(Frame& f) {
  if (!f.any) {
    f.any = true;
    if (f.sameLine) {
      out_ += ' ';
      return;
    }
  }
  newLine(f.indent);
}

YamlWriter::Place YamlWriter::beginValue() {
  if (frames_.empty()) {
    if (wroteRoot_ && !err_) err_ = newError("yaml: more than one value in a document");
    wroteRoot_ = true;
    return {0, false, true};
  }
  Frame& f = frames_.back();
  if (f.map) {
    // The key has been written; a value after an explicit "? key" line continues the ":"
    // line the way an entry continues its "-".
    const bool sameLine = complexKey_;
    complexKey_ = false;
    return {f.indent + kIndent, sameLine, false};
  }
  beginEntry(f);
  out_ += '-';
  return {f.indent + kIndent, true, false};
}

void YamlWriter::writeString(std::string_view s, int blockIndent, bool isKey) {
  Shape shape = analyze(s);
  if (!shape.valid) {
    replaceInvalidUtf8(s, scratch_);
    s = scratch_;
    shape = analyze(s);
  }
  switch (chooseStyle(s, shape, isKey)) {
    case Style::plain:
      out_.append(s);
      break;
    case Style::single:
      appendSingleQuoted(out_, s);
      break;
    case Style::quoted:
      appendDoubleQuoted(out_, s);
      break;
    case Style::literal:
      appendLiteral(out_, s, blockIndent);
      break;
  }
}

void YamlWriter::scalar(std::string_view text) {
  if (!beginValue().top) out_ += ' ';
  out_.append(text);
}

void YamlWriter::open(bool map) {
  const Place p = beginValue();
  frames_.push_back(Frame{p.top ? 0 : p.indent, map, p.sameLine, p.top});
}

void YamlWriter::close(bool map) {
  if (frames_.empty() || frames_.back().map != map) {
    if (!err_) err_ = newError("yaml: end of a collection that was not begun");
    return;
  }
  const Frame f = frames_.back();
  frames_.pop_back();
  if (!f.any) {
    if (!f.top) out_ += ' ';
    out_ += map ? "{}" : "[]";
  }
}

void YamlWriter::beginObject() {
  open(true);
}
void YamlWriter::endObject() {
  close(true);
}
void YamlWriter::beginArray() {
  open(false);
}
void YamlWriter::endArray() {
  close(false);
}

void YamlWriter::key(std::string_view name) {
  if (frames_.empty() || !frames_.back().map) {
    if (!err_) err_ = newError("yaml: a key outside a mapping");
    return;
  }
  Frame& f = frames_.back();
  beginEntry(f);
  if (name.size() > kMaxImplicitKey) {
    out_ += "? ";
    writeString(name, f.indent + kIndent, true);
    newLine(f.indent);
    out_ += ':';
    complexKey_ = true;
    return;
  }
  writeString(name, 0, true);
  out_ += ':';
}

void YamlWriter::string(std::string_view value) {
  const Place p = beginValue();
  if (!p.top) out_ += ' ';
  writeString(value, p.top ? kIndent : p.indent, false);
}

void YamlWriter::integer(std::int64_t value) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  scalar(std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)));
}

void YamlWriter::number(double value) {
  if (!beginValue().top) out_ += ' ';
  if (!larkspan::appendJsonNumber(out_, value)) {
    if (!err_) {
      err_ = newError(std::isnan(value) ? "yaml: unsupported value: NaN"
                      : value > 0       ? "yaml: unsupported value: +Inf"
                                        : "yaml: unsupported value: -Inf");
    }
    out_ += "null";
  }
}

void YamlWriter::numberLiteral(std::string_view literal) {
  scalar(literal);
}
void YamlWriter::boolean(bool value) {
  scalar(value ? "true" : "false");
}
void YamlWriter::null() {
  scalar("null");
}

void YamlWriter::raw(std::string_view json) {
  if (Err e = larkspan::replayJson(json, *this); e && !err_) err_ = std::move(e);
}

larkspan::Result<std::string> YamlWriter::finish() && {
  if (err_) return larkspan::fail(err_);
  if (!frames_.empty()) return larkspan::fail(newError("yaml: a collection was not ended"));
  if (!wroteRoot_) return larkspan::fail(newError("yaml: no value was written"));
  if (inLine() || (out_.empty() && !drained_)) out_ += '\n';
  return std::move(out_);
}

void YamlWriter::drain() {
  if (out_.empty()) return;
  drained_ = true;
  drainedInLine_ = out_.back() != '\n';
  out_.clear();  // the capacity stays for the next piece
}

larkspan::Result<std::string> toYaml(const larkspan::Encodable& value) {
  YamlWriter w;
  value(w);
  return std::move(w).finish();
}

}  // namespace larkspan::cli
