// Small text helpers shared by the library and the shell.
#pragma once

#include <string>
#include <string_view>

namespace larkspan {

// The text without leading and trailing white space (blank, tab, CR, LF, VT, FF).
inline std::string trimSpace(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n\v\f";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(ws) - b + 1));
}

}  // namespace larkspan
