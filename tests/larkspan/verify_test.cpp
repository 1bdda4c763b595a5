// Signing a delivery: the HMAC against values computed by an independent implementation, and
// the header as a receiver reads it.
#include <gtest/gtest.h>

#include "larkspan/verify.hpp"

using namespace larkspan;

namespace {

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
  };
  for (const auto& c : cases) {
    auto got = Sign(c.secret, c.t, c.body);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, c.want) << c.secret;
  }
}

// The whole text is signed, bytes as they are: a changed byte of the body, the time or the
// secret changes the signature, and a NUL inside the body is not an end.
TEST(Sign, CoversEveryByteOfItsInputs) {
  const std::string body("{\"a\":1}\0tail", 12);
  auto base = Sign("whsec_x", 1756900000, body);
  ASSERT_TRUE(base);
  EXPECT_EQ(base->size(), 64u);
  EXPECT_EQ(base->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*Sign("whsec_x", 1756900000, body.substr(0, 7)), *base);
  EXPECT_NE(*Sign("whsec_x", 1756900001, body), *base);
  EXPECT_NE(*Sign("whsec_y", 1756900000, body), *base);
  EXPECT_EQ(*Sign("whsec_x", 1756900000, body), *base);
}

TEST(SignatureHeaderValue, OneV1PerSecretAfterTheTime) {
  const std::string body = R"({"id":"evt_1"})";
  auto one = SignatureHeaderValue(1756900000, body, {"whsec_test"});
  ASSERT_TRUE(one) << one.error().message();
  EXPECT_EQ(*one,
            "t=1756900000,v1=2fdae97b5be20e2269d05225a6a702c9b3e0a3a1deee098def0703f13cf61da5");
  auto two = SignatureHeaderValue(1756900000, body, {"whsec_test", "whsec_new"});
  ASSERT_TRUE(two);
  EXPECT_EQ(*two, *one + ",v1=" + *Sign("whsec_new", 1756900000, body));
}

}  // namespace
