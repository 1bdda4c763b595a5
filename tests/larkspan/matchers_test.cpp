// The tests' own matchers: what each accepts, and what a failure says came instead.
#include "support/matchers.hpp"

#include <gtest/gtest.h>

#include <string>

#include "larkspan/errors.hpp"
#include "support/process.hpp"

using namespace larkspan;
using testing::Matcher;
using testsupport::ApiErrorWant;
using testsupport::HasApiError;
using testsupport::HasExit;
using testsupport::IsOk;

namespace {

// Wraps the API record in a "ping" error, so a matcher has to search the chain to reach it. Method
// and Path are filled in as well, because the cases below compare members beyond Code.
Err refused() {
  Error e;
  e.Code = "invalid_request";
  e.Status = 400;
  e.Message = "bad";
  e.Method = "GET";
  e.Path = "/v1/ping";
  return wrapError("ping", apiError(std::move(e)));
}

// Whether `m` accepts `value`, and what it says about it.
template <class M, class T>
std::pair<bool, std::string> verdict(const M& m, const T& value) {
  // ExplainMatchResult writes its reasons into the listener. The text stays empty when the matcher
  // adds none, which is what every accepting case expects.
  testing::StringMatchResultListener why;
  const bool ok = testing::ExplainMatchResult(m, value, &why);
  return {ok, why.str()};
}

TEST(Matchers, SayWhatCameInstead) {
  struct Case {
    const char* name;
    std::pair<bool, std::string> got;
    bool matches;
    std::string why;
  };
  // Inputs of each kind: no error, an error without an API record, one with a record, and a result
  // on either side.
  const Err none;
  const Err plain = newError("disk full");
  const Err api = refused();
  const Result<int> value = 7;
  const Result<int> failed = fail(api);
  // The verdicts are computed while this table is built. In "two members differ" the Status of 400
  // agrees, so the explanation names only Code and Method, in that order, and then the whole
  // error.
  const Case cases[] = {
      {"ok: no error", verdict(IsOk(), none), true, ""},
      {"ok: a value", verdict(IsOk(), value), true, ""},
      {"ok: an error", verdict(IsOk(), plain), false, "it failed: disk full"},
      {"ok: a failed result", verdict(IsOk(), failed), false, "it failed: " + api.message()},
      {"api: the code", verdict(HasApiError("invalid_request"), api), true, ""},
      {"api: through a result", verdict(HasApiError({.Status = 400, .Path = "/v1/ping"}), failed),
       true, ""},
      {"api: any", verdict(HasApiError(), failed), true, ""},
      {"api: success", verdict(HasApiError("invalid_request"), value), false, "it succeeded"},
      {"api: no record", verdict(HasApiError(), plain), false,
       "its chain holds no API error: disk full"},
      {"api: two members differ",
       verdict(HasApiError({.Code = "not_found", .Status = 400, .Method = "POST"}), api), false,
       "its Code is \"invalid_request\", which isn't equal to \"not_found\", its Method is "
       "\"GET\", which isn't equal to \"POST\"; the error: " +
           api.message()},
      {"api: a matcher", verdict(HasApiError({.Message = testing::StartsWith("x")}), api), false,
       "its Message is \"bad\", which doesn't start with \"x\"; the error: " + api.message()},
      {"exit: same", verdict(HasExit(2), testsupport::RunResult{2, "", "usage"}), true, ""},
      {"exit: other", verdict(HasExit(0), testsupport::RunResult{1, "", "error: x\n"}), false,
       "it exited 1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got.first, c.matches) << c.name;
    EXPECT_EQ(c.got.second, c.why) << c.name;
  }
  // A description needs a concrete type, hence Err. Only the members that were set appear in it.
  EXPECT_EQ(testing::DescribeMatcher<Err>(HasApiError({.Code = "x", .Status = 404})),
            "fails with an API error whose Code is equal to \"x\", Status is equal to 404");
  // The newline in stderr is printed escaped, so a failure message stays on one line.
  EXPECT_EQ(testing::PrintToString(testsupport::RunResult{1, "o", "e\n"}),
            "exit 1, stdout \"o\", stderr \"e\\n\"");
}

}  // namespace
