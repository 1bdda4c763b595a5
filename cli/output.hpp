// How results reach standard output: the views commands fill, and the cell formatters of tables.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "larkspan/json.hpp"
#include "larkspan/timetext.hpp"
#include "tabwriter.hpp"

namespace larkspan::cli {

struct app;
class YamlWriter;

// The form of results on standard output (--output); quiet mode, where it applies, overrides it.
enum class outputFormat { table, json, yaml };
// "table", "json" or "yaml", exactly; nothing for any other text.
std::optional<outputFormat> parseOutputFormat(std::string_view text);

// One page (or all pages) of a resource.
struct listView {
  std::vector<std::string> headers;            // upper case by convention
  std::vector<std::vector<std::string>> rows;  // one cell per header
  std::vector<std::string> ids;                // what quiet mode prints (escaped like cells)
  Encodable items;                             // the list as the API returned it; none: []
  std::string next;                            // the next page's cursor, or empty
};

// One record.
struct recordView {
  std::vector<std::pair<std::string, std::string>> fields;  // the table, in display order
  std::string quiet;                                        // quiet mode's line, escaped
  Encodable value;                                          // the record for JSON and YAML
  std::string note;                                         // a line for stderr after the table
};

// Builds one list's output as its items arrive, in the form the run asked for (a table, JSON,
// YAML or bare ids), and writes it in one go at the end: a walk of many pages holds the text it
// will print, never the records, and a walk that fails part-way prints nothing.
class listOutput {
 public:
  // `next` is the cursor of the page that follows (empty when none): with JSON and YAML it
  // turns the list into {"items": [...], "next_cursor": ...}.
  listOutput(const app& a, const std::vector<std::string>& headers, std::string next);
  ~listOutput();
  listOutput(const listOutput&) = delete;
  listOutput& operator=(const listOutput&) = delete;

  // What the current form needs of an item: cells for a table, an id in quiet mode, events
  // for JSON and YAML.
  bool wantsRow() const { return form_ == form::table; }
  bool wantsID() const { return form_ == form::quiet; }
  bool wantsEvents() const { return form_ == form::structured; }
  void addRow(const std::vector<std::string>& cells);
  void addID(std::string_view id);
  // The items' writer: each item encodes itself into it, in order.
  Encoder& events();
  // The whole list at once, when it is already one value (none: an empty list).
  void addAll(const Encodable& items);
  Err finish();

 private:
  enum class form { quiet, table, structured };
  const app& app_;
  form form_;
  std::string next_;
  std::string text_;  // ids, or a table line being built
  std::unique_ptr<TabWriter> table_;
  std::unique_ptr<Encoder> encoder_;
  bool yaml_ = false;
  bool opened_ = false;     // the items' array has begun
  bool allAtOnce_ = false;  // the list came whole
};

// How a list command shows one item of type T.
template <class T>
struct listShape {
  std::vector<std::string> headers;
  std::function<std::vector<std::string>(const T&)> row;
  std::function<std::string(const T&)> id;
};

template <class T>
void addItem(listOutput& out, const listShape<T>& shape, const T& item) {
  if (out.wantsRow()) {
    out.addRow(shape.row(item));
  } else if (out.wantsID()) {
    out.addID(shape.id(item));
  } else {
    encode(out.events(), item);
  }
}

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
