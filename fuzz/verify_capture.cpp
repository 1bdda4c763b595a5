// What `larkspan verify` reads, on standard input: a captured delivery (JSON with headers and a
// body; header values as strings, arrays or anything else), or with a first line "raw" a
// --header line and then the raw body. Every input ends in the headers and body or an error;
// nothing signed with another secret verifies; and once the body is signed with the right
// secret, the proofs that read the body where it lies read the same event as a copying one.
#include <string>
#include <vector>

#include "command/io.hpp"
#include "commands/verify.hpp"
#include "fuzz_input.hpp"
#include "larkspan/verify.hpp"

namespace {

using namespace larkspan;

constexpr std::string_view kSecret = "whs_fuzz_secret";
constexpr std::int64_t kNow = 1788429600;

std::vector<VerifyOption> atNow() {
  return {WithNow([] { return timeFromUnix(kNow); })};
}

bool sameEvent(const Event& a, const Event& b) {
  return a.ID == b.ID && a.Type == b.Type && a.Created == b.Created && a.Data == b.Data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in = fuzz::text(data, size);
  bool raw = false;
  std::vector<std::string> headerFlags;
  if (in.starts_with("raw\n")) {
    fuzz::takeLine(in);
    raw = true;
    headerFlags.emplace_back(fuzz::takeLine(in));
  }
  command::StringInput stdinText{std::string(in)};
  auto input = cli::readInput(Context::background(), stdinText, "");
  FUZZ_CHECK(input);
  auto got = cli::signedInputOf(*input, raw, headerFlags);
  if (!got) {
    FUZZ_CHECK(!got.error().message().empty());
    return 0;
  }

  // The input's own signatures: nothing here was signed with this secret.
  auto forged = VerifyWebhook(got->body, &got->headers, kSecret, atNow());
  FUZZ_CHECK(!forged);
  FUZZ_CHECK(is(forged.error(), ErrSignatureVerification()));

  // Signed for real: only a body that is no event fails, and both proofs agree.
  auto header = SignatureHeaderValue(kNow, got->body, {std::string(kSecret)});
  FUZZ_CHECK(header);
  WebhookHeaders signedHeaders{{std::string(kSignatureHeader), {*header}}};
  auto copied = VerifyWebhook(got->body, &signedHeaders, kSecret, atNow());
  auto handedOver = VerifyWebhookInPlace(std::string(got->body), &signedHeaders, kSecret, atNow());
  auto inPlace = VerifyWebhookAt(got->body, got->capacity, &signedHeaders, kSecret, atNow());
  FUZZ_CHECK(bool(copied) == bool(handedOver) && bool(copied) == bool(inPlace));
  if (copied) {
    FUZZ_CHECK(sameEvent(*copied, *handedOver));
    FUZZ_CHECK(inPlace->Event.Data.empty() && inPlace->Data == copied->Data);
    inPlace->Event.Data = std::string(inPlace->Data);
    FUZZ_CHECK(sameEvent(*copied, inPlace->Event));
  } else {
    FUZZ_CHECK(is(copied.error(), ErrInvalidEventPayload()));
    FUZZ_CHECK(is(handedOver.error(), ErrInvalidEventPayload()));
    FUZZ_CHECK(is(inPlace.error(), ErrInvalidEventPayload()));
  }
  return 0;
}
