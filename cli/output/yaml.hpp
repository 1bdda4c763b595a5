// The program's YAML, written straight from encoder events: block style with two-space
// indentation, `[]` and `{}` for empty collections, plain scalars where a reader takes them back
// as the same string, quotes or a literal block where it would not. What is written always reads
// back as the JSON value the same events make.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "larkspan/errors.hpp"
#include "larkspan/json.hpp"

namespace larkspan::cli {

class YamlWriter final : public larkspan::Encoder {
 public:
  YamlWriter() = default;

  void beginObject() override;
  void endObject() override;
  void beginArray() override;
  void endArray() override;
  void key(std::string_view name) override;
  void string(std::string_view value) override;
  void integer(std::int64_t value) override;
  void number(double value) override;
  void numberLiteral(std::string_view literal) override;
  void boolean(bool value) override;
  void null() override;
  void raw(std::string_view json) override;

  // A long document can leave the writer in pieces: pending() is the text written since the
  // last drain(), which drops it; the writer keeps its place, and finish() returns the rest.
  std::string_view pending() const { return out_; }
  void drain();

  // The document (or its rest after drains), ending with a newline, or the first encoding
  // failure (a raw member that is not JSON, a number that is not finite, unbalanced events).
  larkspan::Result<std::string> finish() &&;

 private:
  struct Frame {
    int indent;  // column of the entries
    bool map;
    bool sameLine;     // the first entry continues the line of a "-" (or of a "? key" ":")
    bool top;          // the document itself
    bool any = false;  // an entry has been started
  };
  // Where a value goes: the column of a collection's entries or of a block scalar's lines.
  struct Place {
    int indent;
    bool sameLine;
    bool top;
  };

  // Whether the text so far, drained pieces included, ends inside a line.
  bool inLine() const { return out_.empty() ? drainedInLine_ : out_.back() != '\n'; }
  Place beginValue();
  void beginEntry(Frame& f);
  void newLine(int indent);
  void scalar(std::string_view text);
  void open(bool map);
  void close(bool map);
  void writeString(std::string_view s, int blockIndent, bool isKey);

  std::string out_;
  std::vector<Frame> frames_;
  std::string scratch_;  // a string with invalid UTF-8 replaced
  bool complexKey_ = false;
  bool wroteRoot_ = false;
  bool drained_ = false;        // some text has left through drain()
  bool drainedInLine_ = false;  // and it ended inside a line
  larkspan::Err err_;
};

// Encodes a value as the program's YAML (see YamlWriter).
larkspan::Result<std::string> toYaml(const larkspan::Encodable& value);

}  // namespace larkspan::cli
