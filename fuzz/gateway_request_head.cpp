// The local gateway's reading of a request head as its bytes arrive. The first byte picks the
// sizes of the pieces the rest arrives in; however it is cut, the scan ends as a scan of the
// whole does, and a complete head ends at a blank line within the bytes.
#include "fuzz_input.hpp"
#include "gateway/http/request_head.hpp"

namespace {

struct Outcome {
  gateway::HeadScanner::Status status;
  std::size_t headBytes;
  bool chunked;
  std::optional<std::size_t> length;
  bool expects;
  bool operator==(const Outcome&) const = default;
};

Outcome outcome(const gateway::HeadScanner& s, gateway::HeadScanner::Status status) {
  if (status != gateway::HeadScanner::Status::Complete) return {status, 0, false, {}, false};
  return {status, s.headBytes(), s.chunked(), s.contentLength(), s.expectsContinue()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 32;
  const std::string_view bytes = fuzz::text(data + 1, size - 1);
  // Small limits, so that inputs of a fuzzer's size reach every refusal.
  const gateway::HeadLimits limits{.maxLineBytes = 64, .maxFields = 8, .maxHeadBytes = 256};

  gateway::HeadScanner whole(limits);
  const auto all = outcome(whole, whole.scan(bytes));

  gateway::HeadScanner pieces(limits);
  auto status = gateway::HeadScanner::Status::Partial;
  for (std::size_t end = 0;
       status == gateway::HeadScanner::Status::Partial && end < bytes.size();) {
    end = std::min(bytes.size(), end + piece);
    status = pieces.scan(bytes.substr(0, end));
  }
  FUZZ_CHECK(outcome(pieces, status) == all);
  if (all.status == gateway::HeadScanner::Status::Complete) {
    FUZZ_CHECK(all.headBytes <= bytes.size() && all.headBytes <= limits.maxHeadBytes);
    FUZZ_CHECK(bytes.substr(0, all.headBytes).ends_with("\n"));
  }
  return 0;
}
