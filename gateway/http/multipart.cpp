/*
 * Takes the boundary out of a multipart/form-data media type and cuts a body at it while the bytes
 * still arrive. Bytes given to feed() join `pending_`, and step() moves from state to state until
 * it needs more of them. A part is reported as begin(), then data() for any content, then end().
 * finish() must follow the last bytes, as it reports a body cut short. Failure is final for a
 * reader.
 */
#include "gateway/http/multipart.hpp"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

#include "gateway/http/grammar.hpp"

namespace gateway {
namespace {

// A part's headers are a few short lines; anything longer is not a form a client made.
constexpr std::size_t kMaxHeaderBytes = 8u << 10;
// Blanks RFC 2046 lets follow a boundary before its line ends.
constexpr std::size_t kMaxPadding = 64;
// With "\r\n--" in front, a delimiter has at most 74 bytes, so step() holds back at most 73 bytes
// of content.
constexpr std::size_t kMaxBoundary = 70;

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

// A header value of the form `main; name=value; name="quoted \" value"`: the main value and
// the parameters in order, names lower-cased. None when the text does not have that form.
struct HeaderValue {
  std::string main;
  std::vector<std::pair<std::string, std::string>> params;
};

// At the top of the loop `i` stands on a ';' or at the end. For `form-data; name="a\"b";
// filename=x` the result is main `form-data`, then name `a"b` and filename `x`.
std::optional<HeaderValue> parseHeaderValue(std::string_view text) {
  HeaderValue value;
  std::size_t semicolon = text.find(';');
  value.main = asciiLower(trimmed(text.substr(0, semicolon)));
  if (value.main.empty()) return std::nullopt;
  std::size_t i = semicolon == std::string_view::npos ? text.size() : semicolon;
  auto skipBlanks = [&] {
    while (i < text.size() && isBlank(text[i])) ++i;
  };
  while (i < text.size()) {
    ++i;  // the ';'
    skipBlanks();
    if (i == text.size()) break;  // a final ';' says nothing
    std::size_t nameStart = i;
    while (i < text.size() && isTokenByte(static_cast<unsigned char>(text[i]))) ++i;
    std::string name = asciiLower(text.substr(nameStart, i - nameStart));
    // No blank may stand before the '=', and an empty parameter, as in `a;;b=1`, is refused too.
    if (name.empty() || i == text.size() || text[i] != '=') return std::nullopt;
    ++i;
    std::string paramValue;
    if (i < text.size() && text[i] == '"') {
      // A quoted string: a backslash takes the next character as it is.
      bool closed = false;
      for (++i; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
          paramValue.push_back(text[++i]);
        } else if (text[i] == '"') {
          closed = true;
          ++i;
          break;
        } else {
          paramValue.push_back(text[i]);
        }
      }
      if (!closed) return std::nullopt;
    } else {
      std::size_t start = i;
      while (i < text.size() && isTokenByte(static_cast<unsigned char>(text[i]))) ++i;
      paramValue = std::string(text.substr(start, i - start));
      // An unquoted value needs at least one token byte, while a quoted one may be empty:
      // `filename=""` is kept as an empty string.
      if (paramValue.empty()) return std::nullopt;
    }
    skipBlanks();
    if (i < text.size() && text[i] != ';') return std::nullopt;
    for (const auto& [seen, ignored] : value.params) {
      if (seen == name) return std::nullopt;  // which of two values would count is anyone's guess
    }
    value.params.emplace_back(std::move(name), std::move(paramValue));
  }
  return value;
}

// `name` must be given in lower case. The pointer leads into `value` and is good only as long as
// that lives; null means the parameter is absent.
const std::string* param(const HeaderValue& value, std::string_view name) {
  for (const auto& [key, text] : value.params) {
    if (key == name) return &text;
  }
  return nullptr;
}

// CR and LF are not allowed, so a delimiter has its line break only at its start. A space at the
// end would look like the blanks that may follow a boundary.
bool validBoundary(std::string_view boundary) {
  if (boundary.empty() || boundary.size() > kMaxBoundary || boundary.back() == ' ') return false;
  return std::ranges::all_of(boundary, [](unsigned char c) {
    return std::isalnum(c) ||
           std::string_view("'()+_,-./:=? ").find(static_cast<char>(c)) != std::string_view::npos;
  });
}

}  // namespace

// The type matches in any case, but the boundary keeps its own, because the body is compared with
// it byte for byte.
std::optional<std::string> formBoundary(std::string_view contentType) {
  std::optional<HeaderValue> value = parseHeaderValue(contentType);
  if (!value || value->main != "multipart/form-data") return std::nullopt;
  const std::string* boundary = param(*value, "boundary");
  if (!boundary || !validBoundary(*boundary)) return std::nullopt;
  return *boundary;
}

// The boundary is not checked here, so it should come from formBoundary(). All three callbacks
// must be set, as they are called without a test.
MultipartReader::MultipartReader(std::string boundary, Handler handler)
    : delimiter_("\r\n--" + boundary), handler_(std::move(handler)) {
  // The first boundary may open the body without a line break before it.
  pending_ = "\r\n";
}

bool MultipartReader::feed(std::string_view bytes) {
  if (state_ == State::Failed) return false;
  if (state_ == State::Epilogue) return true;  // what follows the closing boundary is ignored
  pending_.append(bytes);
  return step();
}

