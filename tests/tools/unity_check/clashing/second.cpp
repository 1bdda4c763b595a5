// The other half: the same names again, each file-private, in other shapes.
#include <string>
#include <string_view>

#include <gmock/gmock.h>

static long helper(long x) {
  return x;
}

namespace {

class Row;

const int red = 2;

// An overload on a type both files know: a call that converts could pick either.
std::string lower(std::string_view text) {
  return std::string(text);
}

MATCHER_P(IsEven, n, "") {
  return arg % n == 0;
}

using Clock = long;

namespace detail {
int counter = 0;
}  // namespace detail

}  // namespace

namespace app {

static constexpr int kLimit = 20, kNames = 2;

}  // namespace app

namespace {

std::string to_string(long n) {
  return std::string(static_cast<std::size_t>(n), 'x');
}

}  // namespace
