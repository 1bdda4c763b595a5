// How results reach standard output: the views commands fill, and the cell formatters of tables.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "larkspan/json.hpp"
#include "larkspan/timetext.hpp"

namespace larkspan::cli {

// One page (or all pages) of a resource.
struct listView {
  std::vector<std::string> headers;            // upper case by convention
  std::vector<std::vector<std::string>> rows;  // one cell per header
  std::vector<std::string> ids;                // what quiet mode prints
  Encodable items;                             // the list as the API returned it; none: []
  std::string next;                            // the next page's cursor, or empty
};

// One record.
struct recordView {
  std::vector<std::pair<std::string, std::string>> fields;  // the table, in display order
  std::string quiet;                                        // what quiet mode prints
  Encodable value;                                          // the record for JSON and YAML
  std::string note;                                         // a line for stderr after the table
};

std::string strOrDash(const std::optional<std::string>& s);
std::string dashIfEmpty(std::string_view s);
std::string intOrDash(const std::optional<std::int64_t>& n);
std::string boolStr(bool b);
// RFC 3339 in UTC with whole seconds; "-" for the zero time.
std::string fmtTime(const Time& t);
std::string timeOrDash(const std::optional<Time>& t);
// Milliseconds since the epoch as fmtTime shows them (the milliseconds dropped); "-" for 0.
std::string fmtMillis(std::int64_t millis);
// One line of at most n characters: line breaks and tabs become spaces, and a longer text ends
// in "…".
std::string truncate(std::string_view s, int n);

}  // namespace larkspan::cli
