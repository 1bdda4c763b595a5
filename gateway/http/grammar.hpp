// Pieces of HTTP's grammar that several readers of client input share (the request head, a
// multipart body's part headers, a media type): which bytes make a token, and names folded to
// one case. ASCII only, whatever the locale, since the wire's rules are.
#pragma once

#include <string>
#include <string_view>

namespace gateway {

// A byte of an HTTP token: letters, digits and "!#$%&'*+-.^_`|~".
inline bool isTokenByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// `text` with ASCII capitals made small; other bytes as they are.
inline std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace gateway
