// `larkspan verify` in process, with the input on standard input: a captured delivery (JSON with
// headers and a body; header values as strings, arrays or anything else), or with a first line
// "raw" a --header line and then the raw body. Every input ends in an exit code and text.
#include <string>
#include <vector>

#include "app.hpp"
#include "command/io.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in = fuzz::text(data, size);
  std::vector<std::string> args = {"verify", "--secret", "whs_fuzz_secret", "-o", "json"};
  if (in.starts_with("raw\n")) {
    fuzz::takeLine(in);
    args.insert(args.end(), {"--raw", "--header", std::string(fuzz::takeLine(in))});
  }
  command::StringInput input{std::string(in)};
  command::BufferOutput out, err;
  const int code = larkspan::cli::Main(
      larkspan::Context::background(), args, input, out, err,
      [](std::string_view) { return std::string(); },
      [](larkspan::cli::Command&, larkspan::cli::app& a) {
        a.now = [] { return larkspan::timeFromUnix(1788429600); };
      });
  // Nothing can be signed with the secret above, so nothing verifies.
  FUZZ_CHECK(code != 0);
  FUZZ_CHECK(out.str().empty());
  return 0;
}
