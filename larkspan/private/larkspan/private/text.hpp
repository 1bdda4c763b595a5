// Small text helpers shared by the library and the shell.
#pragma once

#include <string>
#include <string_view>

#include "larkspan/export.hpp"

namespace LARKSPAN_API larkspan {

// The text without leading and trailing white space (blank, tab, CR, LF, VT, FF), as a view
// into `s`.
inline std::string_view trimSpaceView(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n\v\f";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// trimSpaceView, as a string of its own.
inline std::string trimSpace(std::string_view s) {
  return std::string(trimSpaceView(s));
}

// Whether the text holds a C0 control character (U+0000 to U+001F) or DEL: such a value must
// never reach a request header, where CR and LF would start a header of the sender's choosing.
inline bool hasControl(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// The URL as it may be shown: a password in its user information becomes "***"
// ("http://alice:***@host/"); everything else is kept as written.
std::string redactURL(std::string_view url);
// The password that redactURL hides (a view into `url`); a null view when the URL has none.
std::string_view urlPassword(std::string_view url);

}  // namespace larkspan
