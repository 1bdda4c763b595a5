/*
 * Reports whether a stream's descriptor is a terminal; a negative descriptor answers false without
 * calling isatty.
 */
#include <unistd.h>

#include "app.hpp"

namespace larkspan::cli {

bool isTerminal(const command::Output& stream) {
  return stream.fd() >= 0 && ::isatty(stream.fd()) == 1;
}

bool isTerminal(const command::Input& stream) {
  return stream.fd() >= 0 && ::isatty(stream.fd()) == 1;
}

}  // namespace larkspan::cli
