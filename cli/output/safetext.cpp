/*
 * Copies text in runs, breaking a run only where a character must be replaced by its escape.
 * appendVisible walks the bytes, scanAt classifies whatever is not printable ASCII, and
 * appendEscaped writes the replacement. The output string is only appended to, and no state
 * outlives a call.
 */
#include "output/safetext.hpp"

#include "larkspan/private/utf8.hpp"

#include <cstddef>

namespace larkspan::cli {

namespace {

constexpr char kHexLower[] = "0123456789abcdef";

// The character at a position: its length and whether it must be shown escaped.
struct Scan {
  std::size_t len;  // bytes of the character at this position
  bool escape;      // must be shown escaped
  bool invalid;     // not valid UTF-8 (len is 1)
  char32_t cp;
};

// Needs n of at least 1, since the first byte is read unchecked.
Scan scanAt(const unsigned char* p, std::size_t n, bool keepLineBreaks) {
  const unsigned char c = p[0];
  if (c < 0x80) {
    const bool control = c < 0x20 || c == 0x7F;
    const bool kept = keepLineBreaks && (c == '\n' || c == '\t');
    return {1, control && !kept, false, c};
  }
  const utf8::Rune r = utf8::decode(std::string_view(reinterpret_cast<const char*>(p), n), 0);
  // Taking one byte lets decoding resume at the very next one, so 0xFF followed by "a" gives \xff
  // and then a plain a.
  if (!r.valid) return {1, true, true, c};
  const char32_t cp = r.cp;
  const std::size_t len = static_cast<std::size_t>(r.len);
  const bool escape = (cp >= 0x80 && cp <= 0x9F) || (cp >= 0x202A && cp <= 0x202E) ||
                      (cp >= 0x2066 && cp <= 0x2069) || cp == 0x200E || cp == 0x200F ||
                      cp == 0x061C;
  return {len, escape, false, cp};
}

void appendEscaped(std::string& out, const Scan& s) {
  if (s.invalid || s.cp < 0x80) {
    static constexpr std::string_view kFrom("\a\b\f\n\r\t\v");
    static constexpr std::string_view kTo("abfnrtv");
    if (const std::size_t k = s.invalid ? std::string_view::npos : kFrom.find(char(s.cp));
        k != std::string_view::npos) {
      const char esc[] = {'\\', kTo[k]};
      out.append(esc, sizeof esc);
      return;
    }
    const char esc[] = {'\\', 'x', kHexLower[(s.cp >> 4) & 0xF], kHexLower[s.cp & 0xF]};
    out.append(esc, sizeof esc);
    return;
  }
  // Four digits are enough: the highest code point scanAt marks for escaping is U+2069.
  const char esc[] = {'\\',
                      'u',
                      kHexLower[(s.cp >> 12) & 0xF],
                      kHexLower[(s.cp >> 8) & 0xF],
                      kHexLower[(s.cp >> 4) & 0xF],
                      kHexLower[s.cp & 0xF]};
  out.append(esc, sizeof esc);
}

}  // namespace

void appendVisible(std::string& out, std::string_view s, bool keepLineBreaks) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  std::size_t start = 0;  // first byte not yet copied
  while (i < n) {
    if (p[i] >= 0x20 && p[i] < 0x7F) {
      ++i;
      continue;
    }
    const Scan sc = scanAt(p + i, n - i, keepLineBreaks);
    if (sc.escape) {
      out.append(s.data() + start, i - start);
      appendEscaped(out, sc);
      // With "ab", a tab and "c", the tab at 2 moves start to 3, and the append after the loop
      // copies the "c".
      start = i + sc.len;
    }
    i += sc.len;
  }
  out.append(s.data() + start, n - start);
}

std::string visibleControls(std::string_view s, bool keepLineBreaks) {
  std::string out;
  out.reserve(s.size());
  appendVisible(out, s, keepLineBreaks);
  return out;
}

}  // namespace larkspan::cli
