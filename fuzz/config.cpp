// The config file reader: any bytes are a config or an error, and a config that was read writes
// out as a file that reads back to the same config and writes out the same again.
#include <string>

#include "config/config.hpp"
#include "fuzz_input.hpp"

namespace {

bool same(const larkspan::cli::config& a, const larkspan::cli::config& b) {
  if (a.DefaultProfile != b.DefaultProfile || a.Profiles.size() != b.Profiles.size()) return false;
  for (const auto& [name, p] : a.Profiles) {
    auto found = b.Profiles.find(name);
    if (found == b.Profiles.end()) return false;
    const auto& q = found->second;
    if (p.APIKey != q.APIKey || p.BaseURL != q.BaseURL || p.Tenant != q.Tenant) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto c = larkspan::cli::decodeConfig(std::string(fuzz::text(data, size)));
  if (!c) {
    (void)c.error().message();
    return 0;
  }
  for (const auto& [name, p] : c->Profiles) (void)larkspan::cli::maskKey(p.APIKey);
  const std::string written = larkspan::cli::encodeConfig(*c);
  auto again = larkspan::cli::decodeConfig(written);
  FUZZ_CHECK(again && same(*c, *again));
  FUZZ_CHECK(larkspan::cli::encodeConfig(*again) == written);
  return 0;
}
