// The floor for start-up: a C++ program that prints one line, built like larkspan.
#include <iostream>

#include "larkspan/version.hpp"

int main() {
  std::cout << LARKSPAN_VERSION "\n";
  return 0;
}
