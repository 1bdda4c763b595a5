// How results reach standard output: tables, JSON, YAML or bare ids.
#include "output.hpp"

#include <algorithm>

#include "app.hpp"
#include "errors.hpp"
#include "larkspan/utf8.hpp"
#include "safetext.hpp"
#include "tabwriter.hpp"
#include "yaml.hpp"

namespace larkspan::cli {

// ---- Cell formatters ----------------------------------------------------------------------

std::string strOrDash(const std::optional<std::string>& s) {
  return s && !s->empty() ? *s : std::string("-");
}

std::string dashIfEmpty(std::string_view s) { return s.empty() ? "-" : std::string(s); }

std::string intOrDash(const std::optional<std::int64_t>& n) { return n ? itoa(*n) : "-"; }

std::string boolStr(bool b) { return b ? "true" : "false"; }

std::string fmtTime(const Time& t) { return t.isZero() ? "-" : formatRFC3339UTC(t); }

std::string timeOrDash(const std::optional<Time>& t) { return t ? fmtTime(*t) : "-"; }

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

TabWriter app::newTabWriter() const { return TabWriter(*stdout_); }

namespace {

// A cell as the terminal will show it: text from strangers cannot move the cursor, recolour or
// reorder the screen, and a tab or line break cannot break the columns.
void appendCell(std::string& line, std::string_view cell) { appendVisible(line, cell, false); }

// A line of its own for scripts (an id, a cursor): the text as sent, unless it holds something
// that would act on the terminal or split the line, which is shown escaped instead.
void appendLine(std::string& out, std::string_view text) {
  appendVisible(out, text, false);
  out += '\n';
}

}  // namespace

listOutput::listOutput(const app& a, const std::vector<std::string>& headers, std::string next)
    : app_(a), next_(std::move(next)) {
  if (a.quiet) {
    form_ = form::quiet;
  } else if (a.outputAs != outputFormat::table) {
    form_ = form::structured;
    yaml_ = a.outputAs == outputFormat::yaml;
    if (yaml_) {
      encoder_ = std::make_unique<YamlWriter>();
    } else {
      encoder_ = std::make_unique<JsonWriter>(2);
    }
    if (!next_.empty()) {
      encoder_->beginObject();
      encoder_->key("items");
    }
  } else {
    form_ = form::table;
    table_ = std::make_unique<TabWriter>(*a.stdout_);
    for (std::size_t i = 0; i < headers.size(); ++i) {
      if (i) text_ += '\t';
      text_ += a.bold(headers[i]);
    }
    text_ += '\n';
    table_->write(text_);
  }
}

listOutput::~listOutput() = default;

void listOutput::addRow(const std::vector<std::string>& cells) {
  text_.clear();
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i) text_ += '\t';
    appendCell(text_, cells[i]);
  }
  text_ += '\n';
  table_->write(text_);
}

void listOutput::addID(std::string_view id) {
  appendLine(text_, id);
}

Encoder& listOutput::events() {
  if (!opened_) {
    encoder_->beginArray();
    opened_ = true;
  }
  return *encoder_;
}

void listOutput::addAll(const Encodable& items) {
  if (!items) return;
  allAtOnce_ = true;
  items(*encoder_);
}

Err listOutput::finish() {
  switch (form_) {
    case form::quiet:
      // Quiet lines are a convenience for scripts: a failed write is not worth a report.
      (void)app_.stdout_->write(text_);
      return nullptr;
    case form::table:
      if (Err e = table_->flush()) return e;
      if (!next_.empty()) {
        std::string line = "next_cursor: ";
        appendLine(line, next_);
        (void)app_.stderr_->write(line);
      }
      return nullptr;
    case form::structured:
      break;
  }
  Encoder& e = *encoder_;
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
  auto text = yaml_ ? std::move(static_cast<YamlWriter&>(e)).finish()
                    : std::move(static_cast<JsonWriter&>(e)).finish();
  if (!text) return text.error();
  if (!yaml_) text->push_back('\n');
  return app_.stdout_->write(*text);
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
