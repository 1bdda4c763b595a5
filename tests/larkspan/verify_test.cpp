// Signing a delivery: the HMAC against values computed by an independent implementation, and
// the header as a receiver reads it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "hex.hpp"
#include "larkspan/private/json_read.hpp"
#include "larkspan/verify.hpp"
#include "support/process.hpp"
#include "verify_internal.hpp"

using namespace larkspan;

namespace {

// A signature made by Python's hmac module, an implementation independent of ours.
std::string pythonSign(const std::string& secret, std::int64_t t, const std::string& body) {
  // The inputs arrive as arguments rather than being pasted into the script, so quotes and
  // backslashes in a body need no escaping. With `end=''` the output is the 64 hex digits alone,
  // which a caller can put straight into a header.
  static const char* kScript =
      "import hmac, hashlib, sys\n"
      "key = sys.argv[1].encode()\n"
      "msg = (sys.argv[2] + '.' + sys.argv[3]).encode()\n"
      "print(hmac.new(key, msg, hashlib.sha256).hexdigest(), end='')\n";
  // After `-c`, Python counts its own arguments from `argv[1]`, so the order here (secret, time,
  // body) must match the script's indices.
  auto r = testsupport::run("python3", {"-c", kScript, secret, std::to_string(t), body});
  // A fatal ASSERT cannot be used in a function that returns a value, so a failed run is recorded
  // and whatever was printed is still returned. The caller has to check the length before relying
  // on it.
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r.out;
}

// This is 2025-09-03T11:46:40Z, the same moment as `created` and `timestamp` inside `kBody`. The
// event tests compare against it, so the three have to change together.
constexpr std::int64_t kNow = 1756900000;
const std::string kSecret = "whsec_fixture";
const std::string kBody =
    R"({"id":"evt_1","type":"message.received","created":1756900000,"data":{"message":)"
    R"({"id":"mid_1","conversation_id":"cnv_1","tenant":"acme","platform":"instagram",)"
    R"("direction":"inbound","text":"hi \u00e9","attachments":[{"type":"image"}],)"
    R"("reply_to":{"message_id":"mid_0"},"timestamp":"2025-09-03T11:46:40Z",)"
    R"("account":{"external_id":"178","handle":null},"participant":{"id":"psid_9"},)"
    R"("raw":{"mid":"mid_1"}}}})";

// Pins the verifier's idea of the present, so that tolerance results do not depend on when the
// test runs. `now` is captured by value because the option is used after this function has
// returned.
VerifyOption fixedClock(std::int64_t now) {
  return WithNow([now] { return timeFromUnix(now); });
}

// A header name maps to a list of values; this builds the plain case of one name with one value.
WebhookHeaders signatureHeaders(const std::string& value) {
  return {{"LarkSpan-Signature", {value}}};
}

// VerifyWebhookAt over a copy of `body` kept with the parser's room behind it; `data` gets
// the text its view showed.
Result<Event> verifyKept(const std::string& body, const WebhookHeaders& h,
                         const std::vector<VerifyOption>& options, std::string* data = nullptr) {
  std::string kept = body;
  // `reserve` may give more than was asked but not less, so the capacity passed below is at least
  // the body's size plus `kBodyPadding`. Without this, a copy could lack the room and be refused,
  // as AtRefusesABodyWithoutRoom shows.
  kept.reserve(kept.size() + kBodyPadding);
  auto got = VerifyWebhookAt(kept, kept.capacity(), &h, kSecret, options);
  if (!got) return fail(got.error());
  // The text has to be copied out now: the view looks into `kept`, which is destroyed when this
  // function returns.
  if (data) data->assign(got->Data);
  return got->Event;
}

// Runs one header through all three ways of verifying and requires them to agree, then returns the
// plain `VerifyWebhook` result for the caller to judge. Each test that goes through here therefore
// covers the three entry points at once.
Result<Event> verifyAt(const std::string& header, std::int64_t now,
                       std::vector<VerifyOption> extra = {}) {
  auto headers = signatureHeaders(header);
  // The clock goes in front and the case's own options follow in their given order. `extra` is a
  // copy, so the caller's list is left as it was.
  extra.insert(extra.begin(), fixedClock(now));
  auto got = VerifyWebhook(kBody, &headers, kSecret, extra);
  // The body handed over, and the body read where the caller keeps it, give the same answer
  // as the body viewed.
  auto inPlace = VerifyWebhookInPlace(std::string(kBody), &headers, kSecret, extra);
  std::string data;
  auto at = verifyKept(kBody, headers, extra, &data);
  EXPECT_EQ(got.has_value(), inPlace.has_value()) << header;
  EXPECT_EQ(got.has_value(), at.has_value()) << header;
  // Values are compared only when all three succeeded, and messages only when all three failed. If
  // they disagree, neither branch runs, since reading a value or an error that is not there would
  // be wrong; the two checks above have already reported it.
  if (got && inPlace && at) {
    EXPECT_EQ(got->ID, inPlace->ID);
    EXPECT_EQ(got->Data, inPlace->Data);
    EXPECT_EQ(got->ID, at->ID);
    // Here the event's own `Data` stays empty, because the text is offered only as a view into the
    // caller's buffer. The copy taken in `verifyKept` is what must equal the other results.
    EXPECT_EQ(at->Data, "");
    EXPECT_EQ(data, got->Data);
  } else if (!got && !inPlace && !at) {
    EXPECT_EQ(got.error().message(), inPlace.error().message());
    EXPECT_EQ(got.error().message(), at.error().message());
  }
  return got;
}

std::string upper(std::string s) {
  // `toupper` is defined only for values that fit an unsigned char (or EOF), so a plain char that
  // may be negative is converted first.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST(Sign, MatchesIndependentHMACs) {
  struct Case {
    std::string secret;
    std::int64_t t;
    std::string body;
    std::string want;
  };
  // Computed with Python's hmac module over "<t>.<body>".
  const Case cases[] = {
      {"whsec_test", 1756900000, R"({"id":"evt_1"})",
       "2fdae97b5be20e2269d05225a6a702c9b3e0a3a1deee098def0703f13cf61da5"},
      // An empty secret and body still sign "0.".
      {"", 0, "", "b849d5a581847b281957065739df36df2463d1977ea8d6e1e4e6cf33fadc68c3"},
      // A secret of exactly one block is used as it is; one byte longer, it is hashed first.
      {std::string(64, 'k'), 1, "x",
       "7a140550d3ae49afd46357675c1924bdb062879604472370350bf0a3598a593f"},
      {std::string(65, 'k'), 1, "x",
       "b7fc009fb1babcd1bc7a2922a6e323efd2c2e366aa0e144bbc62b3608b33bd8d"},
      {std::string(200, 's'), 1756900000, std::string(130, 'b'),
       "85beb986ccdde845bc02365f52efd37eeb4cfa32454ffbe16b155a8de8d2f109"},
  };
  for (const auto& c : cases) {
    auto got = Sign(c.secret, c.t, c.body);
    // Fatal, because the next line dereferences the result.
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, c.want) << c.secret;
  }
}

