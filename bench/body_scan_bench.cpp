// How fast the relay finds a body's model and stream (and counts its prompt): the skipping walk inspectBody uses
// against the full parse that decodes every string (what it used before, and still uses for the rare body the walk
// leaves undecided), on a long coding conversation full of escapes and on a small chat.
//
// Run: cmake --preset bench && cmake --build --preset bench && build/bench/corvane_body_scan_bench

#include <benchmark/benchmark.h>

#include "conversation.hpp"
#include "relay/body_facts.hpp"
#include "relay/top_level_scan.hpp"

using namespace corvane;

namespace {

const std::string& body(int64_t which) {
  static const std::string big = bench::codingConversation(1 << 20);
  return which == 0 ? bench::kSmallChat : big;
}

void BM_ScanTopLevel(benchmark::State& state) {
  const std::string& b = body(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(relay::scanTopLevel(b));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(b.size()));
}
BENCHMARK(BM_ScanTopLevel)->Arg(0)->Arg(1);

// What the relay calls (second argument: counting the prompt too, as passive verification does by default).
void BM_InspectBody(benchmark::State& state) {
  const std::string& b = body(state.range(0));
  const bool count = state.range(1) != 0;
  for (auto _ : state) benchmark::DoNotOptimize(relay::inspectBody(b, count));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(b.size()));
}
BENCHMARK(BM_InspectBody)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1});

// The full parse (second argument: counting the prompt too).
void BM_ParseBodyFacts(benchmark::State& state) {
  const std::string& b = body(state.range(0));
  const bool count = state.range(1) != 0;
  for (auto _ : state) benchmark::DoNotOptimize(relay::parseBodyFacts(b, count));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(b.size()));
}
BENCHMARK(BM_ParseBodyFacts)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1});

}  // namespace

BENCHMARK_MAIN();
