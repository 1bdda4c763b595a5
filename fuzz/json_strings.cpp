// Strings read where they lie (how a whole document is checked, and how a large delivery body
// is unescaped straight into its buffer) against the parser's own reading of them: any text as
// a whole document is accepted by both checks or by neither, and any text between two quotes
// is refused by both readings or read by both as the same bytes.
#include <simdjson.h>

#include <string>

#include "fuzz_input.hpp"
#include "json_walk.hpp"

namespace {

namespace od = simdjson::ondemand;

od::parser& parser() {
  static od::parser p;
  return p;
}

// The whole-document check as the parser's own walk would make it.
bool wholeByParser(const simdjson::padded_string& text) {
  od::document doc;
  if (parser().iterate(text).get(doc)) return false;
  od::value root;
  if (doc.get_value().get(root)) return false;
  larkspan::Discard none;
  if (larkspan::walkJson(root, none, 1)) return false;
  return doc.current_location().error() == simdjson::OUT_OF_BOUNDS;
}

bool wholeInPlace(const simdjson::padded_string& text) {
  od::document doc;
  if (parser().iterate(text).get(doc)) return false;
  return larkspan::checkWhole(doc) == simdjson::SUCCESS;
}

// The first element of `["<text>"]`, read one way or the other: by the parser, or unescaped
// in place in a writable copy of the document, as a delivery's body is.
bool firstString(std::string_view json, bool inPlace, std::string& out) {
  std::string text(json);
  text.append(simdjson::SIMDJSON_PADDING, '\0');
  od::document d;
  if (parser().iterate(text.data(), json.size(), text.size()).get(d)) return false;
  od::array arr;
  if (d.get_array().get(arr)) return false;
  for (auto element : arr) {
    od::value v;
    if (std::move(element).get(v)) return false;
    if (inPlace) {
      std::string_view escaped;
      if (larkspan::escapedString(v, escaped) != simdjson::SUCCESS) return false;
      char* at = text.data() + (escaped.data() - text.data());
      std::size_t size = escaped.size();
      if (larkspan::unescapeInPlace(at, size) != simdjson::SUCCESS) return false;
      out.assign(at, size);
      return true;
    }
    std::string_view s;
    if (v.get_string().get(s)) return false;
    out.assign(s);
    return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text(data, size);
  const simdjson::padded_string whole(text);
  FUZZ_CHECK(wholeByParser(whole) == wholeInPlace(whole));

  const std::string quoted = "[\"" + std::string(text) + "\"]";
  std::string byParser, inPlace;
  const bool parsed = firstString(quoted, false, byParser);
  FUZZ_CHECK(parsed == firstString(quoted, true, inPlace));
  FUZZ_CHECK(!parsed || byParser == inPlace);
  return 0;
}
