/*
 * Copies text byte by byte into a new string, replacing single ASCII bytes, so multi-byte UTF-8
 * sequences pass through unchanged.
 */
#include "gateway/markup.hpp"

namespace gateway {

std::string escapeMarkup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        // Without the cast, a signed char from 0x80 up would be negative and count as a control
        // character.
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t' && c != '\r') ||
            c == 0x7f) {
          out += "\uFFFD";
        } else {
          out.push_back(c);
        }
    }
  }
  return out;
}

}  // namespace gateway
