// Redaction and restoration throughput: RedactJSON over a 1 MiB chat body with every detector on and 20
// configured values (arguments: sensitive values present, line breaks present), the same body when nothing
// matches, and the restoring filter over a streamed answer.
//
// Run: cmake --preset bench && cmake --build --preset bench && build/bench/corvane_privacy_bench

#include <benchmark/benchmark.h>

#include "core/json.hpp"
#include "privacy/redactor.hpp"

using namespace corvane;

namespace {

std::vector<privacy::Pair> pairs() {
  std::vector<privacy::Pair> p;
  for (int i = 0; i < 20; ++i) p.push_back({"secret-value-" + std::to_string(i), "STANDIN" + std::to_string(i)});
  return p;
}

// A chat body of about 1 MiB: ordinary prose with a few sensitive values scattered in it, and with line breaks
// (escapes in the JSON text) for `lines`.
std::string chatBody(bool sensitive, bool lines = false) {
  json::array messages;
  std::string prose;
  for (int i = 0; prose.size() < (1 << 20); ++i) {
    prose += "The deployment pipeline builds the service, runs the tests and ships the artifact to production. ";
    if (sensitive && i % 200 == 0) prose += "Connect to 10.0.3.17 as ops@corp.io with secret-value-7. ";
    if (lines && i % 4 == 0) prose += "\n\"quoted\"\n";
  }
  messages.push_back(json::object{{"role", "user"}, {"content", prose}});
  return json::serialize(json::object{{"model", "m"}, {"messages", std::move(messages)}});
}

void BM_RedactJSON(benchmark::State& state) {
  const std::string body = chatBody(state.range(0) != 0, state.range(1) != 0);
  int64_t replaced = 0;
  for (auto _ : state) {
    auto r = privacy::Redactor::New(pairs(), privacy::AutoOptions{true, true, true, true, true, true, true});
    auto out = (*r)->RedactJSON(body);
    replaced = out.count;
    benchmark::DoNotOptimize(out);
  }
  state.counters["replaced"] = static_cast<double>(replaced);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
}

// The worst case for the bookkeeping: a configured secret and an address in every 64 bytes of a 1 MiB body.
void BM_RedactJSONDense(benchmark::State& state) {
  std::string body = R"({"model":"m","messages":[{"role":"user","content":")";
  while (body.size() < (1 << 20)) body += "The service at 10.2.3.4 uses secret-value-3. Keep it running. ";
  body += "\"}]}";
  for (auto _ : state) {
    auto r = privacy::Redactor::New(pairs(), privacy::AutoOptions{true, true, true, true, true, true, true});
    auto out = (*r)->RedactJSON(body);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
}

void BM_RestoreStream(benchmark::State& state) {
  std::map<std::string, std::string> p;
  for (int i = 0; i < 20; ++i) p["STANDIN" + std::to_string(i)] = "secret-value-" + std::to_string(i);
  std::string answer;
  for (int i = 0; answer.size() < (1 << 20); ++i) {
    answer += "data: {\"choices\":[{\"delta\":{\"content\":\"part of the answer with STANDIN" + std::to_string(i % 20) +
              " inside\"}}]}\n\n";
  }
  for (auto _ : state) {
    privacy::literalFilter f(p);
    size_t n = 0;
    for (size_t at = 0; at < answer.size(); at += 4096) n += f.Write(std::string_view(answer).substr(at, 4096)).size();
    n += f.Flush().size();
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(answer.size()));
}

}  // namespace

BENCHMARK(BM_RedactJSON)->Args({1, 0})->Args({1, 1})->Args({0, 0})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RedactJSONDense)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RestoreStream)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
