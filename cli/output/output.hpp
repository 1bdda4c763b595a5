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

#include "command/io.hpp"
#include "larkspan/json.hpp"
#include "larkspan/timetext.hpp"
#include "output/tabwriter.hpp"

namespace larkspan::cli {

struct app;
class Spool;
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

// One record, built by name ({.fields = ..., .quiet = ...}); what is left out is empty.
struct recordView {
  std::vector<std::pair<std::string, std::string>> fields{};  // the table, in display order
  std::string quiet{};                                        // quiet mode's line, escaped
  Encodable value{};                                          // the record for JSON and YAML
  std::string note{};                                         // a line for stderr after the table
};

// A JSON or YAML document written as its events arrive and held in a spool until it is whole,
// so that a document of any length takes bounded memory and nothing of it is printed unless it
// is finished.
class spooledDocument {
 public:
  explicit spooledDocument(const app& a);
  ~spooledDocument();
  spooledDocument(const spooledDocument&) = delete;
  spooledDocument& operator=(const spooledDocument&) = delete;

  // The writer. Between two values is the time to call it again: what was written so far then
  // moves on to the spool once it has grown.
  Encoder& events();
  // The spool's failure, if any: the document can no longer be printed.
  Err error() const;
  // Ends the document (events must be balanced) and writes it to standard output.
  Err finish();

 private:
  const app& app_;
  std::unique_ptr<JsonWriter> json_;
  std::unique_ptr<YamlWriter> yaml_;
  std::unique_ptr<Spool> spool_;
};

// An aligned table whose rows are spooled as they come: the column widths grow with each row,
// and the table is laid out in a second pass over the spool when it is written. Every row has
// one cell per header; the layout is then that of TabWriter over the same lines.
class spooledTable {
 public:
  // The headers as they are shown (bold may wrap them in escaped segments).
  spooledTable(const app& a, std::vector<std::string> headers);
  ~spooledTable();
  spooledTable(const spooledTable&) = delete;
  spooledTable& operator=(const spooledTable&) = delete;

  // One row of cells as received: they are shown escaped (see appendVisible).
  void addRow(const std::vector<std::string>& cells);
  bool anyRows() const { return rows_ > 0; }
  Err error() const;
  // The header and every row, laid out, in pieces of bounded size.
  Err writeTo(command::Output& out);

 private:
  std::vector<std::string> headers_;
  std::vector<std::uint32_t> widths_;  // per column, its widest cell so far in columns
  std::unique_ptr<Spool> spool_;       // the rows, escaped, cells split by tabs
  std::string line_;
  std::size_t rows_ = 0;
};

// Builds one list's output as its items arrive, in the form the run asked for (a table, JSON,
// YAML or bare ids), and prints it at the end: a walk of many pages holds the text it will print
// (past a few megabytes in a temporary file), never the records, and a walk that fails part-way
// prints nothing.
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
  bool anyItems() const { return any_; }
  // A failure to hold the output (see Spool): a walk can stop at once, for finish would fail.
  Err error() const;
  Err finish();

 private:
  enum class form { quiet, table, structured };
  const app& app_;
  form form_;
  std::string next_;
  std::string line_;  // an id line being built
  std::unique_ptr<Spool> ids_;
  std::unique_ptr<spooledTable> table_;
  std::unique_ptr<spooledDocument> doc_;
  bool any_ = false;        // an item was added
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

// A string member of a JSON object that is left out when the value is empty.
void stringIfSet(Encoder& e, std::string_view key, const std::string& value);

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
