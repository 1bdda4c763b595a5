// The helpers of the verify command, reachable by tests.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "command/io.hpp"
#include "larkspan/context.hpp"
#include "larkspan/errors.hpp"

namespace larkspan {
class JsonValue;
}

namespace larkspan::cli {

// The most a captured delivery or a raw body may hold: far above any delivery the gateway
// sends, and low enough that a wrong file (a disk image) is refused instead of swallowed.
inline constexpr std::size_t kMaxVerifyInput = 32u << 20;

// The whole input in writable memory of its own (a block mapped for it), readable for
// `capacity` bytes with zeros behind its end for the JSON parser's padding: a captured body is
// unescaped where it lies and its event read there, so a large capture is never copied into
// fresh memory a second time.
class InputText {
 public:
  // All of `in`, up to kMaxVerifyInput bytes (more is refused, and memory never grows past that
  // bound on the way); `expected` is the size it is known to have, or 0. The error is the reason
  // alone; a read ends at once when `ctx` is cancelled.
  static Result<InputText> read(const Context& ctx, command::Input& in, std::size_t expected);

  InputText(InputText&& other) noexcept;
  InputText& operator=(InputText&&) = delete;
  InputText(const InputText&) = delete;
  ~InputText();

  char* data() { return data_; }
  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  std::string_view view() const { return {data_, size_}; }

 private:
  InputText() = default;
  void* block_ = nullptr;
  std::size_t blockSize_ = 0;
  char* data_ = nullptr;
  std::size_t size_ = 0, capacity_ = 0;
};

// All of the input: standard input when `path` is empty or "-", otherwise the file, which must
// be a regular file. Either is refused past kMaxVerifyInput (InputText::read).
Result<InputText> readInput(const Context& ctx, command::Input& in, std::string_view path);

// The text of one captured header value: a string as it is, an array's elements joined with
// ", ", anything else as its JSON text.
std::string headerValue(JsonValue& v);

// What a signature is checked over: the headers, and the body where it lies in the input,
// readable for `capacity` bytes (the JSON parser's room included) so that the event is read
// there too.
struct signedInput {
  std::map<std::string, std::vector<std::string>> headers;
  std::string_view body;
  std::size_t capacity = 0;
};

// The headers and the body from `input`: a captured delivery, whose body is unescaped in place,
// or with `raw` the body itself and the headers from --header flags ("Name: value"). Errors are
// what verify reports.
Result<signedInput> signedInputOf(InputText& input, bool raw,
                                  const std::vector<std::string>& headerFlags);

// "content-type" -> "Content-Type".
std::string canonicalHeaderName(std::string_view name);

}  // namespace larkspan::cli
