// UTF-8 decoding shared by every unit that measures, escapes or cuts text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace larkspan::utf8 {

struct Rune {
  char32_t cp;  // U+FFFD for an invalid sequence
  int len;      // bytes consumed, at least 1
  bool valid;
};

// Decodes the code point at byte i (i < s.size()). Overlong forms, surrogates and values past
// U+10FFFF are invalid and consume one byte, so each bad byte can be shown on its own.
inline Rune decode(std::string_view s, std::size_t i) {
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1, true};
  int len;
  char32_t cp;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return {0xFFFD, 1, false};
  }
  if (i + len > s.size()) return {0xFFFD, 1, false};
  for (int k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return {0xFFFD, 1, false};
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0xFFFD, 1, false};
  return {cp, len, true};
}

// The length of the valid sequence at p (n bytes available, n > 0) and its code point in cp, or
// 0 when the byte there does not start one: the form that byte-scanning writers use.
inline int sequenceLength(const unsigned char* p, std::size_t n, char32_t& cp) {
  Rune r = decode(std::string_view(reinterpret_cast<const char*>(p), n), 0);
  cp = r.cp;
  return r.valid ? r.len : 0;
}

// Writes the code point's encoding at `out` (room for 4 bytes) and returns its length.
inline int encode(char32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

// The number of code points (each invalid byte counts as one).
inline std::size_t count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    i += b < 0x80 ? 1 : decode(s, i).len;
    ++n;
  }
  return n;
}

// Whether a terminal or a reader shows the code point as itself: false for control and format
// characters, separators other than the ASCII space, surrogates and private use.
inline bool isPrint(char32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0xA0) || cp == 0xAD) return false;
  if (cp < 0x600) return true;
  if ((cp >= 0x600 && cp <= 0x605) || cp == 0x61C || cp == 0x6DD || cp == 0x70F || cp == 0x1680 ||
      cp == 0x180E)
    return false;
  if ((cp >= 0x2000 && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202F) ||
      (cp >= 0x205F && cp <= 0x206F) || cp == 0x3000)
    return false;
  if ((cp >= 0xD800 && cp <= 0xF8FF) || cp == 0xFEFF || (cp >= 0xFFF9 && cp <= 0xFFFB))
    return false;
  if (cp >= 0xF0000 || cp == 0xFFFE || cp == 0xFFFF) return false;
  return true;
}

}  // namespace larkspan::utf8
