// One page of 100 message-like records in the gateway's envelope, read four ways:
// - ParseOnDemand: a bare simdjson On-Demand parse that visits every value (keys unescaped,
//   strings unescaped, numbers parsed); On-Demand reads nothing it is not asked for, so a parse
//   that visits nothing would measure only the structural scan.
// - ParseDom: simdjson's DOM parse of the whole text (a tape of every value, built eagerly).
// - DecodePage: the client pipeline's way: a fresh parser per answer, the envelope's members
//   found with find_field_unordered, then the data decoded into records with the decode helpers.
//   DecodePageReusedParser keeps one parser, to show what the fresh parser costs.
// - NlohmannParse (and ParseDump), for reference: the library the gateway and the tests use.
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <string>

#include "decode.hpp"
#include "records.hpp"

namespace {

namespace od = simdjson::ondemand;
using larkspan::Err;

constexpr std::size_t kRecords = 100;

const std::string& page() {
  static const std::string text = bench::pageJson(bench::makeMessages(kRecords));
  return text;
}

simdjson::error_code walk(od::value v) {
  od::json_type type;
  if (auto ec = v.type().get(type)) return ec;
  switch (type) {
    case od::json_type::object: {
      od::object obj;
      if (auto ec = v.get_object().get(obj)) return ec;
      for (auto field : obj) {
        std::string_view key;
        if (auto ec = field.unescaped_key().get(key)) return ec;
        benchmark::DoNotOptimize(key);
        od::value member;
        if (auto ec = field.value().get(member)) return ec;
        if (auto ec = walk(member)) return ec;
      }
      return simdjson::SUCCESS;
    }
    case od::json_type::array: {
      od::array arr;
      if (auto ec = v.get_array().get(arr)) return ec;
      for (auto element : arr) {
        od::value item;
        if (auto ec = element.get(item)) return ec;
        if (auto ec = walk(item)) return ec;
      }
      return simdjson::SUCCESS;
    }
    case od::json_type::string: {
      std::string_view s;
      if (auto ec = v.get_string().get(s)) return ec;
      benchmark::DoNotOptimize(s);
      return simdjson::SUCCESS;
    }
    case od::json_type::number: {
      od::number n;
      if (auto ec = v.get_number().get(n)) return ec;
      benchmark::DoNotOptimize(n);
      return simdjson::SUCCESS;
    }
    case od::json_type::boolean: {
      bool b = false;
      if (auto ec = v.get_bool().get(b)) return ec;
      benchmark::DoNotOptimize(b);
      return simdjson::SUCCESS;
    }
    case od::json_type::null:
      return v.is_null().error();
  }
  return simdjson::SUCCESS;
}

void perPage(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRecords));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page().size()));
  state.counters["page_bytes"] = static_cast<double>(page().size());
}

void BM_ParseOnDemand(benchmark::State& state) {
  simdjson::padded_string text(page());
  od::parser parser;
  for (auto _ : state) {
    od::document doc;
    od::value root;
    if (parser.iterate(text).get(doc) || doc.get_value().get(root) || walk(root)) {
      state.SkipWithError("parse failed");
      break;
    }
  }
  perPage(state);
}

void BM_ParseDom(benchmark::State& state) {
  simdjson::padded_string text(page());
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element root;
    if (parser.parse(text).get(root)) {
      state.SkipWithError("parse failed");
      break;
    }
    benchmark::DoNotOptimize(root);
  }
  perPage(state);
}

// The steps of the client pipeline's envelope reading (larkspan/src/pipeline.cpp), on a body
// that arrived with a 200: ok, then error, then data, each found wherever it stands.
Err readPage(std::string& body, od::parser& parser, const std::function<Err(od::value&)>& into) {
  std::size_t size = body.size();
  body.reserve(size + simdjson::SIMDJSON_PADDING);
  od::document doc;
  od::object obj;
  if (parser.iterate(body.data(), size, body.capacity()).get(doc) || doc.get_object().get(obj)) {
    return larkspan::newError("not an envelope");
  }
  od::value v;
  bool ok = false;
  if (!obj.find_field_unordered("ok").get(v)) {
    if (v.get_bool().get(ok)) ok = false;
  }
  if (!obj.find_field_unordered("error").get(v) && !larkspan::decode::isNull(v)) {
    return larkspan::newError("an error envelope");
  }
  if (!ok) return larkspan::newError("not ok");
  if (obj.find_field_unordered("data").get(v)) return larkspan::newError("no data");
  return into(v);
}

Err decodeData(od::value& data, bench::Page& out) {
  namespace decode = larkspan::decode;
  return decode::members(data, [&out](std::string_view key, od::value& v) -> Err {
    if (key == "messages") {
      std::optional<std::vector<bench::Message>> list;
      Err e = decode::list(v, list, [](od::value& item, bench::Message& m) {
        larkspan::JsonValue value(item);
        return bench::decode(value, m);
      });
      if (list) out.messages = std::move(*list);
      return e;
    }
    if (key == "next_cursor") return decode::string(v, out.nextCursor);
    return nullptr;
  });
}

void decodeLoop(benchmark::State& state, bool reuseParser) {
  // The transport hands the pipeline a std::string; its padding is reserved once here, as the
  // body's first reserve would, so that the loop does not time a copy of the page.
  std::string body = page();
  body.reserve(body.size() + simdjson::SIMDJSON_PADDING);
  od::parser shared;
  for (auto _ : state) {
    bench::Page out;
    std::function<Err(od::value&)> into = [&out](od::value& data) { return decodeData(data, out); };
    Err e;
    if (reuseParser) {
      e = readPage(body, shared, into);
    } else {
      od::parser parser;
      e = readPage(body, parser, into);
    }
    if (e || out.messages.size() != kRecords) {
      state.SkipWithError(e ? e.message().c_str() : "wrong record count");
      break;
    }
    benchmark::DoNotOptimize(out.messages.data());
  }
  perPage(state);
}

void BM_DecodePage(benchmark::State& state) {
  decodeLoop(state, false);
}
void BM_DecodePageReusedParser(benchmark::State& state) {
  decodeLoop(state, true);
}

void BM_NlohmannParse(benchmark::State& state) {
  const std::string& text = page();
  for (auto _ : state) {
    nlohmann::json j = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(j);
  }
  perPage(state);
}

void BM_NlohmannOrderedParse(benchmark::State& state) {
  const std::string& text = page();
  for (auto _ : state) {
    nlohmann::ordered_json j = nlohmann::ordered_json::parse(text);
    benchmark::DoNotOptimize(j);
  }
  perPage(state);
}

void BM_NlohmannParseDump(benchmark::State& state) {
  const std::string& text = page();
  for (auto _ : state) {
    std::string out = nlohmann::json::parse(text).dump(2);
    benchmark::DoNotOptimize(out.data());
  }
  perPage(state);
}

BENCHMARK(BM_ParseOnDemand)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseDom)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodePage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodePageReusedParser)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NlohmannOrderedParse)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NlohmannParseDump)->Unit(benchmark::kMicrosecond);

}  // namespace
