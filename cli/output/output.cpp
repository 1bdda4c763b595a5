// How results reach standard output: tables, JSON, YAML or bare ids.
#include "output/output.hpp"

#include <algorithm>
#include <charconv>

#include "app.hpp"
#include "errors/errors.hpp"
#include "larkspan/private/utf8.hpp"
#include "output/display_width.hpp"
#include "output/safetext.hpp"
#include "output/spool.hpp"
#include "output/tabwriter.hpp"
#include "output/yaml.hpp"

namespace larkspan::cli {

void stringIfSet(Encoder& e, std::string_view key, const std::string& value) {
  if (value.empty()) return;
  e.key(key);
  e.string(value);
}

// ---- Cell formatters ----------------------------------------------------------------------

std::string strOrDash(const std::optional<std::string>& s) {
  return s && !s->empty() ? *s : std::string("-");
}

std::string dashIfEmpty(std::string_view s) {
  return s.empty() ? "-" : std::string(s);
}

std::string intOrDash(const std::optional<std::int64_t>& n) {
  return n ? itoa(*n) : "-";
}

std::string boolStr(bool b) {
  return b ? "true" : "false";
}

std::string fmtTime(const Time& t) {
  return t.isZero() ? "-" : formatRFC3339UTC(t);
}

std::string timeOrDash(const std::optional<Time>& t) {
  return t ? fmtTime(*t) : "-";
}

std::string fmtMillis(std::int64_t millis) {
  return millis == 0 ? "-" : formatRFC3339UTC(timeFromUnixMillis(millis));
}

std::string truncate(std::string_view s, int n) {
  if (n <= 0) return {};
  // One pass: line breaks and tabs become spaces (CR LF as one), and the cut falls after n-1
  // characters (or 1 when n is 1), never inside a character.
  const std::size_t limit = static_cast<std::size_t>(n);
  const std::size_t keep = n > 1 ? limit - 1 : 1;
  std::string out;
  out.reserve(std::min(s.size(), 4 * limit));
  std::size_t chars = 0;
  std::size_t cut = 0;  // bytes of `out` within the first `keep` characters
  for (std::size_t i = 0; i < s.size();) {
    if (chars == keep) cut = out.size();
    if (chars == limit) {
      out.resize(cut);
      if (n > 1) out += "…";
      return out;
    }
    char c = s[i];
    if (c == '\r' || c == '\n' || c == '\t') {
      out += ' ';
      i += (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ? 2 : 1;
    } else {
      std::size_t len = static_cast<unsigned char>(c) < 0x80 ? 1 : utf8::decode(s, i).len;
      out.append(s.substr(i, len));
      i += len;
    }
    ++chars;
  }
  return out;
}

// ---- Emitting -------------------------------------------------------------------------------

std::optional<outputFormat> parseOutputFormat(std::string_view text) {
  if (text == "table") return outputFormat::table;
  if (text == "json") return outputFormat::json;
  if (text == "yaml") return outputFormat::yaml;
  return std::nullopt;
}

std::string app::bold(std::string_view text) const {
  if (!color) return std::string(text);
  std::string s;
  s += kTabEscape;
  s += "\033[1m";
  s += kTabEscape;
  s += text;
  s += kTabEscape;
  s += "\033[0m";
  s += kTabEscape;
  return s;
}

TabWriter app::newTabWriter() const {
  return TabWriter(*stdout_);
}

namespace {

// A cell as the terminal will show it: text from strangers cannot move the cursor, recolour or
// reorder the screen, and a tab or line break cannot break the columns.
void appendCell(std::string& line, std::string_view cell) {
  appendVisible(line, cell, false);
}

// A line of its own for scripts (an id, a cursor): the text as sent, unless it holds something
// that would act on the terminal or split the line, which is shown escaped instead.
void appendLine(std::string& out, std::string_view text) {
  appendVisible(out, text, false);
  out += '\n';
}

}  // namespace

// ---- Spooled output ----------------------------------------------------------------------

namespace {

// Rendered output up to this size stays in memory, and what goes beyond it to a temporary file:
// a few megabytes cover every single page and most walks. LARKSPAN_SPOOL_BYTES sets another
// size (tests use it to reach the file with little output).
constexpr std::size_t kSpoolBytes = std::size_t{4} << 20;
// The writers hand their text on to the spool in pieces of about this size.
constexpr std::size_t kDrainBytes = std::size_t{64} << 10;
// And tables reach the stream in pieces of about this size.
constexpr std::size_t kWriteBytes = std::size_t{256} << 10;

std::unique_ptr<Spool> newSpool(const app& a) {
  auto env = [&a](std::string_view name) { return a.env ? a.env(name) : std::string(); };
  std::size_t threshold = kSpoolBytes;
  const std::string set = env("LARKSPAN_SPOOL_BYTES");
  std::size_t n = 0;
  auto [end, ec] = std::from_chars(set.data(), set.data() + set.size(), n);
  if (!set.empty() && ec == std::errc() && end == set.data() + set.size()) threshold = n;
  std::string dir = env("TMPDIR");
  return std::make_unique<Spool>(dir.empty() ? "/tmp" : dir, threshold);
}

// The display width outside escaped segments: the width the table gives a cell.
std::uint32_t cellWidth(std::string_view cell) {
  std::size_t width = 0;
  for (bool escaped = false;; escaped = !escaped) {
    const std::size_t mark = cell.find(kTabEscape);
    if (!escaped) width += displayWidth(cell.substr(0, mark));
    if (mark == std::string_view::npos) break;
    cell.remove_prefix(mark + 1);
  }
  return static_cast<std::uint32_t>(width);
}

// Appends a cell as shown: the escape marks dropped, padded to `width` unless it is the last.
void appendLaidOut(std::string& out, std::string_view cell, std::uint32_t width, bool last) {
  if (cell.find(kTabEscape) == std::string_view::npos) {
    out.append(cell);
  } else {
    for (char c : cell) {
      if (c != kTabEscape) out += c;
    }
  }
  if (!last) out.append(width + kCellPadding - cellWidth(cell), ' ');
}

}  // namespace

spooledDocument::spooledDocument(const app& a) : app_(a), spool_(newSpool(a)) {
  if (a.outputAs == outputFormat::yaml) {
    yaml_ = std::make_unique<YamlWriter>();
  } else {
    json_ = std::make_unique<JsonWriter>(2);
  }
}

spooledDocument::~spooledDocument() = default;

Encoder& spooledDocument::events() {
  if (json_) {
    if (json_->pending().size() >= kDrainBytes) {
      spool_->write(json_->pending());
      json_->drain();
    }
    return *json_;
  }
  if (yaml_->pending().size() >= kDrainBytes) {
    spool_->write(yaml_->pending());
    yaml_->drain();
  }
  return *yaml_;
}

Err spooledDocument::error() const {
  return spool_->error();
}

Err spooledDocument::finish() {
  auto rest = json_ ? std::move(*json_).finish() : std::move(*yaml_).finish();
  if (!rest) return rest.error();
  if (json_) rest->push_back('\n');
  spool_->write(*rest);
  return spool_->replay([this](std::string_view piece) { return app_.stdout_->write(piece); });
}

spooledTable::spooledTable(const app& a, std::vector<std::string> headers)
    : headers_(std::move(headers)), spool_(newSpool(a)) {
  for (const auto& h : headers_) widths_.push_back(cellWidth(h));
}

spooledTable::~spooledTable() = default;

void spooledTable::addRow(const std::vector<std::string>& cells) {
  if (cells.size() > widths_.size()) widths_.resize(cells.size(), 0);
  line_.clear();
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i) line_ += '\t';
    const std::size_t start = line_.size();
    appendCell(line_, cells[i]);
    const auto width = cellWidth(std::string_view(line_).substr(start));
    widths_[i] = std::max(widths_[i], width);
  }
  line_ += '\n';
  spool_->write(line_);
  ++rows_;
}

