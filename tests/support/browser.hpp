#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace testsupport {

// The path of Debian's Chromium, or empty when it is not installed.
std::string chromiumPath();

// A headless Chromium driven as a user would drive it, over its DevTools pipe (no driver, no
// network port): open a page, press its button, read what the page says. Each call waits at
// most `timeout`; a browser that fails to start or a page that never loads throws.
class Browser {
 public:
  Browser();
  ~Browser();  // closes the browser and reaps it
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  // Opens `url` in a new tab and waits until the document has loaded.
  void open(const std::string& url, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // The visible text of the page.
  std::string text();
  // Presses the first button of the page (a real click event at its centre) and waits for the
  // page it leads to to load.
  void pressButton(std::chrono::milliseconds timeout = std::chrono::seconds(20));

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace testsupport
