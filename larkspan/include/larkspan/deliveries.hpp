// An endpoint's delivery log: every event delivered to it, with its status. Page through the
// log, read the failing deliveries of a window, replay one delivery, or replay every failing
// delivery of a window in bounded batches. Delivery times are epoch milliseconds on the wire.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "larkspan/call_options.hpp"
#include "larkspan/context.hpp"
#include "larkspan/errors.hpp"
#include "larkspan/export.hpp"
#include "larkspan/json.hpp"
#include "larkspan/pagination.hpp"
#include "larkspan/timetext.hpp"

namespace LARKSPAN_API larkspan {

class Client;

// "pending", "attempting", "retrying", "delivered", "failed", "blocked" or "dlq"; compared
// exactly and never checked here, so a status the gateway adds later passes through.
using DeliveryStatus = std::string;

// One row of the log. Its times are milliseconds since the Unix epoch on the wire and in JSON,
// read in UTC with the milliseconds kept; 0 there is the zero Time here (no time).
struct DeliverySummary {
  std::string DeliveryID;
  std::string EventID;  // a replay reuses it
  std::string EventType;
  DeliveryStatus Status;
  std::int64_t AttemptNumber = 0;
  Time NextRetryAt;                                // zero: no attempt planned
  std::optional<std::int64_t> LastResponseStatus;  // the receiver's last HTTP status
  Time CreatedAt;
  Time UpdatedAt;
  Time BodyExpiresAt;  // replays are refused once the stored body is gone
};

struct ListDeliveriesParams {
  std::string Tenant{};  // empty: the client's default tenant
  int Limit = 0;         // page size; not sent when 0 or less
  std::string Cursor{};  // empty: the newest page
};

struct SummaryParams {
  std::string Tenant{};
  Time Since{};                            // zero: the gateway's default window
  std::vector<DeliveryStatus> Statuses{};  // empty: the gateway's default statuses
};

struct ReplayAllParams {
  std::string Tenant{};
  Time From{};                             // required
  Time To{};                               // zero: now, on the gateway's clock
  std::vector<DeliveryStatus> Statuses{};  // empty: the gateway's default statuses
  bool Force = false;                      // allow delivered ones to be sent again
  int Limit = 0;                           // batch page size; not sent when 0 or less
  std::string Cursor{};                    // continues a batch
};

struct FailedDeliveries {
  std::vector<DeliverySummary> Deliveries;
  bool Truncated = false;  // the gateway's examined-row cap was hit: older failures may be missing
};

struct ReplayResult {
  std::string DeliveryID;
  DeliveryStatus Status;  // after the replay was accepted
};

struct BulkReplayResult {
  std::int64_t Matched = 0;
  std::int64_t Enqueued = 0;
  std::int64_t Skipped = 0;
  std::string NextCursor;  // empty: the batch is exhausted
};

void encode(Encoder& e, const DeliverySummary& d);
void encode(Encoder& e, const FailedDeliveries& f);
void encode(Encoder& e, const ReplayResult& r);
void encode(Encoder& e, const BulkReplayResult& r);

class DeliveriesService {
 public:
  explicit DeliveriesService(const Client* c) : c_(c) {}

  // One page of the log, newest first.
  Result<Page<DeliverySummary>> List(const Context& ctx, const std::string& endpointID,
                                     const ListDeliveriesParams& params) const;
  // Every page from params.Cursor on, lazily; a missing endpoint id is the walk's first error.
  ItemSeq<DeliverySummary> All(const Context& ctx, const std::string& endpointID,
                               const ListDeliveriesParams& params,
                               const std::vector<IterOption>& opts = {}) const;
  // The failing deliveries of a window, as the gateway examines them.
  Result<FailedDeliveries> Summary(const Context& ctx, const std::string& endpointID,
                                   const SummaryParams& params) const;
  // A fresh attempt budget for one delivery; Force() replays one that already succeeded.
  // Resent only when the gateway refused it as rate limited.
  Result<ReplayResult> Replay(const Context& ctx, const std::string& endpointID,
                              const std::string& deliveryID,
                              const std::vector<CallOption>& opts = {}) const;
  // One bounded batch of a window's failing deliveries; NextCursor continues it. A batch that
  // matched nothing yet names a next cursor is an invalid_response error.
  Result<BulkReplayResult> ReplayAll(const Context& ctx, const std::string& endpointID,
                                     const ReplayAllParams& params) const;

 private:
  const Client* c_;
};

}  // namespace larkspan
