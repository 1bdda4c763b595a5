// The helpers of the verify command, reachable by tests.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "command/io.hpp"
#include "larkspan/errors.hpp"

namespace larkspan {
class JsonValue;
}

namespace larkspan::cli {

// The most a captured delivery or a raw body may hold: far above any delivery the gateway
// sends, and low enough that a wrong file (a disk image) is refused instead of swallowed.
inline constexpr std::size_t kMaxVerifyInput = 32u << 20;

// The whole input, readable for `capacity` bytes: a regular file is mapped into memory with
// zeros behind its end for the JSON parser's padding (a large capture is then read where the
// system keeps it, not copied page by page into fresh memory); anything else is read into
// `text`.
class InputText {
 public:
  InputText() = default;
  explicit InputText(std::string text);
  InputText(InputText&& other) noexcept;
  InputText& operator=(InputText&&) = delete;
  InputText(const InputText&) = delete;
  ~InputText();

  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  std::string_view view() const { return {data_, size_}; }

 private:
  friend Result<InputText> readInput(command::Input& in, std::string_view path);
  std::string text_;
  void* mapping_ = nullptr;
  std::size_t mappingSize_ = 0;
  const char* data_ = "";
  std::size_t size_ = 0, capacity_ = 0;
};

// All of the input: standard input when `path` is empty or "-", otherwise the file.
Result<InputText> readInput(command::Input& in, std::string_view path);

// The text of one captured header value: a string as it is, an array's elements joined with
// ", ", anything else as its JSON text.
std::string headerValue(JsonValue& v);

// What a signature is checked over: the headers and the body, with the JSON parser's room kept
// behind the body so that the event is read where it lies.
struct signedInput {
  std::map<std::string, std::vector<std::string>> headers;
  std::string body;
};

// The headers and the body from `input`: a captured delivery, or with `raw` the body itself
// and the headers from --header flags ("Name: value"). Errors are what verify reports.
Result<signedInput> signedInputOf(const InputText& input, bool raw,
                                  const std::vector<std::string>& headerFlags);

// "content-type" -> "Content-Type".
std::string canonicalHeaderName(std::string_view name);

}  // namespace larkspan::cli