// The HMAC against RFC 4231's test vectors (all of HMAC-SHA-256's), each text handed over in
// two pieces cut at every place, as a signature hands over "<t>." and the body.
TEST(Sign, HMACMatchesRFC4231) {
  struct Case {
    std::string key;
    std::string data;
    std::string want;  // case 5 keeps only the first 128 bits
  };
  // None of the keys or texts written as plain literals contains a zero byte, so building a
  // `std::string` from them keeps their full length; the fourth key, for instance, is all 25 bytes
  // from 0x01 to 0x19. The 131-byte keys are longer than the 64-byte block and take the path where
  // the key is hashed first.
  const Case cases[] = {
      {std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {"\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13"
       "\x14\x15\x16\x17\x18\x19",
       std::string(50, '\xcd'), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {std::string(20, '\x0c'), "Test With Truncation", "a3b6167473100ee06e0c796c2955552b"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {std::string(131, '\xaa'),
       "This is a test using a larger than block-size key and a larger than block-size data. The "
       "key needs to be hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const auto& c : cases) {
    // `<=` takes in both ends, so an empty first piece and an empty second piece are tried as
    // well. "Hi There" has 8 bytes and is cut in 9 ways.
    for (std::size_t cut = 0; cut <= c.data.size(); ++cut) {
      const std::string_view data = c.data;
      auto mac = hmacSHA256(c.key, {data.substr(0, cut), data.substr(cut)});
      ASSERT_TRUE(mac) << mac.error().message();
      std::string hexText;
      for (unsigned char b : *mac) hex::appendByte(hexText, b);
      // Compares only as many digits as the case gives: 32 for the truncated vector, the full 64
      // for the others.
      EXPECT_EQ(hexText.substr(0, c.want.size()), c.want) << c.data << ", cut at " << cut;
    }
  }
}

// The whole text is signed, bytes as they are: a changed byte of the body, the time or the
// secret changes the signature, and a NUL inside the body is not an end.
TEST(Sign, CoversEveryByteOfItsInputs) {
  // The length is given because a plain literal would end at the NUL: 7 bytes of JSON, the NUL and
  // 4 bytes of `tail` make 12.
  const std::string body("{\"a\":1}\0tail", 12);
  auto base = Sign("whsec_x", 1756900000, body);
  ASSERT_TRUE(base);
  EXPECT_EQ(base->size(), 64u);
  // Only lowercase hex digits may appear, 64 of them for the 32 bytes of a SHA-256.
  EXPECT_EQ(base->find_first_not_of("0123456789abcdef"), std::string::npos);
  // The first 7 bytes are exactly what would be signed if the NUL were taken as the end, so an
  // equal signature here would expose that mistake.
  EXPECT_NE(*Sign("whsec_x", 1756900000, body.substr(0, 7)), *base);
  EXPECT_NE(*Sign("whsec_x", 1756900001, body), *base);
  EXPECT_NE(*Sign("whsec_y", 1756900000, body), *base);
  // The same inputs sign the same way again, which also shows that the differences above come from
  // the changed input and not from something that varies between calls.
  EXPECT_EQ(*Sign("whsec_x", 1756900000, body), *base);
}

TEST(SignatureHeaderValue, OneV1PerSecretAfterTheTime) {
  const std::string body = R"({"id":"evt_1"})";
  auto one = SignatureHeaderValue(1756900000, body, {"whsec_test"});
  ASSERT_TRUE(one) << one.error().message();
  // The digest is the one from the first case of MatchesIndependentHMACs, since secret, time and
  // body are the same.
  EXPECT_EQ(*one,
            "t=1756900000,v1=2fdae97b5be20e2269d05225a6a702c9b3e0a3a1deee098def0703f13cf61da5");
  auto two = SignatureHeaderValue(1756900000, body, {"whsec_test", "whsec_new"});
  ASSERT_TRUE(two);
  // Adding a secret leaves the earlier part of the header untouched and appends one more item, in
  // the order the secrets were given.
  EXPECT_EQ(*two, *one + ",v1=" + *Sign("whsec_new", 1756900000, body));
}

// Headers signed by Python verify; what is not the signer's exact work fails, each with the
// reason a receiver would need.
TEST(VerifyWebhook, AcceptsOnlyTheSignersWork) {
  const std::string good = pythonSign(kSecret, kNow, kBody);
  // Stops here if Python gave no proper digest; otherwise the cases below would fail for a reason
  // that has nothing to do with verification.
  ASSERT_EQ(good.size(), 64u);
  const std::string other = pythonSign("whsec_other", kNow, kBody);
  const std::string t = "t=" + std::to_string(kNow);
  struct Case {
    std::string header;
    const char* failure;  // nullptr: verifies
  };
  // Two rules explain most outcomes. Spaces around an item and around its value are dropped, but a
  // space before `=` belongs to the key, so `t =1` is an unknown item that is passed over. And a
  // header is well formed once it has a good time and one non-empty `v1`, whatever that holds: 62
  // digits give a mismatch, while an empty `v1=` gives "malformed".
  const Case cases[] = {
      {t + ",v1=" + good, nullptr},
      {t + ",v1=" + upper(good), nullptr},
      {t + ",v1=" + other + ",v1=" + good, nullptr},  // a rotation: the second one is ours
      {t + ",v1=zz-not-hex,v1=" + good, nullptr},
      {"t =" + std::to_string(kNow) + ",v1=" + good, "malformed"},  // "t " is no key
      {"t =1,v1=" + good + "," + t, nullptr},
      {"t= " + std::to_string(kNow) + " , v1= " + good + " ,x=1,junk", nullptr},
      {"v1=" + good + "," + t, nullptr},
      {t + ",v1=" + other, "signature mismatch"},
      {t + ",v1=" + good.substr(0, 62), "signature mismatch"},  // 31 bytes
      {t + ",v1=" + good + "00", "signature mismatch"},         // 33 bytes
      {t + ",v1=" + good.substr(0, 63), "signature mismatch"},  // odd length
      {t + ",v1=", "malformed"},
      {t + ",v1", "malformed"},
      {t + ",v1,", "malformed"},
      {t, "malformed"},
      {"v1=" + good, "malformed"},
      {"t=0,v1=" + good, "malformed"},
      {"t=-5,v1=" + good, "malformed"},
      {"t=abc,v1=" + good, "malformed"},
      {"t=" + std::to_string(kNow) + "x,v1=" + good, "malformed"},
      {"t=99999999999999999999,v1=" + good, "malformed"},
      {"t=abc," + t + ",v1=" + good, "malformed"},  // a bad t spoils even a later good one
      {"t=1," + t + ",v1=" + good, nullptr},        // the last t wins
  };
  for (const auto& c : cases) {
    auto got = verifyAt(c.header, kNow);
    if (!c.failure) {
      ASSERT_TRUE(got) << c.header << ": " << got.error().message();
      EXPECT_EQ(got->ID, "evt_1");
      continue;
    }
    ASSERT_FALSE(got) << c.header;
    // The failure must belong to the signature kind and not to the payload kind, because a
    // receiver tells the two apart by these values rather than by the text.
    EXPECT_TRUE(is(got.error(), ErrSignatureVerification())) << c.header;
    EXPECT_FALSE(is(got.error(), ErrInvalidEventPayload())) << c.header;
    EXPECT_NE(got.error().message().find(c.failure), std::string::npos)
        << c.header << ": " << got.error().message();
    // The secret must not find its way into an error message, which may well end up in a log.
    EXPECT_EQ(got.error().message().find(kSecret), std::string::npos);
  }
}

TEST(VerifyWebhook, ToleranceHoldsBothWays) {
  const std::string header =
      "t=" + std::to_string(kNow) + ",v1=" + Sign(kSecret, kNow, kBody).value();
  struct Case {
    // Seconds added to the receiver's clock: positive means the signature is old, negative means
    // it seems to come from the future.
    std::int64_t offset;
    std::vector<VerifyOption> options;
    bool ok;
  };
  // With no option the limit is 300 seconds, inclusive, in both directions. Zero tolerance accepts
  // only the very second of signing, and a negative one refuses even that. For 10999 ms, an offset
  // of 10 s (10000 ms) is inside and 11 s (11000 ms) is outside.
  const std::vector<Case> cases = {
      {300, {}, true},
      {-300, {}, true},
      {301, {}, false},
      {-301, {}, false},
      {0, {WithTolerance(Duration::zero())}, true},
      {1, {WithTolerance(Duration::zero())}, false},
      {-1, {WithTolerance(Duration::zero())}, false},
      {0, {WithTolerance(-std::chrono::seconds(1))}, false},
      {10, {WithTolerance(std::chrono::milliseconds(10999))}, true},
      {11, {WithTolerance(std::chrono::milliseconds(10999))}, false},
      {-1000, {nullptr, WithTolerance(std::chrono::hours(1))}, true},  // absent options skipped
  };
  for (const auto& c : cases) {
    auto got = verifyAt(header, kNow + c.offset, c.options);
    EXPECT_EQ(got.has_value(), c.ok) << c.offset;
    // The check above does not stop the test, so `got` is tested again before its error is read.
    if (!c.ok && !got) {
      EXPECT_EQ(got.error().message(),
                "larkspan: webhook signature verification failed: timestamp outside tolerance");
    }
  }
  // Stale and wrongly signed: freshness is judged first.
  auto stale = verifyAt("t=" + std::to_string(kNow) + ",v1=" + std::string(64, 'a'), kNow + 900);
  ASSERT_FALSE(stale);
  // Both checks would fail here, as 900 seconds exceeds the default 300 and the digits are made
  // up. The message therefore shows which one came first.
  EXPECT_NE(stale.error().message().find("outside tolerance"), std::string::npos);
}

TEST(VerifyWebhook, SecretAndHeaderPresence) {
  const std::string header = *SignatureHeaderValue(kNow, kBody, {kSecret});
  // The header name is found whatever its letter case, and the second value, which could not
  // verify, does no harm.
  const WebhookHeaders lower = {{"larkspan-signature", {header, "t=1,v1=00"}}};
  auto ok = VerifyWebhook(kBody, &lower, kSecret, {fixedClock(kNow)});
  EXPECT_TRUE(ok) << ok.error().message();

  // Only the first value is read.
  const WebhookHeaders secondOnly = {{"LarkSpan-Signature", {"t=1", header}}};
  const WebhookHeaders emptyFirst = {{"LarkSpan-Signature", {"", header}}};
  const WebhookHeaders noValues = {{"LarkSpan-Signature", {}}};
  const WebhookHeaders other = {{"Content-Type", {"application/json"}}};
  struct Case {
    const WebhookHeaders* headers;
    std::string secret;
    std::string message;
  };
  const std::string prefix = "larkspan: webhook signature verification failed: ";
  // The first two cases show the order of the checks: an empty secret is reported even when there
  // are no headers at all. A null map, a name with no values, an empty first value and an absent
  // name all count as a missing header, whereas a first value of `t=1` is present but malformed.
  const Case cases[] = {
      {nullptr, "", prefix + "empty secret"},
      {&lower, "", prefix + "empty secret"},
      {nullptr, kSecret, prefix + "missing LarkSpan-Signature header"},
      {&noValues, kSecret, prefix + "missing LarkSpan-Signature header"},
      {&emptyFirst, kSecret, prefix + "missing LarkSpan-Signature header"},
      {&other, kSecret, prefix + "missing LarkSpan-Signature header"},
      {&secondOnly, kSecret, prefix + "malformed LarkSpan-Signature header"},
  };
  for (const auto& c : cases) {
    // Called directly because `verifyAt` always uses `kSecret` and a header with a single value.
    auto got = VerifyWebhook(kBody, c.headers, c.secret, {fixedClock(kNow)});
    ASSERT_FALSE(got) << c.message;
    EXPECT_EQ(got.error().message(), c.message);
    EXPECT_TRUE(is(got.error(), ErrSignatureVerification()));
  }
}

// The body is hashed once however many signatures come, and the header is read in one pass:
// ten thousand values (680 KB) cost one HMAC.
TEST(VerifyWebhook, ManySignaturesCostOneHMAC) {
  std::string header = "t=" + std::to_string(kNow);
  // Each item is 4 characters of `,v1=` and 64 digits, so 68 × 10,000 makes 680,000 before the
  // time and the last item are counted. They are proper hex of the right length, so they cannot be
  // dismissed by their form.
  for (int i = 0; i < 10000; ++i) header += ",v1=" + std::string(64, "0123456789abcdef"[i % 16]);
  // The matching signature stands last, so verification succeeds only if the whole list is gone
  // through.
  header += ",v1=" + Sign(kSecret, kNow, kBody).value();
  EXPECT_GT(header.size(), 680'000u);
  const auto parsed = parseSignatureHeader(header);
  EXPECT_TRUE(parsed.wellFormed);
  EXPECT_EQ(parsed.signatures.size(), 10001u);
  const auto headers = signatureHeaders(header);
  // Taken after `Sign` has built the header, so that its own HMAC stays out of the difference
  // checked below.
  const auto before = hmacCount();
  auto got = VerifyWebhook(kBody, &headers, kSecret, {fixedClock(kNow)});
  EXPECT_TRUE(got) << got.error().message();
  EXPECT_EQ(hmacCount() - before, 1u);
}

TEST(ParseSignatureHeader, ItemsAndTheirForms) {
  // The later `t=+18` replaces 17, and its plus sign is allowed. `v1= ab ` is trimmed to "ab", the
  // empty `v1=` adds no signature, and `x=y` and `novalue` are passed over without spoiling the
  // header.
  auto h = parseSignatureHeader("  t=17 ,v1= ab ,v1=,x=y,novalue, v1=cd,t=+18");
  EXPECT_TRUE(h.wellFormed);
  EXPECT_EQ(h.timestamp, 18);
  EXPECT_EQ(h.signatures, (std::vector<std::string_view>{"ab", "cd"}));
  // The space makes the key "t " rather than "t", which leaves the header without a time; in the
  // next line it leaves it without a signature.
  EXPECT_FALSE(parseSignatureHeader("t =17,v1=ab").wellFormed);
  EXPECT_FALSE(parseSignatureHeader("t=17,v1 =ab").wellFormed);
  EXPECT_FALSE(parseSignatureHeader("").wellFormed);
  // One sign is accepted, as in `+18` above, but two are not a number.
  EXPECT_FALSE(parseSignatureHeader("t=+-3,v1=ab").wellFormed);
}

TEST(VerifyWebhook, ProvenBodyThatIsNoEventIsAPayloadError) {
  // In turn: no JSON at all, no `id`, an empty `type`, and a `created` that is text instead of a
  // number.
  const std::vector<std::string> bodies = {"not json", R"({"type":"test.event"})",
                                           R"({"id":"e","type":""})",
                                           R"({"id":"e","type":"x","created":"soon"})"};
  for (const auto& body : bodies) {
    // Each body is properly signed, so the signature check passes and the refusal can come only
    // from reading the event.
    const WebhookHeaders h = signatureHeaders(*SignatureHeaderValue(kNow, body, {kSecret}));
    auto got = VerifyWebhook(body, &h, kSecret, {fixedClock(kNow)});
    ASSERT_FALSE(got) << body;
    // This call takes the body over, so it gets a copy; `body` is still needed below.
    auto inPlace = VerifyWebhookInPlace(std::string(body), &h, kSecret, {fixedClock(kNow)});
    ASSERT_FALSE(inPlace) << body;
    EXPECT_EQ(inPlace.error().message(), got.error().message());
    auto at = verifyKept(body, h, {fixedClock(kNow)});
    ASSERT_FALSE(at) << body;
    EXPECT_EQ(at.error().message(), got.error().message());
    EXPECT_TRUE(is(got.error(), ErrInvalidEventPayload())) << body;
    EXPECT_FALSE(is(got.error(), ErrSignatureVerification())) << body;
    // `rfind` with position 0 tests for a prefix. The detail after it differs from body to body
    // and is left open.
    EXPECT_EQ(got.error().message().rfind("larkspan: invalid event payload: ", 0), 0u);
  }
}

// A body read where it lies needs the parser's room behind it; without it the call is refused
// before anything is read past the body's end.
TEST(VerifyWebhook, AtRefusesABodyWithoutRoom) {
  // The signature is good and the clock matches, so the room, one byte short of the minimum, is
  // the only thing left to refuse.
  const WebhookHeaders h = signatureHeaders(*SignatureHeaderValue(kNow, kBody, {kSecret}));
  auto got =
      VerifyWebhookAt(kBody, kBody.size() + kBodyPadding - 1, &h, kSecret, {fixedClock(kNow)});
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().message().find("no room"), std::string::npos) << got.error().message();
  // Too little room is a mistake in the call, not a sign of a forged delivery, so it must not look
  // like a signature failure.
  EXPECT_FALSE(is(got.error(), ErrSignatureVerification()));
}

TEST(Event, MessagePayloadAndCreatedTime) {
  auto ev = ParseEvent(kBody);
  ASSERT_TRUE(ev) << ev.error().message();
  EXPECT_EQ(ev->Type, "message.received");
  EXPECT_EQ(formatRFC3339(ev->CreatedTime()), "2025-09-03T11:46:40Z");
  auto m = ev->Message();
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->ID, "mid_1");
  EXPECT_EQ(m->ConversationID, "cnv_1");
  EXPECT_EQ(m->Tenant, "acme");
  EXPECT_EQ(m->Platform, "instagram");
  EXPECT_EQ(m->Direction, "inbound");
  EXPECT_EQ(m->Text, "hi \u00e9");
  // An attachment is kept as its JSON text, one string for each element of the array, rather than
  // being taken apart.
  EXPECT_EQ(m->Attachments, std::vector<std::string>{R"({"type":"image"})"});
  // Fatal, because the next line reads through the optional.
  ASSERT_TRUE(m->ReplyTo);
  EXPECT_EQ(m->ReplyTo->MessageID, "mid_0");
  EXPECT_EQ(m->Timestamp.sec, 1756900000);
  EXPECT_EQ(m->Account.ExternalID, "178");
  // A JSON null leaves the optional empty, which is not the same as an empty string.
  EXPECT_FALSE(m->Account.Handle);
  EXPECT_EQ(m->Participant.ID, "psid_9");
  EXPECT_EQ(m->Raw, R"({"mid":"mid_1"})");
  // `Data` holds the whole `data` object with its `message` key still in it; `Message()` looks
  // inside that object for the payload.
  EXPECT_NE(ev->Data.find("\"message\""), std::string::npos);
}

TEST(Event, OtherPayloads) {
  auto failure = ParseEvent(
      R"({"id":"e","type":"message.failed","data":{"failure":{"conversation_id":"c","tenant":"t","reason":"window_closed"}}})");
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->Failure()->Reason, "window_closed");
  auto test = ParseEvent(
      R"({"id":"e","type":"test.event","data":{"test":{"message":"hello","tenant":"t","nonce":"n1"}}})");
  ASSERT_TRUE(test);
  EXPECT_EQ(test->Test()->Nonce, "n1");
  auto account = ParseEvent(
      R"({"id":"e","type":"account.disconnected","data":{"account":{"external_id":"x","platform":"messenger","tenant":"t","handle":"shop"}}})");
  ASSERT_TRUE(account);
  // An empty optional is unequal to any string, so this also fails if the handle was not read at
  // all.
  EXPECT_EQ(account->Account()->Handle, "shop");
  auto participant = ParseEvent(
      R"({"id":"e","type":"participant.updated","data":{"participant":{"id":"p","conversation_id":"c","tenant":"t","platform":"instagram","account":{"external_id":"a"},"name":"Ann","username":null}}})");
  ASSERT_TRUE(participant);
  auto p = participant->Participant();
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->Account.ExternalID, "a");
  EXPECT_EQ(p->Name, "Ann");
  EXPECT_FALSE(p->Username);
}

// Every member of a payload lands in its own field: each value below is distinct, so a member
// read into its neighbour's field (the tenant into the platform, say) shows.
TEST(Event, EachPayloadMemberReachesItsOwnField) {
  struct Case {
    const char* name;
    std::string body;
    // Flattens a payload into a list in a fixed order, so payloads of different types can share
    // one loop. `want` has to follow the same order.
    std::function<std::vector<std::string>(const Event&)> fields;
    std::vector<std::string> want;
  };
  auto opt = [](const std::optional<std::string>& s) { return s ? *s : std::string("<none>"); };
  const Case cases[] = {
      {"account",
       R"({"id":"e","type":"account.connected","data":{"account":{"external_id":"ext_1",)"
       R"("platform":"instagram","tenant":"acme","handle":"shop"}}})",
       [&](const Event& ev) -> std::vector<std::string> {
         auto a = ev.Account().value();
         return {a.ExternalID, a.Platform, a.Tenant, opt(a.Handle)};
       },
       {"ext_1", "instagram", "acme", "shop"}},
      {"failure",
       R"({"id":"e","type":"message.failed","data":{"failure":{"conversation_id":"cnv_1",)"
       R"("tenant":"acme","reason":"window_closed"}}})",
       [&](const Event& ev) -> std::vector<std::string> {
         auto f = ev.Failure().value();
         return {f.ConversationID, f.Tenant, f.Reason};
       },
       {"cnv_1", "acme", "window_closed"}},
      {"test",
       R"({"id":"e","type":"test.event","data":{"test":{"message":"hello","tenant":"acme",)"
       R"("nonce":"n1"}}})",
       [&](const Event& ev) -> std::vector<std::string> {
         auto t = ev.Test().value();
         return {t.Message, t.Tenant, t.Nonce};
       },
       {"hello", "acme", "n1"}},
      {"participant",
       R"({"id":"e","type":"participant.updated","data":{"participant":{"id":"p_1",)"
       R"("conversation_id":"cnv_1","tenant":"acme","platform":"messenger",)"
       R"("account":{"external_id":"ext_1","handle":"shop"},"name":"Ann","username":"ann.b",)"
       R"("picture":"https://cdn.test/p.png"}}})",
       [&](const Event& ev) -> std::vector<std::string> {
         auto p = ev.Participant().value();
         return {p.ID,        p.ConversationID,     p.Tenant,
                 p.Platform,  p.Account.ExternalID, opt(p.Account.Handle),
                 opt(p.Name), opt(p.Username),      opt(p.Picture)};
       },
       {"p_1", "cnv_1", "acme", "messenger", "ext_1", "shop", "Ann", "ann.b",
        "https://cdn.test/p.png"}},
  };
  for (const auto& c : cases) {
    auto ev = ParseEvent(c.body);
    ASSERT_TRUE(ev) << c.name << ": " << ev.error().message();
    EXPECT_EQ(c.fields(*ev), c.want) << c.name;
  }
}

TEST(Event, AccessorsRefuseWhatTheEventDoesNotCarry) {
  auto unknown = ParseEvent(R"({"id":"e","type":"thing.happened","data":{}})");
  ASSERT_TRUE(unknown) << "unknown types parse";
  const std::string p = "larkspan: invalid event payload: ";
  // The event's type is checked before its data, so each message names the type and what was asked
  // for instead of complaining about the empty `data`.
  const std::pair<Err, std::string> refusals[] = {
      {unknown->Message().error(), p + "thing.happened carries no message"},
      {unknown->Failure().error(), p + "thing.happened carries no failure"},
      {unknown->Test().error(), p + "thing.happened carries no test payload"},
      {unknown->Account().error(), p + "thing.happened carries no account"},
      {unknown->Participant().error(), p + "thing.happened carries no participant"},
  };
  for (const auto& [err, want] : refusals) {
    EXPECT_EQ(err.message(), want);
    EXPECT_TRUE(is(err, ErrInvalidEventPayload()));
  }
  // The type is right in each of these, but the payload is not usable: missing, null, no `data`, a
  // member of the wrong type, or `data` that is an array. `ParseEvent` still accepts them, because
  // the payload is read only when `Message()` is called.
  for (const char* body : {R"({"id":"e","type":"message.sent","data":{}})",
                           R"({"id":"e","type":"message.sent","data":{"message":null}})",
                           R"({"id":"e","type":"message.sent"})",
                           R"({"id":"e","type":"message.sent","data":{"message":{"text":5}}})",
                           R"({"id":"e","type":"message.sent","data":[1]})"}) {
    auto ev = ParseEvent(body);
    ASSERT_TRUE(ev) << body;
    auto m = ev->Message();
    ASSERT_FALSE(m) << body;
    EXPECT_EQ(m.error().message().rfind(p + "message payload: ", 0), 0u) << m.error().message();
    EXPECT_TRUE(is(m.error(), ErrInvalidEventPayload()));
  }
}

}  // namespace

