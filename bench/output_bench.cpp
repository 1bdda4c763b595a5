// Rendering a list of message-like records as a table, JSON and YAML into memory, through the
// shell's output unit. Two shapes:
// - "command": what a list command body does: a listOutput fed one record at a time through
//   addItem (a row for a table, the record's events for JSON and YAML), then finish;
// - "emit": app::emitList of a list view built beforehand (rows, ids and the records as the
//   structured value), which isolates the writers.
// Time is reported per record.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "app.hpp"
#include "command/io.hpp"
#include "records.hpp"

namespace {

constexpr const char* kCursor = "cur_01HZX3K9Q4R7T2V8W5Y6Z0A1B2";

const std::vector<bench::Message>& messages(std::size_t n) {
  static std::map<std::size_t, std::vector<bench::Message>> cache;
  auto it = cache.find(n);
  if (it == cache.end()) it = cache.emplace(n, bench::makeMessages(n)).first;
  return it->second;
}

larkspan::cli::listView messageList(const std::vector<bench::Message>& msgs) {
  larkspan::cli::listView v;
  v.headers = bench::messageHeaders();
  v.rows.reserve(msgs.size());
  v.ids.reserve(msgs.size());
  for (const auto& m : msgs) {
    v.rows.push_back(bench::messageRow(m));
    v.ids.push_back(m.id);
  }
  v.items = [&msgs](larkspan::Encoder& e) {
    e.beginArray();
    for (const auto& m : msgs) encode(e, m);
    e.endArray();
  };
  v.next = kCursor;
  return v;
}

struct Shell {
  command::BufferOutput out;
  command::BufferOutput err;
  larkspan::cli::app app;

  explicit Shell(const char* format) {
    app.stdout_ = &out;
    app.stderr_ = &err;
    app.env = [](std::string_view) { return std::string(); };
    app.output = format;
  }
  void clear() {
    out.clear();
    err.clear();
  }
};

void finish(benchmark::State& state, const Shell& shell, std::size_t n) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
  state.counters["out_bytes_per_record"] =
      static_cast<double>(shell.out.str().size()) / static_cast<double>(n);
}

larkspan::cli::listShape<bench::Message> messageShape() {
  larkspan::cli::listShape<bench::Message> shape;
  shape.headers = bench::messageHeaders();
  shape.row = bench::messageRow;
  shape.id = [](const bench::Message& m) { return m.id; };
  return shape;
}

larkspan::Err renderList(const larkspan::cli::app& a, const std::vector<bench::Message>& msgs,
                         const larkspan::cli::listShape<bench::Message>& shape) {
  larkspan::cli::listOutput out(a, shape.headers, kCursor);
  for (const auto& m : msgs) addItem(out, shape, m);
  return out.finish();
}

void BM_Command(benchmark::State& state, const char* format) {
  auto n = static_cast<std::size_t>(state.range(0));
  const auto& msgs = messages(n);
  const auto shape = messageShape();
  Shell shell(format);
  // One untimed pass first grows the heap and the output buffer to their final size, so that no
  // timed pass pays for memory the process has not used yet.
  (void)renderList(shell.app, msgs, shape);
  for (auto _ : state) {
    shell.clear();
    if (larkspan::Err e = renderList(shell.app, msgs, shape)) {
      state.SkipWithError(e.message().c_str());
    }
    benchmark::DoNotOptimize(shell.out.str().data());
  }
  finish(state, shell, n);
}

void BM_Emit(benchmark::State& state, const char* format) {
  auto n = static_cast<std::size_t>(state.range(0));
  const auto& msgs = messages(n);
  Shell shell(format);
  larkspan::cli::listView v = messageList(msgs);
  (void)shell.app.emitList(v);  // warm-up, as above
  for (auto _ : state) {
    shell.clear();
    if (larkspan::Err e = shell.app.emitList(v)) state.SkipWithError(e.message().c_str());
    benchmark::DoNotOptimize(shell.out.str().data());
  }
  finish(state, shell, n);
}

void sizes(benchmark::internal::Benchmark* b) {
  b->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(BM_Command, table, "table")->Apply(sizes);
BENCHMARK_CAPTURE(BM_Command, json, "json")->Apply(sizes);
BENCHMARK_CAPTURE(BM_Command, yaml, "yaml")->Apply(sizes);
BENCHMARK_CAPTURE(BM_Emit, table, "table")->Apply(sizes);
BENCHMARK_CAPTURE(BM_Emit, json, "json")->Apply(sizes);
BENCHMARK_CAPTURE(BM_Emit, yaml, "yaml")->Apply(sizes);

}  // namespace
