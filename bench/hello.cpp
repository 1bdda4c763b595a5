// The floor for start-up: a C++ program that prints one line, built like larkspan.
#include <iostream>

int main() {
  std::cout << "0.6.0\n";
  return 0;
}