Err spooledTable::error() const {
  return spool_->error();
}

Err spooledTable::writeTo(command::Output& out) {
  std::string text;
  text.reserve(kWriteBytes + 4096);
  for (std::size_t i = 0; i < headers_.size(); ++i) {
    appendLaidOut(text, headers_[i], widths_[i], i + 1 == headers_.size());
  }
  text += '\n';
  // A row's cells hold no tabs and no line ends (they are escaped), so both split the spool
  // back into cells and rows. A row may be cut between two pieces: its start waits in `carry`.
  std::string carry;
  auto layOut = [&](std::string_view row) {
    for (std::size_t i = 0;; ++i) {
      const std::size_t tab = row.find('\t');
      const bool last = tab == std::string_view::npos;
      appendLaidOut(text, row.substr(0, tab), i < widths_.size() ? widths_[i] : 0, last);
      if (last) break;
      row.remove_prefix(tab + 1);
    }
    text += '\n';
  };
  Err failed = spool_->replay([&](std::string_view piece) -> Err {
    for (;;) {
      const std::size_t nl = piece.find('\n');
      if (nl == std::string_view::npos) break;
      if (carry.empty()) {
        layOut(piece.substr(0, nl));
      } else {
        carry.append(piece.substr(0, nl));
        layOut(carry);
        carry.clear();
      }
      piece.remove_prefix(nl + 1);
      if (text.size() >= kWriteBytes) {
        if (Err e = out.write(text)) return e;
        text.clear();
      }
    }
    carry.append(piece);
    return nullptr;
  });
  if (failed) return failed;
  return out.write(text);
}

