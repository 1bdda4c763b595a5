// The main of the in-memory benchmarks. On the 2-core VM these numbers were first taken on, a
// page touched for the first time costs about 11 us (bare metal: well under 1 us), and glibc
// hands large blocks back to the kernel when they are freed, so an iteration that builds a few
// MB would mostly time page faults, and a different number of them from run to run. Freed
// memory therefore stays in the process, and the heap is touched once up front
// (BENCH_PREFAULT_MB, default 512) so that no timed iteration meets a fresh page.
// BENCH_RETURN_MEMORY=1 keeps glibc's defaults, to see the other case.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool envIs(const char* name, const char* value) {
  const char* v = std::getenv(name);
  return v != nullptr && std::strcmp(v, value) == 0;
}

void keepHeap() {
  mallopt(M_MMAP_MAX, 0);  // large blocks from the heap too, where freeing keeps them
  mallopt(M_TRIM_THRESHOLD, INT_MAX);
  std::size_t mb = 512;
  if (const char* v = std::getenv("BENCH_PREFAULT_MB")) mb = std::strtoull(v, nullptr, 10);
  if (mb == 0) return;
  std::size_t bytes = mb << 20;
  if (void* block = std::malloc(bytes)) {
    std::memset(block, 1, bytes);
    benchmark::DoNotOptimize(block);
    std::free(block);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (!envIs("BENCH_RETURN_MEMORY", "1")) keepHeap();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
