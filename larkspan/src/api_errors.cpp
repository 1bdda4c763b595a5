// The library's error kinds: the API error record, local errors, failed holds and uploads,
// time-outs of waits and failed requests.
#include <array>
#include <utility>

#include "failures.hpp"
#include "larkspan/errors.hpp"
#include "larkspan/private/cursors.hpp"
#include "larkspan/private/text.hpp"
#include "larkspan/timetext.hpp"
#include "urls.hpp"

namespace larkspan {

// ---- Error ------------------------------------------------------------------------------

std::string Error::message() const {
  std::string s(kMessagePrefix);
  if (!Method.empty() && !Path.empty()) {
    s += Method;
    s += ' ';
    s += Path;
    s += ": ";
  }
  if (Status > 0) {
    s += "HTTP ";
    s += std::to_string(Status);
    if (!Code.empty()) {
      s += ' ';
      s += Code;
    }
  } else {
    s += Code.empty() ? std::string("request failed") : Code;
  }
  if (!Message.empty()) s += ": " + Message;
  if (!Detail.empty()) s += " (" + Detail + ")";
  if (!RequestID.empty()) s += " [request_id=" + RequestID + "]";
  return s;
}

bool Error::is(const Err& target) const {
  auto* t = dynamic_cast<const Error*>(target.get());
  if (!t) return false;
  if (!t->Code.empty() && t->Code != Code) return false;
  if (t->Status != 0 && t->Status != Status) return false;
  return !t->Code.empty() || t->Status != 0;
}

std::string Error::DocsURL() const {
  return std::string(kDocsBase) + (Code.empty() ? std::string("http") : Code);
}

bool Error::Temporary() const {
  if (Code == "rate_limited" || Code == "send_failed") return true;
  return Status == 429 || Status >= 500;
}

Err apiError(Error e) {
  return makeErr<Error>(std::move(e));
}

Err localError(ErrorCode code, std::string message) {
  Error e;
  e.Code = std::move(code);
  e.Message = std::move(message);
  return apiError(std::move(e));
}

Err cursorDidNotAdvance() {
  return localError("invalid_response", "pagination cursor did not advance");
}

// ---- Failed background operations ---------------------------------------------------------

namespace {

struct StatusRow {
  std::string_view code;
  int status;
};

constexpr std::array kHoldFailureStatus{
    StatusRow{"human_agent_unavailable", 409}, StatusRow{"rate_limited", 409},
    StatusRow{"window_closed", 409},           StatusRow{"send_failed", 502},
    StatusRow{"conversation_not_found", 404},
};

constexpr std::array kUploadFailureStatus{
    StatusRow{"send_failed", 502},
    StatusRow{"attachment_too_large", 413},
    StatusRow{"unsupported_media_type", 415},
    StatusRow{"upload_not_found", 404},
};

template <std::size_t N>
int lookup(const std::array<StatusRow, N>& table, std::string_view code) {
  for (const auto& row : table) {
    if (row.code == code) return row.status;
  }
  return 500;
}

Err failureError(const std::optional<Failure>& failure, std::string_view defaultMessage,
                 int (*statusOf)(std::string_view), std::string path) {
  Error e;
  if (failure) {
    e.Code = failure->Code;
    e.Message = failure->Message;
    e.Detail = failure->Detail;
  } else {
    e.Code = "internal_error";
    e.Message = std::string(defaultMessage);
  }
  e.Status = statusOf(e.Code);
  e.Method = "GET";
  e.Path = std::move(path);
  return apiError(std::move(e));
}

}  // namespace

std::string holdPath(std::string_view holdID) {
  return "/v1/messages/holds/" + pathEscape(holdID);
}

int holdFailureStatus(std::string_view code) {
  return lookup(kHoldFailureStatus, code);
}
int uploadFailureStatus(std::string_view code) {
  return lookup(kUploadFailureStatus, code);
}

Err holdFailureError(std::string_view holdID, const std::optional<Failure>& failure) {
  return failureError(failure, "the hold failed", holdFailureStatus, holdPath(holdID));
}

Err holdExpiredError(std::string_view holdID) {
  Error e;
  e.Code = "hold_expired";
  e.Status = 409;
  e.Message = "nobody passed the check before the hold expired; nothing was sent";
  e.Method = "GET";
  e.Path = holdPath(holdID);
  return apiError(std::move(e));
}

Err uploadFailureError(std::string_view uploadID, const std::optional<Failure>& failure) {
  return failureError(failure, "the upload failed", uploadFailureStatus,
                      "/v1/attachments/uploads/" + std::string(uploadID));
}

// ---- Waits that ran out ---------------------------------------------------------------------

std::string HoldTimeoutError::message() const {
  return format(
      "larkspan: hold %s was still %s after %s. It goes on, and you can read it with "
      "Messages.GetHold until it expires",
      {HoldID, Status, roundToSecond(Waited)});
}

bool HoldTimeoutError::is(const Err& target) const {
  return target == DeadlineExceeded();
}

std::string UploadTimeoutError::message() const {
  return format(
      "larkspan: upload %s was still being handed to Meta after %s. Read it later with "
      "Attachments.Get",
      {UploadID, roundToSecond(Waited)});
}

bool UploadTimeoutError::is(const Err& target) const {
  return target == DeadlineExceeded();
}

// ---- Transport failures -----------------------------------------------------------------------

RequestError::RequestError(std::string op, std::string_view url, Err cause)
    : ErrorNode({}, std::move(cause)), Op(std::move(op)), URL(redactURL(url)) {}

std::string RequestError::message() const {
  return Op + " " + quote(URL) + ": " + cause().message();
}

namespace {

class outcomeUnknownError final : public ErrorNode {
 public:
  explicit outcomeUnknownError(Err cause) : ErrorNode({}, std::move(cause)) {}
  std::string message() const override { return cause().message(); }
};

}  // namespace

Err markOutcomeUnknown(Err cause) {
  return makeErr<outcomeUnknownError>(std::move(cause));
}

bool OutcomeUnknown(const Err& e) {
  return find<outcomeUnknownError>(e) != nullptr;
}

bool IsTimeout(const Err& e) {
  if (!e) return false;
  if (is(e, DeadlineExceeded())) return true;
  if (auto* t = find<TransportError>(e)) return t->Kind == TransportKind::timeout;
  return false;
}

bool IsNetworkError(const Err& e) {
  if (!e || IsTimeout(e)) return false;
  if (is(e, Canceled())) return false;
  if (find<Error>(e)) return false;
  if (find<RequestError>(e)) return true;
  if (auto* t = find<TransportError>(e)) {
    return t->Kind == TransportKind::nameLookup || t->Kind == TransportKind::connect ||
           t->Kind == TransportKind::socket || t->Kind == TransportKind::read;
  }
  return false;
}

}  // namespace larkspan
