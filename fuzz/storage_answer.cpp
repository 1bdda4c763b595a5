// Storage's refusal of an upload: the gateway's envelope, an XML error document or anything else,
// under any status. The input is "<status>\n<body>"; the answer is always an API error that
// keeps the status.
#include "fuzz_input.hpp"
#include "storage.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in = fuzz::text(data, size);
  const std::string_view status = fuzz::takeLine(in);
  larkspan::HttpResponse answer;
  answer.status = 400;
  int n = 0;
  for (char c : status.substr(0, 3)) n = c >= '0' && c <= '9' ? n * 10 + (c - '0') : -1000;
  if (n >= 100 && n <= 599) answer.status = n;
  answer.headers.add("X-Request-Id",
                     std::string(status.substr(std::min<std::size_t>(3, status.size()))));
  answer.body = in;
  larkspan::Err e = larkspan::storageError(answer);
  FUZZ_CHECK(e);
  const auto* api = larkspan::find<larkspan::Error>(e);
  FUZZ_CHECK(api && api->Status == answer.status);
  (void)e.message();
  (void)api->DocsURL();
  (void)api->Temporary();
  return 0;
}
