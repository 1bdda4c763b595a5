// The small text helpers that keep secrets and injected text out of headers and reports.
#include "larkspan/private/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace larkspan {
namespace {

TEST(RedactURL, MasksOnlyThePassword) {
  struct Case {
    std::string url;
    std::string want;
  };
  const Case cases[] = {
      {"http://alice:S3cret@127.0.0.1:1", "http://alice:***@127.0.0.1:1"},
      {"https://alice:S3cret@gw.example/prefix/v1/ping?x=1#y",
       "https://alice:***@gw.example/prefix/v1/ping?x=1#y"},
      // The last "@" of the authority ends the user information.
      {"http://alice:p@ss@gw.example/", "http://alice:***@gw.example/"},
      {"http://alice:pass:word@gw.example", "http://alice:***@gw.example"},
      {"http://alice:@gw.example", "http://alice:***@gw.example"},
      {"http://:S3cret@gw.example", "http://:***@gw.example"},
      // No password: kept as written.
      {"http://alice@gw.example/", "http://alice@gw.example/"},
      {"http://gw.example:8080/a@b", "http://gw.example:8080/a@b"},
      {"http://gw.example/?u=a:b@c", "http://gw.example/?u=a:b@c"},
      {"http://gw.example#a:b@c", "http://gw.example#a:b@c"},
      {"http://[::1]:8080/", "http://[::1]:8080/"},
      {"gw.example", "gw.example"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(redactURL(c.url), c.want) << c.url;
}

TEST(HasControl, C0AndDelete) {
  for (int c = 0; c < 0x20; ++c) EXPECT_TRUE(hasControl(std::string("a") + char(c))) << c;
  EXPECT_TRUE(hasControl("\x7f"));
  EXPECT_FALSE(hasControl("Bearer larkspan_test_abc é \xe2\x80\xae"));
  EXPECT_FALSE(hasControl(""));
}

}  // namespace
}  // namespace larkspan
