// Writing JSON: records encode into one small event interface, and writers consume the events.
// The JSON writer here applies the program's rules; the shell adds a YAML writer on the same
// events.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "larkspan/errors.hpp"
#include "larkspan/export.hpp"

namespace LARKSPAN_API larkspan {

struct Time;

// The events of one JSON value. Inside an object every value is preceded by key().
class Encoder {
 public:
  virtual ~Encoder() = default;
  virtual void beginObject() = 0;
  virtual void endObject() = 0;
  virtual void beginArray() = 0;
  virtual void endArray() = 0;
  virtual void key(std::string_view name) = 0;
  virtual void string(std::string_view value) = 0;
  virtual void integer(std::int64_t value) = 0;
  virtual void number(double value) = 0;
  // A number given as its JSON literal (raw members keep the exact text of their numbers).
  virtual void numberLiteral(std::string_view literal) = 0;
  virtual void boolean(bool value) = 0;
  virtual void null() = 0;
  // A member kept as its exact JSON text; writers re-emit it as the same JSON value. Text that
  // is not valid JSON is an encoding failure, reported by the writer's result.
  virtual void raw(std::string_view json) = 0;

  // A time as RFC 3339 text in its own offset.
  void time(const Time& t);
};

// A list of records: an array of each one's encoding.
template <class T>
void encode(Encoder& e, const std::vector<T>& items) {
  e.beginArray();
  for (const auto& item : items) encode(e, item);
  e.endArray();
}

// A value that may be absent: null when it is.
template <class T>
void encode(Encoder& e, const std::optional<T>& value) {
  if (value) {
    encode(e, *value);
  } else {
    e.null();
  }
}

// Any value that can be encoded: records pass `[&](Encoder& e) { encode(e, record); }`.
using Encodable = std::function<void(Encoder&)>;

template <class T>
Encodable encodable(const T& value) {
  return [&value](Encoder& e) { encode(e, value); };
}

// Program JSON: members in the order they are encoded, `<`, `>`, `&`, U+2028 and U+2029 as
// \u escapes, invalid UTF-8 as U+FFFD, `[]` and `{}` for empty collections. With an indent of
// 0 the text is compact; otherwise nested values are indented by that many spaces a level.
class JsonWriter final : public Encoder {
 public:
  explicit JsonWriter(int indent = 0) : indent_(indent) {}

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

  // The text written so far, or the first encoding failure (a raw member that is not JSON, a
  // number that is not finite).
  Result<std::string> finish() &&;

 private:
  void beforeValue();
  void newline();
  void open(char c);
  void close(char c);

  std::string out_;
  int indent_;
  int depth_ = 0;
  bool first_ = true;      // no member/element written yet at this level
  bool afterKey_ = false;  // the next value follows a key on the same line
  bool drained_ = false;   // some text has left through drain()
  Err err_;
};

// Encodes a value as program JSON (see JsonWriter).
Result<std::string> toJson(const Encodable& value, int indent = 0);

// Appends `s` as a JSON string literal under the program's escaping rules.
void appendJsonString(std::string& out, std::string_view s);

// Appends `v` as a JSON number: the shortest text that reads back as the same double, in
// exponent form only below 1e-6 or from 1e21 up. Returns false, appending nothing, when `v` is
// not finite.
[[nodiscard]] bool appendJsonNumber(std::string& out, double v);

// Replays JSON text as events into `enc`, members in their text order. Fails on text that is
// not JSON (including invalid UTF-8 and nesting deeper than the parser allows).
Err replayJson(std::string_view json, Encoder& enc);

}  // namespace larkspan
