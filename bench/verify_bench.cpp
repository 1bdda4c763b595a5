// Verifying one delivery of a 64 KiB body in process, next to the floor: a bare SHA-256 of the
// same bytes with libcrypto. The verification hashes the body once (HMAC adds two blocks) and
// then reads it as JSON to return the event; the gap between the two is that read.
#include <benchmark/benchmark.h>
#include <openssl/sha.h>

#include <string>

#include "larkspan/verify.hpp"

namespace {

constexpr std::int64_t kTime = 1756900000;
const std::string kSecret = "whs_bench_secret";

// An event whose message text fills it to 64 KiB.
const std::string& body() {
  static const std::string text = [] {
    const std::string head =
        R"({"id":"evt_bench","type":"message.received","created":1756900000,"data":{"message":)"
        R"({"id":"mid_1","conversation_id":"ig#1#2","tenant":"acme","platform":"instagram",)"
        R"("direction":"inbound","text":")";
    const std::string tail = R"(","timestamp":"2025-09-03T11:46:40Z"}}})";
    std::string s = head;
    s.append((64u << 10) - head.size() - tail.size(), 'x');
    return s + tail;
  }();
  return text;
}

void VerifyWebhook64KiB(benchmark::State& state) {
  const std::string& b = body();
  const larkspan::WebhookHeaders headers = {
      {"LarkSpan-Signature", {*larkspan::SignatureHeaderValue(kTime, b, {kSecret})}}};
  const std::vector<larkspan::VerifyOption> options = {
      larkspan::WithNow([] { return larkspan::timeFromUnix(kTime); })};
  for (auto _ : state) {
    auto ev = larkspan::VerifyWebhook(b, &headers, kSecret, options);
    if (!ev) state.SkipWithError("verification failed");
    benchmark::DoNotOptimize(ev);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.size()));
}
BENCHMARK(VerifyWebhook64KiB);

void BareSHA256_64KiB(benchmark::State& state) {
  const std::string& b = body();
  unsigned char digest[SHA256_DIGEST_LENGTH];
  for (auto _ : state) {
    SHA256(reinterpret_cast<const unsigned char*>(b.data()), b.size(), digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.size()));
}
BENCHMARK(BareSHA256_64KiB);

}  // namespace