// The data member is kept as the exact text it was sent as, wherever it stands in the body.
TEST(Event, DataIsTheExactTextOfTheMember) {
  // Spaces inside the value are kept and those around it are dropped; a string keeps its quotes
  // and escapes. A null and an absent member both give empty text.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"data" : {"a": [1, 2]} , "id":"e","type":"t"})", R"({"a": [1, 2]})"},
      {"{\"id\":\"e\",\"type\":\"t\",\"data\":[true, null]\n}", "[true, null]"},
      {R"({"id":"e","data":"text \"quoted\"","type":"t"})", R"("text \"quoted\"")"},
      {R"({"id":"e","type":"t","data":null})", ""},
      {R"({"id":"e","type":"t"})", ""},
      // The last present value wins; a later null leaves it.
      {R"({"id":"e","type":"t","data":{"first":1},"data":{"second":2},"data":null})",
       R"({"second":2})"},
  };
  for (const auto& [body, data] : cases) {
    auto ev = ParseEvent(body);
    ASSERT_TRUE(ev) << body << ": " << ev.error().message();
    EXPECT_EQ(ev->Data, data) << body;
  }
}

// Parsing reuses one parser per thread; a document read while another is open gets its own, so
// the outer one is not disturbed.
TEST(Event, ParsesWhileAnotherDocumentIsOpen) {
  std::string outer = R"({"body":"x","after":"still here"})";
  std::string after;
  Err err = jsonread::document(outer, [&](JsonValue& root) -> Err {
    return jsonread::members(root, [&](std::string_view key, JsonValue& v) -> Err {
      // `body` stands before `after` in the document, so the inner parse happens while the outer
      // one still has a member to read. With the order reversed, damage to the outer parser would
      // go unnoticed.
      if (key == "body") {
        auto ev = ParseEvent(kBody);
        if (!ev) return ev.error();
        EXPECT_EQ(ev->ID, "evt_1");
        // A null `Err` means no error, and the walk goes on to the next member.
        return nullptr;
      }
      return jsonread::string(v, after);
    });
  });
  // An error from the inner event or from either callback comes out here, so this one check covers
  // both documents.
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(after, "still here");
}
