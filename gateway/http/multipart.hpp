// A multipart/form-data body read as it arrives, the way a browser form or an upload client
// posts a file to storage: parts come out one by one, and a part's content is handed on in
// pieces, so a reader never holds more than a delimiter's length of it.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace gateway {

// What the headers of one part say.
struct FormPartHead {
  std::string name;                     // of the form field; every part has one
  std::optional<std::string> filename;  // a file part names its file; a plain field does not
  std::string contentType;              // as the part gave it; empty when it gave none
};

class MultipartReader {
 public:
  // Each callback answers false to stop reading (the body then counts as refused).
  struct Handler {
    std::function<bool(const FormPartHead&)> begin;
    std::function<bool(std::string_view)> data;  // the next piece of the part's content
    std::function<bool()> end;
  };

  // The boundary as the Content-Type gave it (see `formBoundary`).
  MultipartReader(std::string boundary, Handler handler);

  // The next bytes of the body; false once the body is malformed or a callback said stop.
  bool feed(std::string_view bytes);
  // After the last byte: false when the closing boundary never came (or reading had stopped).
  bool finish();

  bool failed() const { return state_ == State::Failed; }
  // Why the body was refused; empty when a callback stopped the reading.
  const std::string& error() const { return error_; }

 private:
  enum class State { Preamble, BoundaryLine, Headers, Body, Epilogue, Failed };

  bool step();
  bool fail(std::string why);
  bool readHeaderLine(std::string_view line);
  bool endHeaders();

  std::string delimiter_;  // CRLF, "--" and the boundary
  Handler handler_;
  State state_ = State::Preamble;
  std::string pending_;  // bytes received and not yet handed on
  std::size_t headerBytes_ = 0;
  bool sawDisposition_ = false;
  FormPartHead head_;
  std::string error_;
};

// The boundary of a "multipart/form-data; boundary=..." media type (the parameter quoted or
// not); none for any other type, or for a boundary that is missing or not one RFC 2046 allows.
std::optional<std::string> formBoundary(std::string_view contentType);

}  // namespace gateway
