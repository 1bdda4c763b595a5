/*
 * Pins how the library's errors read, how they are classified and how they are matched through
 * wrapping. Most cases build an Error record by hand, turn it into an Err with apiError, and often
 * wrap it with errorf and %w; the matchers and classifiers then have to find the inner error
 * again. The last tests cover the formatting and quoting functions that build such texts, and the
 * sentinel errors, which match by identity and not by text. The tests share no state and can run
 * in any order.
 */
#include "larkspan/errors.hpp"
#include "failures.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "support/matchers.hpp"

using namespace larkspan;
using namespace std::chrono_literals;
using testsupport::HasApiError;

namespace {

// Sets only code, status and message; a case that needs a method, path, detail or request id
// assigns it afterwards. With status 0 the text has no HTTP part.
Error apiErr(ErrorCode code, int status, std::string message = {}) {
  Error e;
  e.Code = std::move(code);
  e.Status = status;
  e.Message = std::move(message);
  return e;
}

// An empty part has to vanish together with its separator, so the cases range from a record with
// nothing set to one with every field filled.
TEST(ErrorText, ComposesEveryPartInOrder) {
  struct Case {
    Error e;
    std::string want;
  };
  Error full = apiErr("window_closed", 409, "the window has closed");
  full.Method = "POST";
  full.Path = "/v1/messages/reply";
  full.Detail = "closed 3 days ago";
  full.RequestID = "req_1";
  // Has a method but no path. The method is then left out, and the text is the same as for the
  // record without either.
  Error noPath = apiErr("key_not_found", 404, "no such key");
  noPath.Method = "DELETE";
  // Neither code nor message: the text ends at the status, with no colon left hanging.
  Error bare502;
  bare502.Status = 502;
  bare502.Method = "GET";
  bare502.Path = "/v1/ping";
  Case cases[] = {
      {Error{}, "larkspan: request failed"},
      {apiErr("key_not_found", 404, "no such key"),
       "larkspan: HTTP 404 key_not_found: no such key"},
      {noPath, "larkspan: HTTP 404 key_not_found: no such key"},
      {bare502, "larkspan: GET /v1/ping: HTTP 502"},
      {apiErr("invalid_request", 0, "key id is required"),
       "larkspan: invalid_request: key id is required"},
      {full,
       "larkspan: POST /v1/messages/reply: HTTP 409 window_closed: the window has closed "
       "(closed 3 days ago) [request_id=req_1]"},
  };
  for (auto& c : cases) EXPECT_EQ(c.e.message(), c.want);
}

TEST(ErrorText, DocsURLAnchorsOnCodeOrHttp) {
  EXPECT_EQ(Error{}.DocsURL(), std::string(kDocsBase) + "http");
  EXPECT_EQ(apiErr("rate_limited", 429).DocsURL(), std::string(kDocsBase) + "rate_limited");
  // The anchor is appended directly to the base, so the base must end with the hash sign.
  EXPECT_TRUE(std::string(kDocsBase).ends_with("/docs/troubleshooting/#"));
}

TEST(ErrorKinds, TemporaryByCodeThenStatus) {
  struct Case {
    ErrorCode code;
    int status;
    bool want;
  };
  // A code decides before the status does: "rate_limited" is temporary even with 409, and
  // "send_failed" even with no status. Only when the code is empty does the status decide, where
  // 429, 500 and 502 are temporary and 404 is not.
  Case cases[] = {{"rate_limited", 409, true},
                  {"send_failed", 0, true},
                  {"window_closed", 409, false},
                  {"", 429, true},
                  {"", 500, true},
                  {"", 502, true},
                  {"", 404, false},
                  {"invalid_request", 400, false}};
  for (auto& c : cases) {
    EXPECT_EQ(apiErr(c.code, c.status).Temporary(), c.want) << c.code << " " << c.status;
  }
}

// An empty code or a zero status in the target means "any", while a field that is filled in must
// be equal. So code alone, status alone or both together match, but the right code with 409 does
// not.
TEST(ErrorKinds, IsMatchesCodeAndStatusTargets) {
  Err e = apiError(apiErr("key_not_found", 404, "gone"));
  EXPECT_TRUE(is(e, apiError(apiErr("key_not_found", 0))));
  EXPECT_TRUE(is(e, apiError(apiErr("", 404))));
  EXPECT_TRUE(is(e, apiError(apiErr("key_not_found", 404))));
  // A target with neither field set matches nothing; otherwise it would match every API error.
  EXPECT_FALSE(is(e, apiError(apiErr("", 0))));
  EXPECT_FALSE(is(e, apiError(apiErr("key_not_found", 409))));
  EXPECT_FALSE(is(e, apiError(apiErr("forbidden", 0))));
  EXPECT_FALSE(is(e, newError("key_not_found")));
  // Wrapping keeps the match reachable.
  EXPECT_TRUE(is(errorf("revoke: %w", {e}), apiError(apiErr("", 404))));
}

TEST(ErrorKinds, WaitRecordsAreTimeoutsWithTheirOwnText) {
  // 899600 ms is 14m59.6s, which the text rounds to whole seconds and shows as 15m0s.
  Err hold = makeErr<HoldTimeoutError>("hold_1", "pending", 899600ms);
  EXPECT_EQ(hold.message(),
            "larkspan: hold hold_1 was still pending after 15m0s. It goes on, and you can read "
            "it with Messages.GetHold until it expires");
  Err upload = makeErr<UploadTimeoutError>("up_1", 90s);
  EXPECT_EQ(upload.message(),
            "larkspan: upload up_1 was still being handed to Meta after 1m30s. Read it later "
            "with Attachments.Get");
  // No deadline error is passed in when these records are made, yet they must match
  // DeadlineExceeded, both directly and wrapped, so that a caller's ordinary timeout check also
  // covers these waits.
  for (const Err& e : {hold, upload, errorf("wait: %w", {hold})}) {
    EXPECT_TRUE(is(e, DeadlineExceeded()));
    EXPECT_FALSE(is(e, Canceled()));
    EXPECT_TRUE(IsTimeout(e));
    EXPECT_FALSE(IsNetworkError(e));
  }
  Err wrapped = errorf("wait: %w", {hold});
  EXPECT_EQ(find<HoldTimeoutError>(wrapped)->HoldID, "hold_1");
}

TEST(ErrorKinds, TimeoutAndNetworkClassification) {
  // Together these two helpers put the transport error two levels down, under a RequestError and
  // an outer text, so the classifiers must follow the whole chain of causes.
  auto request = [](TransportKind k) {
    return makeErr<RequestError>("Get", "https://api.example/v1/ping",
                                 makeErr<TransportError>(k, "boom"));
  };
  auto wrapped = [](Err e) { return errorf("larkspan: GET /v1/ping: %w", {e}); };
  struct Case {
    const char* name;
    Err e;
    bool timeout;
    bool network;
  };
  // No case is both a timeout and a network error: a transport timeout counts only as a timeout.
  // Cancelling is neither, and nor is a 502, since there an answer did arrive.
  Case cases[] = {
      {"null", nullptr, false, false},
      {"plain", newError("nope"), false, false},
      {"deadline", wrapped(DeadlineExceeded()), true, false},
      {"request deadline", wrapped(makeErr<RequestError>("Get", "u", DeadlineExceeded())), true,
       false},
      {"cancelled", wrapped(makeErr<RequestError>("Get", "u", Canceled())), false, false},
      {"transport timeout", wrapped(request(TransportKind::timeout)), true, false},
      {"refused", wrapped(request(TransportKind::connect)), false, true},
      {"name lookup", wrapped(request(TransportKind::nameLookup)), false, true},
      {"reset", wrapped(request(TransportKind::socket)), false, true},
      {"api error", errorf("x: %w", {apiError(apiErr("", 502))}), false, false},
  };
  for (auto& c : cases) {
    EXPECT_EQ(IsTimeout(c.e), c.timeout) << c.name;
    EXPECT_EQ(IsNetworkError(c.e), c.network) << c.name;
  }
}

TEST(ErrorKinds, FailureObjectsBecomeErrors) {
  // The failure object carries no status; 415 is derived from its code, and the method and path
  // are those of reading the upload.
  EXPECT_THAT(
      uploadFailureError("up_1", Failure{.Code = "unsupported_media_type", .Message = "no"}),
      HasApiError({.Status = 415, .Method = "GET", .Path = "/v1/attachments/uploads/up_1"}));
  // The id is escaped in the path: a bare hash sign would start a fragment, so "h#1" becomes
  // h%231.
  EXPECT_THAT(holdFailureError(
                  "h#1", Failure{.Code = "verification_failed", .Message = "bad", .Detail = "d"}),
              HasApiError({.Status = 500, .Detail = "d", .Path = "/v1/messages/holds/h%231"}));
  // A failure without details still gives a complete error, with a general code and message.
  EXPECT_THAT(holdFailureError("h1", std::nullopt),
              HasApiError({.Code = "internal_error", .Message = "the hold failed"}));
  EXPECT_THAT(uploadFailureError("u", std::nullopt), HasApiError({.Message = "the upload failed"}));
  EXPECT_THAT(holdExpiredError("h1"), HasApiError({.Code = "hold_expired", .Status = 409}));

  // A rate-limited hold gets 409, not 429. It still counts as temporary, because Temporary looks
  // at the code first.
  EXPECT_EQ(holdFailureStatus("rate_limited"), 409);
  EXPECT_EQ(holdFailureStatus("send_failed"), 502);
  EXPECT_EQ(uploadFailureStatus("attachment_too_large"), 413);
  EXPECT_EQ(uploadFailureStatus("upload_not_found"), 404);
  EXPECT_EQ(uploadFailureStatus("window_closed"), 500);
}

TEST(Formatting, VerbsAndWrapping) {
  EXPECT_EQ(format("%s takes %d argument(s): %s", {"larkspan keys revoke", 1, "<id>"}),
            "larkspan keys revoke takes 1 argument(s): <id>");
  // A minus sign pads on the right and a plain width on the left; a doubled percent sign prints
  // one.
  EXPECT_EQ(format("[%-3d|%3d|%%]", {7, 10}), "[7  | 10|%]");
  EXPECT_EQ(format("invalid --output %q", {"a\"b\\c\n"}), "invalid --output \"a\\\"b\\\\c\\n\"");
  EXPECT_EQ(format("%v", {std::chrono::nanoseconds(90s)}), "1m30s");
  // A missing argument leaves a marker in the text instead of failing, so an error message is
  // still produced.
  EXPECT_EQ(format("%s %s", {"only"}), "only %!s(MISSING)");

  Err cause = newError("disk full");
  Err e = errorf("write %s: %w", {"/tmp/x", cause});
  EXPECT_EQ(e.message(), "write /tmp/x: disk full");
  // Compares the pointers: %w keeps the very error it was given as the cause, not a copy of its
  // text.
  EXPECT_EQ(e.cause(), cause);
  EXPECT_FALSE(errorf("%v", {cause}).cause()) << "only %w wraps";
}

TEST(Formatting, QuoteEscapesWhatATerminalWouldHide) {
  EXPECT_EQ(quote("bogus"), "\"bogus\"");
  // Printable text beyond ASCII stays readable, while control bytes, invalid UTF-8, the
  // right-to-left override and the no-break space below come out as escapes.
  EXPECT_EQ(quote("é ✓ 漢字"), "\"é ✓ 漢字\"");
  EXPECT_EQ(quote("\x1b[31m\t\x7f"), "\"\\x1b[31m\\t\\x7f\"");
  EXPECT_EQ(quote("bad\xff"), "\"bad\\xff\"");
  EXPECT_EQ(quote("\u202e\u00a0"), "\"\\u202e\\u00a0\"");
}

TEST(Sentinels, AreConstantsComparedByIdentity) {
  EXPECT_EQ(ErrSignatureVerification(), ErrSignatureVerification());
  EXPECT_EQ(ErrSignatureVerification().message(),
            "larkspan: webhook signature verification failed");
  EXPECT_EQ(ErrInvalidEventPayload().message(), "larkspan: invalid event payload");
  Err e = errorf("%w: signature mismatch", {ErrSignatureVerification()});
  EXPECT_TRUE(is(e, ErrSignatureVerification()));
  EXPECT_FALSE(is(e, ErrInvalidEventPayload()));
  // An error with exactly the same text is still not the sentinel.
  EXPECT_FALSE(
      is(newError("larkspan: webhook signature verification failed"), ErrSignatureVerification()));
}

}  // namespace
