// Matchers for what the library and the program answer, so that a test states the outcome it
// wants in one line and a failure says what came instead:
//   EXPECT_THAT(client.Keys.List(ctx), IsOk());
//   EXPECT_THAT(err, HasApiError("invalid_request"));
//   EXPECT_THAT(result, HasApiError({.Code = "upload_failed", .Status = 422}));
//   EXPECT_THAT(result, HasApiError({.Body = testing::SizeIs(64 << 10)}));
//   EXPECT_THAT(run, HasExit(2));
// A result is a larkspan::Err (null on success) or any larkspan::Result<T>; a run is anything
// with an exit code (`exitCode` or `code`) and its two outputs (`out`, `err`).
// A refusal explains itself with the error's message. There is no PrintTo for the library's
// types here: GoogleTest's printer of a type is one template, so every file that prints an Err
// would have to see it, or two printers of one type meet at link time.
#pragma once

#include <gmock/gmock.h>

#include <expected>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "larkspan/errors.hpp"

namespace testsupport {

namespace matching {

// The error of a result, or null when it succeeded.
inline const larkspan::Err* errorOf(const larkspan::Err& e) {
  return e ? &e : nullptr;
}
template <class T>
const larkspan::Err* errorOf(const std::expected<T, larkspan::Err>& r) {
  return r ? nullptr : &r.error();
}

template <class Run>
int exitCodeOf(const Run& r) {
  if constexpr (requires { r.exitCode; }) {
    return r.exitCode;
  } else {
    return r.code;
  }
}

class IsOkMatcher {
 public:
  template <class R>
  bool MatchAndExplain(const R& result, testing::MatchResultListener* listener) const {
    const larkspan::Err* e = errorOf(result);
    if (e == nullptr) return true;
    *listener << "it failed: " << e->message();
    return false;
  }
  void DescribeTo(std::ostream* os) const { *os << "succeeds"; }
  void DescribeNegationTo(std::ostream* os) const { *os << "fails"; }
};

}  // namespace matching

// What an API error record (larkspan::Error) should hold: a value or a matcher for each member
// given; a member left out is not looked at. The members are the record's, in its order, for
// designated initializers.
struct ApiErrorWant {
  using Text = std::optional<testing::Matcher<const std::string&>>;
  Text Code = std::nullopt;
  std::optional<testing::Matcher<int>> Status = std::nullopt;
  Text Message = std::nullopt;
  Text Detail = std::nullopt;
  Text RequestID = std::nullopt;
  Text Body = std::nullopt;
  Text Method = std::nullopt;
  Text Path = std::nullopt;
};

namespace matching {

class HasApiErrorMatcher {
 public:
  explicit HasApiErrorMatcher(ApiErrorWant want) : want_(std::move(want)) {}

  template <class R>
  bool MatchAndExplain(const R& result, testing::MatchResultListener* listener) const {
    const larkspan::Err* e = errorOf(result);
    if (e == nullptr) {
      *listener << "it succeeded";
      return false;
    }
    const auto* got = larkspan::find<larkspan::Error>(*e);
    if (got == nullptr) {
      *listener << "its chain holds no API error: " << e->message();
      return false;
    }
    bool same = true;
    auto compare = [&](const char* name, const auto& want, const auto& have) {
      if (!want || want->Matches(have)) return;
      *listener << (same ? "its " : ", its ") << name << " is "
                << testing::PrintToString(have).substr(0, 300) << ", which ";
      want->DescribeNegationTo(listener->stream());
      same = false;
    };
    compare("Code", want_.Code, got->Code);
    compare("Status", want_.Status, got->Status);
    compare("Message", want_.Message, got->Message);
    compare("Detail", want_.Detail, got->Detail);
    compare("RequestID", want_.RequestID, got->RequestID);
    compare("Body", want_.Body, got->Body);
    compare("Method", want_.Method, got->Method);
    compare("Path", want_.Path, got->Path);
    if (!same) *listener << "; the error: " << e->message();
    return same;
  }
  void DescribeTo(std::ostream* os) const {
    *os << "fails with an API error";
    describe(os);
  }
  void DescribeNegationTo(std::ostream* os) const {
    *os << "does not fail with an API error";
    describe(os);
  }

 private:
  void describe(std::ostream* os) const {
    const char* sep = " whose ";
    auto member = [&](const char* name, const auto& want) {
      if (!want) return;
      *os << sep << name << " ";
      want->DescribeTo(os);
      sep = ", ";
    };
    member("Code", want_.Code);
    member("Status", want_.Status);
    member("Message", want_.Message);
    member("Detail", want_.Detail);
    member("RequestID", want_.RequestID);
    member("Body", want_.Body);
    member("Method", want_.Method);
    member("Path", want_.Path);
  }

  ApiErrorWant want_;
};

class HasExitMatcher {
 public:
  explicit HasExitMatcher(int code) : code_(code) {}

  template <class Run>
  bool MatchAndExplain(const Run& run, testing::MatchResultListener* listener) const {
    const int code = exitCodeOf(run);
    if (code == code_) return true;
    *listener << "it exited " << code;
    return false;
  }
  void DescribeTo(std::ostream* os) const { *os << "exits " << code_; }
  void DescribeNegationTo(std::ostream* os) const { *os << "does not exit " << code_; }

 private:
  int code_;
};

}  // namespace matching

// The call succeeded (a null Err, a Result with its value).
inline testing::PolymorphicMatcher<matching::IsOkMatcher> IsOk() {
  return testing::MakePolymorphicMatcher(matching::IsOkMatcher());
}

// The call failed with an API error in its chain; the first one has these members (this code).
inline testing::PolymorphicMatcher<matching::HasApiErrorMatcher> HasApiError(
    ApiErrorWant want = {}) {
  return testing::MakePolymorphicMatcher(matching::HasApiErrorMatcher(std::move(want)));
}
inline testing::PolymorphicMatcher<matching::HasApiErrorMatcher> HasApiError(
    std::string_view code) {
  return HasApiError(ApiErrorWant{.Code = std::string(code)});
}

// The run ended with this exit code (a failure prints the run: its outputs too).
inline testing::PolymorphicMatcher<matching::HasExitMatcher> HasExit(int code) {
  return testing::MakePolymorphicMatcher(matching::HasExitMatcher(code));
}

}  // namespace testsupport
