// Tickets for the realtime socket. A browser cannot set an Authorization header on a websocket
// upgrade, so the socket is opened with a short-lived, single-use ticket in its URL; a ticket
// is bound to the workspace and expires within about a minute.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "larkspan/call_options.hpp"
#include "larkspan/context.hpp"
#include "larkspan/errors.hpp"
#include "larkspan/export.hpp"
#include "larkspan/json.hpp"
#include "larkspan/timetext.hpp"

namespace LARKSPAN_API larkspan {

class Client;

struct RealtimeTicket {
  std::string Ticket;
  // Milliseconds since the Unix epoch on the wire and in JSON, read in UTC with the
  // milliseconds kept; 0 there is the zero Time here.
  Time ExpiresAt;
  std::int64_t ExpiresInMS = 0;  // from issue to expiry
};

void encode(Encoder& e, const RealtimeTicket& t);

class RealtimeService {
 public:
  explicit RealtimeService(const Client* c) : c_(c) {}

  // Never sent twice: a ticket is single-use, and a lost answer may have issued one.
  Result<RealtimeTicket> Ticket(const Context& ctx, const std::vector<CallOption>& opts = {}) const;

 private:
  const Client* c_;
};

}  // namespace larkspan
