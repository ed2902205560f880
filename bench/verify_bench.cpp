// What passive verification adds to each relayed call, on the connection's thread: counting the prompt
// characters in the relay's pass over the body (the difference of the two InspectBody rows), hashing the body
// for the repeated-prompt check, and Record on the pair's entry. Bodies: a conversation full of escapes of
// about 11 KB (60 turns) and of 1 MiB; samples spread over 20 pairs.
//
// Run: cmake --preset bench && cmake --build --preset bench && build/bench/corvane_verify_bench

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "relay/body_facts.hpp"
#include "relay/pipeline.hpp"
#include "verify/engine.hpp"
#include "verify/prompt_chars.hpp"

using namespace corvane;

namespace {

std::string conversation(size_t at_least) {
  std::string body = R"({"model":"gpt-4o","messages":[)";
  for (int i = 0; body.size() < at_least; ++i) {
    if (i > 0) body += ",";
    body += fmt::format(
        R"({{"role":"{}","content":"第 {} 轮:请看 \"src/main.cpp\" 的第 {} 行\n\tif (a < b \u0026\u0026 c) {{ return \"x\\\\y\"; }}\n)"
        R"(这段代码为什么在 Windows 上报错?路径是 C:\\Users\\dev\\project。"}})",
        i % 2 == 0 ? "user" : "assistant", i, i * 7);
  }
  return body + "]}";
}

// The relay's one pass over the body, without and with the prompt count (second argument: counting).
void BM_InspectBody(benchmark::State& state) {
  const std::string body = conversation(static_cast<size_t>(state.range(0)));
  const bool count = state.range(1) != 0;
  for (auto _ : state) benchmark::DoNotOptimize(relay::inspectBody(body, count));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_InspectBody)->Args({11 << 10, 0})->Args({11 << 10, 1})->Args({1 << 20, 0})->Args({1 << 20, 1})
    ->Unit(benchmark::kMicrosecond);

// The rest of what verification adds once the client has its answer: the body's hash and Record, over 20 pairs.
void BM_HashAndRecord(benchmark::State& state) {
  const std::string body = conversation(static_cast<size_t>(state.range(0)));
  const int64_t chars = verify::countPromptChars(body);
  verify::VerifyEngine engine;
  int64_t i = 0;
  for (auto _ : state) {
    const int pair = static_cast<int>(i % 20);
    verify::VerifySample s{.ID = fmt::format("c{}", i),
                           .Ts = std::chrono::system_clock::now(),
                           .ChannelID = fmt::format("ch{}", pair),
                           .Channel = fmt::format("channel {}", pair),
                           .Model = "gpt-4o",
                           .Kind = "openai",
                           .Upstream = "gpt-4o-2024-08-06",
                           .FP = "fp_abc123",
                           .PromptTok = static_cast<int64_t>(body.size() / 4),
                           .CompTok = 120,
                           .PromptChars = chars,
                           .CompChars = 480,
                           .DurMS = 900,
                           .FirstMS = 300,
                           .PromptHash = relay::hashRequest(body)};
    benchmark::DoNotOptimize(engine.Record(s));
    ++i;
  }
}
BENCHMARK(BM_HashAndRecord)->Arg(11 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
