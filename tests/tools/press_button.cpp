// For the demo: a person opening a verification link in a real (headless) Chromium, reading the
// page and pressing its button. Prints what the page says before and after.
#include <cstdio>
#include <exception>
#include <string>

#include "support/browser.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s URL\n", argv[0]);
    return 2;
  }
  if (testsupport::chromiumPath().empty()) {
    std::fprintf(stderr, "press_button: Chromium is not installed (scripts/deps.sh)\n");
    return 1;
  }
  try {
    testsupport::Browser browser;
    browser.open(argv[1]);
    std::printf("--- the page ---\n%s\n", browser.text().c_str());
    browser.pressButton();
    std::printf("--- after the button ---\n%s\n", browser.text().c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "press_button: %s\n", e.what());
    return 1;
  }
  return 0;
}
