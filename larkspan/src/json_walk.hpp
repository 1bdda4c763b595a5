// Walking a parsed JSON value (simdjson On-Demand) event by event: how raw members are replayed
// into writers, and how a whole document is checked before decoders read parts of it.
#pragma once

#include <simdjson.h>

#include "larkspan/json.hpp"

namespace larkspan {

// Takes every event and keeps nothing: walking into it only checks a value.
class Discard final : public Encoder {
 public:
  void beginObject() override {}
  void endObject() override {}
  void beginArray() override {}
  void endArray() override {}
  void key(std::string_view) override {}
  void string(std::string_view) override {}
  void integer(std::int64_t) override {}
  void number(double) override {}
  void numberLiteral(std::string_view) override {}
  void boolean(bool) override {}
  void null() override {}
  void raw(std::string_view) override {}
};

// Hands `v` and everything inside it to `enc`, members in their text order, and stops at the
// first error, never touching the value again after it. Numbers must be JSON literals; they
// are passed on as written. `depth` is the nesting of `v` (1 for a document's root); deeper
// than 1000 levels is DEPTH_ERROR.
simdjson::error_code walkJson(simdjson::ondemand::value& v, Encoder& enc, int depth);

// The string value `v` checked as the parser checks a string (its escapes, surrogate pairs
// included) where it lies, without the parser's own string buffer. Consumes `v` as get_string
// does.
simdjson::error_code checkString(simdjson::ondemand::value& v);

// The text of the string value `v` between its quotes, escapes and all, where it lies in the
// document. Leaves `v` unread.
simdjson::error_code escapedString(simdjson::ondemand::value& v, std::string_view& text);

// Unescapes a string's text in place: the `size` bytes from `text` are what lies between its
// quotes. The unescaped text is written from `text` on and `size` becomes its length; what lies
// behind it up to the old end is left as it was. Checks the escapes as checkString does.
simdjson::error_code unescapeInPlace(char* text, std::size_t& size);

// Whether the document is exactly one JSON object or array, every part of it well formed, and
// nothing after it. Leaves the document at its end: rewind it before reading it again.
simdjson::error_code checkWhole(simdjson::ondemand::document& doc);

}  // namespace larkspan
