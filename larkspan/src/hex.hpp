// Hexadecimal digits as the library reads and writes them: JSON's \u escapes, signatures,
// multipart boundaries and Go-style quoting.
#pragma once

#include <string>

namespace larkspan::hex {

inline constexpr char kLower[] = "0123456789abcdef";

// The byte as two lower-case digits.
inline void appendByte(std::string& out, unsigned char b) {
  out += kLower[b >> 4];
  out += kLower[b & 0xF];
}

// The value of one digit of either case; -1 when it is none.
constexpr int digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four digits at `p` as one code unit (the XXXX of a \uXXXX escape); -1 when one is not a
// digit. Reads exactly four bytes.
constexpr int unit(const char* p) {
  int value = 0;
  for (int i = 0; i < 4; ++i) {
    const int d = digit(p[i]);
    if (d < 0) return -1;
    value = value * 16 + d;
  }
  return value;
}

}  // namespace larkspan::hex
