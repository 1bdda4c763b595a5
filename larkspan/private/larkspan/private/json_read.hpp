// Reading a small JSON document (the config file, a captured delivery) with the library's own
// parser, for the shell. A whole document or nothing: every part of it is checked before the
// callback runs. Members come in text order, and a member of the wrong type is an error that
// names it ("member \"profiles\": ..."), as the library's record decoders report.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "larkspan/errors.hpp"
#include "larkspan/export.hpp"

namespace LARKSPAN_API larkspan {

// A value inside a document being read; valid only within the callback that receives it.
class JsonValue;

namespace jsonread {

using ValueFunc = std::function<Err(JsonValue& value)>;
using MemberFunc = std::function<Err(std::string_view key, JsonValue& value)>;

// Parses `text` as one JSON object or array and hands its root to `fn`. The text gains room
// for the parser's padding behind its end.
Err document(std::string& text, const ValueFunc& fn);
// Bytes the parser may read behind the end of a text.
inline constexpr std::size_t kParsePadding = 64;
// The same over text readable for `capacity` bytes: with room for the padding it is parsed where
// it lies (a file mapped into memory), without it a copy is.
Err document(const char* data, std::size_t size, std::size_t capacity, const ValueFunc& fn);
// Calls fn(key, value) for each member of an object.
Err members(JsonValue& v, const MemberFunc& fn);
// Whether the value is null; a value of another type is left unread.
bool isNull(JsonValue& v);
// A string; null leaves `out` unchanged.
Err string(JsonValue& v, std::string& out);
// A large string read without a copy: its text between the quotes, escapes and all, where it
// lies in the document's text. Once the document is closed, unescapeInPlace turns it into the
// string in the caller's (writable) copy of that text.
Err escapedString(JsonValue& v, std::string_view& text);
// Unescapes, in place, the `size` bytes of text that escapedString gave: the string is written
// from `text` on and `size` becomes its length; the bytes behind it up to the old end keep what
// they held.
Err unescapeInPlace(char* text, std::size_t& size);
// Whether the value is a string, or an array; the value is left unread.
bool isString(JsonValue& v);
bool isArray(JsonValue& v);
// Calls fn(element) for each element of an array.
Err elements(JsonValue& v, const ValueFunc& fn);
// The exact JSON text of the value.
Err raw(JsonValue& v, std::string& out);

}  // namespace jsonread
}  // namespace larkspan