listOutput::listOutput(const app& a, const std::vector<std::string>& headers, std::string next)
    : app_(a), next_(std::move(next)) {
  if (a.quiet) {
    form_ = form::quiet;
    ids_ = newSpool(a);
  } else if (a.outputAs != outputFormat::table) {
    form_ = form::structured;
    doc_ = std::make_unique<spooledDocument>(a);
    if (!next_.empty()) {
      Encoder& e = doc_->events();
      e.beginObject();
      e.key("items");
    }
  } else {
    form_ = form::table;
    std::vector<std::string> shown;
    for (const auto& h : headers) shown.push_back(a.bold(h));
    table_ = std::make_unique<spooledTable>(a, std::move(shown));
  }
}

listOutput::~listOutput() = default;

void listOutput::addRow(const std::vector<std::string>& cells) {
  any_ = true;
  table_->addRow(cells);
}

void listOutput::addID(std::string_view id) {
  any_ = true;
  line_.clear();
  appendLine(line_, id);
  ids_->write(line_);
}

Encoder& listOutput::events() {
  any_ = true;
  Encoder& e = doc_->events();
  if (!opened_) {
    e.beginArray();
    opened_ = true;
  }
  return e;
}

void listOutput::addAll(const Encodable& items) {
  if (!items) return;
  any_ = true;
  allAtOnce_ = true;
  items(doc_->events());
}

Err listOutput::error() const {
  switch (form_) {
    case form::quiet:
      return ids_->error();
    case form::table:
      return table_->error();
    case form::structured:
      break;
  }
  return doc_->error();
}

Err listOutput::finish() {
  switch (form_) {
    case form::quiet:
      // Quiet lines are a convenience for scripts: a failed write is not worth a report.
      if (Err e = ids_->error()) return e;
      (void)ids_->replay([this](std::string_view piece) { return app_.stdout_->write(piece); });
      return nullptr;
    case form::table:
      if (Err e = table_->error()) return e;
      if (Err e = table_->writeTo(*app_.stdout_)) return e;
      if (!next_.empty()) {
        std::string line = "next_cursor: ";
        appendLine(line, next_);
        (void)app_.stderr_->write(line);
      }
      return nullptr;
    case form::structured:
      break;
  }
  Encoder& e = doc_->events();
  if (opened_) {
    e.endArray();
  } else if (!allAtOnce_) {  // no items: an empty list, never null
    e.beginArray();
    e.endArray();
  }
  if (!next_.empty()) {
    e.key("next_cursor");
    e.string(next_);
    e.endObject();
  }
  return doc_->finish();
}

Err app::emitList(const listView& v) const {
  listOutput out(*this, v.headers, v.next);
  if (out.wantsRow()) {
    for (const auto& row : v.rows) out.addRow(row);
  } else if (out.wantsID()) {
    for (const auto& id : v.ids) out.addID(id);
  } else {
    out.addAll(v.items);
  }
  return out.finish();
}

Err app::emitRecord(const recordView& v) const {
  if (quiet) {
    if (!v.quiet.empty()) {
      std::string line;
      appendLine(line, v.quiet);
      (void)stdout_->write(line);
    }
    return nullptr;
  }
  if (outputAs != outputFormat::table) return emitStructured(v.value);
  TabWriter w = newTabWriter();
  std::string line;
  for (const auto& [key, value] : v.fields) {
    line = bold(key);
    line += '\t';
    appendCell(line, value);
    line += '\n';
    w.write(line);
  }
  if (Err e = w.flush()) return e;
  if (!v.note.empty()) (void)stderr_->write(visibleControls(v.note, true) + "\n");
  return nullptr;
}

Err app::emitStructured(const Encodable& value) const {
  const bool yaml = outputAs == outputFormat::yaml;
  auto text = yaml ? toYaml(value) : toJson(value, 2);
  if (!text) return text.error();
  if (!yaml) text->push_back('\n');
  return stdout_->write(*text);
}

}  // namespace larkspan::cli