// On false the last part may have had begin() and data() but no end(), so what was taken from it
// is incomplete.
bool MultipartReader::finish() {
  if (state_ == State::Epilogue) return true;
  if (state_ != State::Failed) fail("the body ends before its closing boundary");
  return false;
}

bool MultipartReader::fail(std::string why) {
  state_ = State::Failed;
  error_ = std::move(why);
  pending_.clear();
  return false;
}

bool MultipartReader::step() {
  // Only as much as may be the start of a delimiter is kept back; the rest is handed on.
  const std::size_t keep = delimiter_.size() - 1;
  for (;;) {
    switch (state_) {
      case State::Preamble: {
        std::size_t at = pending_.find(delimiter_);
        if (at == std::string::npos) {
          // The tail stays because a delimiter may be split between two feeds. min() keeps the
          // subtraction from wrapping when fewer than `keep` bytes are pending.
          pending_.erase(0, pending_.size() - std::min(pending_.size(), keep));
          return true;
        }
        pending_.erase(0, at + delimiter_.size());
        state_ = State::BoundaryLine;
        break;
      }
      case State::BoundaryLine: {
        // Two bytes are needed to tell the closing "--" from a line that leads to another part.
        if (pending_.size() < 2) return true;
        if (pending_.starts_with("--")) {
          state_ = State::Epilogue;
          pending_.clear();
          return true;
        }
        std::size_t i = 0;
        while (i < pending_.size() && isBlank(pending_[i])) ++i;
        if (i > kMaxPadding) return fail("a boundary line goes on with blanks");
        if (i + 1 >= pending_.size()) return true;
        if (pending_[i] != '\r' || pending_[i + 1] != '\n') {
          return fail("a boundary line carries more than the boundary");
        }
        pending_.erase(0, i + 2);
        // Without this reset, a plain field after a file part would inherit its filename.
        head_ = {};
        headerBytes_ = 0;
        sawDisposition_ = false;
        state_ = State::Headers;
        break;
      }
      case State::Headers: {
        std::size_t eol = pending_.find("\r\n");
        std::size_t lineBytes = eol == std::string::npos ? pending_.size() : eol + 2;
        // The unfinished line is tested too, so a line without an end cannot grow past the limit.
        // It joins `headerBytes_` once complete, which avoids counting it twice.
        if (headerBytes_ + lineBytes > kMaxHeaderBytes)
          return fail("a part's headers are too long");
        if (eol == std::string::npos) return true;
        headerBytes_ += lineBytes;
        // A copy, since the erase below and the clear in fail() would change the bytes under a
        // view.
        std::string line = pending_.substr(0, eol);
        pending_.erase(0, eol + 2);
        if (!(line.empty() ? endHeaders() : readHeaderLine(line))) return false;
        break;
      }
      case State::Body: {
        std::size_t at = pending_.find(delimiter_);
        // With boundary `X` the delimiter has 5 bytes and `keep` is 4: of a pending `abcdef`, `ab`
        // is handed on and `cdef` waits.
        std::size_t content =
            at == std::string::npos ? pending_.size() - std::min(pending_.size(), keep) : at;
        // The piece points into `pending_`, which is erased afterwards, so the callback must copy
        // what it wants to keep. An empty part gets no data() call.
        if (content > 0 && !handler_.data(std::string_view(pending_).substr(0, content))) {
          return fail({});
        }
        if (at == std::string::npos) {
          pending_.erase(0, content);
          return true;
        }
        pending_.erase(0, at + delimiter_.size());
        if (!handler_.end()) return fail({});
        state_ = State::BoundaryLine;
        break;
      }
      case State::Epilogue:
        pending_.clear();
        return true;
      case State::Failed:
        return false;
    }
  }
}

// Headers other than the two read here are ignored, but must be well formed. A folded line, which
// starts with a blank, is refused.
bool MultipartReader::readHeaderLine(std::string_view line) {
  std::size_t colon = line.find(':');
  std::string_view name = line.substr(0, colon);
  if (colon == std::string_view::npos || name.empty() ||
      !std::ranges::all_of(name, [](unsigned char c) { return isTokenByte(c); })) {
    return fail("a part header is not of the form Name: value");
  }
  std::string_view value = trimmed(line.substr(colon + 1));
  if (sameName(name, "Content-Disposition")) {
    std::optional<HeaderValue> disposition = parseHeaderValue(value);
    if (sawDisposition_ || !disposition || disposition->main != "form-data") {
      return fail("a part's Content-Disposition is not one form-data disposition");
    }
    sawDisposition_ = true;
    if (const std::string* named = param(*disposition, "name")) head_.name = *named;
    if (const std::string* file = param(*disposition, "filename")) head_.filename = *file;
  } else if (sameName(name, "Content-Type")) {
    // If the header is repeated, the last one counts.
    head_.contentType = std::string(value);
  }
  return true;
}

// Runs at the blank line, when `head_` is complete. A missing name and an empty one are both
// refused before begin() is called.
bool MultipartReader::endHeaders() {
  if (!sawDisposition_ || head_.name.empty()) return fail("a part has no name");
  if (!handler_.begin(head_)) return fail({});
  state_ = State::Body;
  return true;
}

}  // namespace gateway
