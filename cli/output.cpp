// How results reach standard output: tables, JSON, YAML or bare ids.
#include "output.hpp"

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
  std::string flat;
  flat.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') {
      flat += ' ';
      ++i;
    } else {
      flat += (c == '\r' || c == '\n' || c == '\t') ? ' ' : c;
    }
  }
  if (n <= 0) return {};
  if (utf8::count(flat) <= static_cast<std::size_t>(n)) return flat;
  // Cut after n-1 characters (or 1 when n is 1), never inside a character.
  std::size_t keep = n > 1 ? static_cast<std::size_t>(n - 1) : 1;
  std::size_t at = 0;
  for (std::size_t k = 0; k < keep; ++k) at += utf8::decode(flat, at).len;
  flat.resize(at);
  if (n > 1) flat += "…";
  return flat;
}

// ---- Emitting -------------------------------------------------------------------------------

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
void appendCell(std::string& line, std::string_view cell) {
  line += visibleControls(cell, false);
}

}  // namespace

Err app::emitList(const listView& v) const {
  if (quiet) {
    std::string text;
    for (const auto& id : v.ids) text += id + "\n";
    (void)stdout_->write(text);
    return nullptr;
  }
  if (output == "json" || output == "yaml") {
    Encodable items = v.items ? v.items : Encodable([](Encoder& e) {
      e.beginArray();
      e.endArray();
    });
    if (v.next.empty()) return emitStructured(items);
    return emitStructured([&](Encoder& e) {
      e.beginObject();
      e.key("items");
      items(e);
      e.key("next_cursor");
      e.string(v.next);
      e.endObject();
    });
  }
  TabWriter w = newTabWriter();
  std::string line;
  for (std::size_t i = 0; i < v.headers.size(); ++i) {
    if (i) line += '\t';
    line += bold(v.headers[i]);
  }
  line += '\n';
  w.write(line);
  for (const auto& row : v.rows) {
    line.clear();
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i) line += '\t';
      appendCell(line, row[i]);
    }
    line += '\n';
    w.write(line);
  }
  if (Err e = w.flush()) return e;
  if (!v.next.empty()) (void)stderr_->write("next_cursor: " + v.next + "\n");
  return nullptr;
}

Err app::emitRecord(const recordView& v) const {
  if (quiet) {
    if (!v.quiet.empty()) (void)stdout_->write(v.quiet + "\n");
    return nullptr;
  }
  if (output == "json" || output == "yaml") return emitStructured(v.value);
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
  if (!v.note.empty()) (void)stderr_->write(v.note + "\n");
  return nullptr;
}

Err app::emitStructured(const Encodable& value) const {
  auto text = output == "yaml" ? toYaml(value) : toJson(value, 2);
  if (!text) return text.error();
  if (output != "yaml") text->push_back('\n');
  return stdout_->write(*text);
}

}  // namespace larkspan::cli
