// The other half of the target whose files can share a unit.
#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace app {

struct Gadget {
  static int count;
  static int make();
};

int Gadget::count = 0;
int Gadget::make() {
  return 2;
}

enum class Mode { red, green };

}  // namespace app

namespace {

using fake::bg;
using Call = std::function<void()>;

struct OtherRow {
  std::string name;
};

void encode(std::string& out, const OtherRow& r) {
  out += r.name;
}

TEST(Apart, Second) {
  struct Case {
    int in;
  };
  static const Case cases[] = {{2}};
  EXPECT_EQ(cases[0].in, 2);
}

}  // namespace
