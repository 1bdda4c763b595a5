// Half of a target whose files could not share a unit: every name below is defined again, as
// something file-private, in second.cpp.
#include <string>
#include <string_view>

#include <gmock/gmock.h>

namespace {

int helper(int x) {
  return x + 1;
}

struct Row {
  int id;
};

enum Colour { red, green };

std::string lower(std::string text) {
  return text;
}

MATCHER(IsEven, "") {
  return arg % 2 == 0;
}

using Clock = int;

}  // namespace

static int counter = 0;

namespace app {

constexpr int kLimit = 10;
const char* const kNames[] = {"a", "b"};

}  // namespace app

// A name brought in reaches every file after this one in a unit.
using std::to_string;
