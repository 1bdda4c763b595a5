#include "errors/errors.hpp"

#include <cstring>

#include "app.hpp"
#include "larkspan/private/text.hpp"
#include "output/safetext.hpp"

namespace larkspan::cli {

std::string trimLarkspanPrefix(std::string_view text) {
  if (text.size() > kMessagePrefix.size() && text.starts_with(kMessagePrefix)) {
    text.remove_prefix(kMessagePrefix.size());
  }
  return std::string(text);
}

std::string networkMessage(const Err& err) {
  if (auto* r = find<RequestError>(err)) {
    // The base URL may carry a password: a report shows "***" in its place.
    return format("%s %s: %v", {r->Op, redactURL(r->URL), r->cause()});
  }
  return trimLarkspanPrefix(err.message());
}

Err waitRanOut(Err err, std::chrono::nanoseconds limit) {
  if (auto* h = find<HoldTimeoutError>(err)) {
    return wrapError(format("hold %s was still %s after %s", {h->HoldID, h->Status, limit}),
                     std::move(err));
  }
  if (auto* u = find<UploadTimeoutError>(err)) {
    return wrapError(
        format("upload %s was still being handed to Meta after %s", {u->UploadID, limit}),
        std::move(err));
  }
  return err;
}

std::string itoa(long long n) {
  return std::to_string(n);
}

Err errnoError(int code) {
  return newError(std::strerror(code));
}

namespace {

// Said of a change whose request went out before the connection ended (it is not sent again):
// trying again blindly may do it twice.
constexpr std::string_view kOutcomeUnknown =
    "the connection ended after the request went out, so the gateway may have carried it out: "
    "check before you try again";

// What a report says about an error: the fields of the JSON form; the human form is derived
// from the same facts.
struct Report {
  std::string code;
  std::string message;
  std::string detail;
  std::string requestID;
  std::string docs;
};

std::string docs(std::string_view anchor) {
  return std::string(kDocsBase) + std::string(anchor);
}

Report apiReport(const Error& e) {
  Report r;
  r.code = e.Code.empty() ? "http_" + itoa(e.Status) : e.Code;
  r.message = e.Message.empty() ? "request failed" : e.Message;
  r.detail = e.Detail;
  r.requestID = e.RequestID;
  r.docs = docs(e.Code.empty() ? "http" : e.Code);
  return r;
}

}  // namespace

void app::printError(command::Output& w, const Err& err) const {
  if (!err) return;
  if (outputAs == outputFormat::json) {
    printErrorJSON(w, err);
    return;
  }
  // The report's own lines are ours; every value in them may come from the gateway or from what
  // a user typed, so each is shown on one line with nothing in it that acts on the terminal: a
  // line break in a gateway message must not start a report line of its own.
  auto v = [](std::string_view text) { return visibleControls(text, false); };
  std::string text;
  std::string trimmed = trimLarkspanPrefix(err.message());
  if (auto* e = find<Error>(err)) {
    Report r = apiReport(*e);
    text = " " + v(r.code) + ": " + v(r.message) + "\n";
    if (!r.detail.empty()) text += "  detail: " + v(r.detail) + "\n";
    if (!r.requestID.empty()) text += "  request_id: " + v(r.requestID) + "\n";
    text += "  docs: " + v(r.docs) + "\n";
  } else if (is(err, ErrSignatureVerification())) {
    text = " signature: " + v(trimmed) + "\n  docs: " + docs("verify") + "\n";
  } else if (auto* u = find<UploadTimeoutError>(err)) {
    text = " timeout: " + v(trimmed) + "\n  hint: the upload goes on; run larkspan " +
           "attachments get " + v(u->UploadID) +
           " later, or raise --wait-timeout\n  docs: " + docs("timeout") + "\n";
  } else if (find<HoldTimeoutError>(err)) {
    text = " timeout: " + v(trimmed) +
           "\n  hint: the hold goes on until it expires; pass the check at the link to send the "
           "message, or raise --wait-timeout\n  docs: " +
           docs("timeout") + "\n";
  } else if (OutcomeUnknown(err) && (IsTimeout(err) || IsNetworkError(err))) {
    // Said before anything else: sending again blindly may send twice.
    const bool timedOut = IsTimeout(err);
    text = std::string(timedOut ? " timeout: " : " network: ") +
           v(timedOut ? trimmed : networkMessage(err)) +
           "\n  hint: " + std::string(kOutcomeUnknown) +
           "\n  docs: " + docs(timedOut ? "timeout" : "network_error") + "\n";
  } else if (IsTimeout(err)) {
    text = " timeout: " + v(trimmed) +
           "\n  hint: raise --timeout or check the base URL with larkspan ping\n  docs: " +
           docs("timeout") + "\n";
  } else if (IsNetworkError(err)) {
    text = " network: " + v(networkMessage(err)) +
           "\n  hint: check the base URL with larkspan ping\n  docs: " + docs("network_error") +
           "\n";
  } else {
    // The shell's own messages may span lines ("Did you mean this?" and its list).
    text = " " + visibleControls(trimmed, true) + "\n";
  }
  std::string prefix = errColor ? "\033[31merror:\033[0m" : "error:";
  (void)w.write(prefix + hideSecrets(std::move(text)));
}

void app::printErrorJSON(command::Output& w, const Err& err) const {
  if (!err) return;
  Report r;
  std::string trimmed = trimLarkspanPrefix(err.message());
  if (auto* e = find<Error>(err)) {
    r = apiReport(*e);
  } else if (find<usageError>(err)) {
    r = {"usage", trimmed, {}, {}, {}};
  } else if (is(err, ErrSignatureVerification())) {
    r = {"signature", trimmed, {}, {}, docs("verify")};
  } else if (auto* u = find<UploadTimeoutError>(err)) {
    r = {"timeout", trimmed, u->UploadID, {}, docs("timeout")};
  } else if (auto* h = find<HoldTimeoutError>(err)) {
    r = {"timeout", trimmed, h->HoldID, {}, docs("timeout")};
  } else if (IsTimeout(err) || IsNetworkError(err)) {
    // A script reads this form and is the likeliest to try again blindly: the detail, empty
    // otherwise, says what the human report's hint says.
    const std::string detail = OutcomeUnknown(err) ? std::string(kOutcomeUnknown) : "";
    r = IsTimeout(err)
            ? Report{"timeout", trimmed, detail, {}, docs("timeout")}
            : Report{"network_error", networkMessage(err), detail, {}, docs("network_error")};
  } else {
    r = {"cli", trimmed, {}, {}, {}};
  }
  for (std::string* field : {&r.code, &r.message, &r.detail, &r.requestID}) {
    *field = hideSecrets(std::move(*field));
  }
  JsonWriter j;
  j.beginObject();
  j.key("error");
  j.beginObject();
  j.key("code");
  j.string(r.code);
  j.key("message");
  j.string(r.message);
  stringIfSet(j, "detail", r.detail);
  stringIfSet(j, "request_id", r.requestID);
  stringIfSet(j, "docs", r.docs);
  j.key("exit");
  j.integer(exitCodeFor(err));
  j.endObject();
  j.endObject();
  if (auto text = std::move(j).finish()) (void)w.write(*text + "\n");
}

}  // namespace larkspan::cli
