// Half of a target whose files can share a unit: nothing below is file-private under a name
// that second.cpp gives to something file-private too.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#define OPEN_BRACE {
#define HELPER(x)           \
  static int helper_##x() { \
    return x;               \
  }

/* namespace { int ghost() { return 1; } } */
// namespace { int ghost() { return 1; } }
const char* kText = "namespace { int ghost() { return 1; } }";
const std::string kRaw = R"x(
namespace { int ghost() { return 1; } }
#include "not a directive"
)x";
const char kBrace = '{';
const long kMillion = 1'000'000;

namespace fake {
inline void bg() {}
}  // namespace fake

namespace app {

class Widget {
 public:
  Widget();
  static int count;
  static int make() { return 1; }
  struct Part {
    static const int size = 1;
  };

 private:
  int a_;
  int b_;
};

int Widget::count = 0;

Widget::Widget() : a_{1}, b_(2) {}

// External: a name both files may not define, but not a file-private one.
int shared(int x) {
  static int calls = 0;
  struct Case {
    int in;
  };
  return x + ++calls + Case{1}.in;
}

template <class T>
std::vector<std::vector<T>> nested() {
  return {};
}

}  // namespace app

extern "C" {
int app_c_entry(void);
}

namespace {

using fake::bg;
using Call = std::function<void()>;

struct OwnRow {
  int id;
};

// Overloads that each take a type of their own file: a call from the other file cannot pick
// this one.
void encode(std::string& out, const OwnRow& r) {
  out += std::to_string(r.id);
}

TEST(Apart, First) {
  struct Case {
    int in;
  };
  static const Case cases[] = {{1}};
  EXPECT_EQ(cases[0].in, 1);
}

}  // namespace

HELPER(1)
