/*
 * Decides the exit code of a run and holds the text that explains each code. One table gives the
 * meanings shown to users, the other maps the gateway's error codes to those numbers; nothing ties
 * them together, so a changed mapping needs its meaning edited too. exitCodeFor sorts an error by
 * kind and hands gateway errors to exitCodeForAPI.
 */
#include <array>

#include "errors/errors.hpp"

namespace larkspan::cli {
namespace {

// Kept in ascending order by hand, since the help and the manual print the rows as they stand.
constexpr std::array kExitCodes{
    exitCodeRow{0, "success"},
    exitCodeRow{1,
                "unexpected error, or a no to the question before revoke, delete, rotate or erase"},
    exitCodeRow{
        2,
        "usage error: unknown command, flag or argument, or an erase with no terminal and no "
        "--yes"},
    exitCodeRow{
        3, "authentication: unauthorized, forbidden, tenant_required, or no API key configured"},
    exitCodeRow{
        4,
        "not found: a route, conversation, message, endpoint, key, delivery, upload or hold "
        "(hold_not_found)"},
    exitCodeRow{
        5,
        "invalid_request: a malformed body or parameter; attachment_too_large or "
        "unsupported_media_type: a file the gateway will not take; verification_failed: the "
        "check on a hold did not pass"},
    exitCodeRow{6, "send policy: window_closed, human_agent_unavailable or missing_actor"},
    exitCodeRow{7, "rate_limited: the send budget is exhausted or the gateway returned 429"},
    exitCodeRow{8,
                "send_failed, replay_conflict, replay_expired, or hold_expired: nobody passed the "
                "check in time"},
    exitCodeRow{9, "webhook signature verification failed (verify)"},
    exitCodeRow{10,
                "network error, timeout (an upload or hold wait too) or a 5xx from the gateway "
                "(internal_error, or no envelope)"},
};

struct CodeRow {
  std::string_view code;
  int exit;
};

constexpr std::array kAPICodes{
    CodeRow{"unauthorized", 3},
    CodeRow{"forbidden", 3},
    CodeRow{"tenant_required", 3},
    CodeRow{"route_not_found", 4},
    CodeRow{"conversation_not_found", 4},
    CodeRow{"message_not_found", 4},
    CodeRow{"endpoint_not_found", 4},
    CodeRow{"key_not_found", 4},
    CodeRow{"delivery_not_found", 4},
    CodeRow{"upload_not_found", 4},
    CodeRow{"account_not_found", 4},
    CodeRow{"hold_not_found", 4},
    CodeRow{"invalid_request", 5},
    CodeRow{"attachment_too_large", 5},
    CodeRow{"unsupported_media_type", 5},
    CodeRow{"verification_failed", 5},
    CodeRow{"window_closed", 6},
    CodeRow{"human_agent_unavailable", 6},
    CodeRow{"missing_actor", 6},
    CodeRow{"rate_limited", 7},
    CodeRow{"send_failed", 8},
    CodeRow{"replay_conflict", 8},
    CodeRow{"replay_expired", 8},
    CodeRow{"hold_expired", 8},
    CodeRow{"internal_error", 10},
};

}  // namespace

// A known code beats the HTTP status: hold_expired gives 8 whatever the status. With an empty or
// unlisted code the status decides, so a bare 503 gives 10 and a 409 gives 1.
int exitCodeForAPI(const Error& err) {
  for (const auto& row : kAPICodes) {
    if (row.code == err.Code) return row.exit;
  }
  int s = err.Status;
  if (s == 401 || s == 403) return 3;
  if (s == 404) return 4;
  if (s == 429) return 7;
  if (s >= 500) return 10;
  if (s == 400) return 5;
  return 1;
}

int exitCodeFor(const Err& err) {
  if (!err) return 0;
  // This comes first so that a command's explicit choice wins over the cause it wraps: withExit(4,
  // err) gives 4 even when err is a gateway error that would map to 10.
  if (auto* e = find<exitError>(err)) return e->Code;
  if (find<usageError>(err)) return 2;
  if (is(err, ErrSignatureVerification())) return 9;
  if (auto* e = find<Error>(err)) return exitCodeForAPI(*e);
  if (is(err, DeadlineExceeded())) return 10;
  if (is(err, Canceled()) || find<RequestError>(err) || find<TransportError>(err)) return 10;
  return 1;
}

std::span<const exitCodeRow> exitCodeTable() {
  // The span points into a constant with static storage, so it stays valid for the whole run.
  return kExitCodes;
}

std::string exitCodeHelp() {
  std::string s;
  // The code is padded to three columns, so the meanings line up after "5" and "10" alike.
  for (const auto& row : kExitCodes) s += format("  %-3d %s\n", {row.code, row.meaning});
  // Drops the last row's newline; the table is never empty, so there is one to remove.
  s.pop_back();
  return s;
}

}  // namespace larkspan::cli
