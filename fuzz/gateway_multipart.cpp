// The local gateway's reading of an upload form. The input is a Content-Type line, then the body.
// Read whole or in small pieces, a body gives the same parts and the same verdict, and a part's
// content is handed on as it came.
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "gateway/http/multipart.hpp"

namespace {

struct Part {
  std::string name, contentType, content;
  std::optional<std::string> filename;
  bool ended = false;
  bool operator==(const Part&) const = default;
};

struct Reading {
  std::vector<Part> parts;
  bool accepted = false;
  std::string error;
  bool operator==(const Reading&) const = default;
};

Reading read(const std::string& boundary, std::string_view body, std::size_t piece) {
  Reading r;
  gateway::MultipartReader reader(
      boundary, {.begin =
                     [&](const gateway::FormPartHead& h) {
                       FUZZ_CHECK(r.parts.empty() || r.parts.back().ended);
                       r.parts.push_back({h.name, h.contentType, "", h.filename});
                       return true;
                     },
                 .data =
                     [&](std::string_view bytes) {
                       FUZZ_CHECK(!r.parts.empty() && !r.parts.back().ended && !bytes.empty());
                       r.parts.back().content.append(bytes);
                       return true;
                     },
                 .end =
                     [&] {
                       FUZZ_CHECK(!r.parts.empty() && !r.parts.back().ended);
                       r.parts.back().ended = true;
                       return true;
                     }});
  bool ok = true;
  for (std::size_t at = 0; ok && at < body.size(); at += piece)
    ok = reader.feed(body.substr(at, piece));
  r.accepted = reader.finish();
  FUZZ_CHECK(r.accepted == !reader.failed());
  r.error = reader.error();
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in = fuzz::text(data, size);
  const std::optional<std::string> boundary = gateway::formBoundary(fuzz::takeLine(in));
  if (!boundary) return 0;
  FUZZ_CHECK(!boundary->empty() && boundary->size() <= 70);
  const Reading whole = read(*boundary, in, in.size() + 1);
  FUZZ_CHECK(read(*boundary, in, 1 + size % 13) == whole);
  if (whole.accepted) {
    for (const Part& p : whole.parts) FUZZ_CHECK(p.ended && !p.name.empty());
  }
  return 0;
}
