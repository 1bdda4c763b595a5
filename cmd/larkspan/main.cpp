// The process entry: resolve the version, let Ctrl-C cancel the run, run, exit.
#include <malloc.h>

#include <cstdlib>

#include "app.hpp"
#include "larkspan/version.hpp"
#include "platform/signals.hpp"

// A release build may fix the version (LARKSPAN_BUILD_VERSION); otherwise it is the project's.
#ifndef LARKSPAN_BUILD_VERSION
#define LARKSPAN_BUILD_VERSION LARKSPAN_VERSION
#endif

int main(int argc, char** argv) {
  using namespace larkspan;
  // A run is short and its memory is given back at exit: keep freed blocks for reuse instead of
  // returning them to the system, where each new page costs a fault (walks of many pages build
  // and drop large buffers page after page).
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  cli::version = cli::resolveVersion(LARKSPAN_BUILD_VERSION, cli::buildInfoVersion());
  command::Args args(argv + 1, argv + argc);
  command::FdInput in(0);
  command::FdOutput out(1);
  command::FdOutput err(2);
  Context ctx = Context::background().withCancel();
  int code;
  {
    cli::SignalWatcher watcher(ctx);
    code = cli::Main(ctx, args, in, out, err, nullptr);
  }
  return code;
}
