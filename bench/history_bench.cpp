// The history endpoints over a full call history (20 000 records, the default log_keep), through the real
// handlers: a filtered GET /api/calls (reads every shard to count matches) and GET /api/logs (counts orphans).
//
// Run: cmake --preset bench && cmake --build --preset bench && build/bench/corvane_history_bench

#include <filesystem>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "api/logs.hpp"
#include "app.hpp"
#include "config/config.hpp"
#include "core/log.hpp"

using namespace corvane;

namespace {

// Response writer that drops the body and keeps only the status and a running byte count, so a run
// times the handler and not output I/O.
struct NullWriter final : http::ResponseWriter {
  http::Headers h;
  int status = 0;
  size_t bytes = 0;
  http::Headers& header() override { return h; }
  void writeHeader(int s) override {
    // Only the first status is kept, so a later writeHeader call cannot replace the status the run
    // checks.
    if (!status) status = s;
  }
  Status write(std::string_view d) override {
    bytes += d.size();
    return Ok();
  }
  Status flush() override { return Ok(); }
  bool headerWritten() const override { return status != 0; }
  Status end() override { return Ok(); }
};

struct Fixture {
  // The process id in the name keeps two concurrent runs from sharing one data directory.
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("corvane-hbench-" + std::to_string(::getpid()));
  std::unique_ptr<App> app;

  Fixture() {
    log::setSink(nullptr);
    std::filesystem::create_directories(dir);
    config::Config cfg;
    config::normalize(cfg);
    app = App::New(cfg, dir / "config.json");
    const auto now = std::chrono::system_clock::now();
    // Records are pushed oldest first, one second apart, the last one second before now. Model
    // cycles over 7 values, channel over 3, client alternates, and every tenth record (i % 10 ==
    // 0) is a 502. Record 3, for example, gets model-3, channel-0, Claude Code and 200.
    for (int i = 0; i < 20000; ++i) {
      history::LogEntry e;
      e.id = "id" + std::to_string(i);
      e.ts = now - std::chrono::seconds(20000 - i);
      e.method = "POST";
      e.path = "/v1/chat/completions";
      e.model = "model-" + std::to_string(i % 7);
      e.channel = "channel-" + std::to_string(i % 3);
      e.client = i % 2 ? "Claude Code" : "Codex";
      e.status = i % 10 ? 200 : 502;
      e.tokens_in = 1000 + i;
      e.tokens_out = 100;
      e.dur_ms = 1200;
      e.bytes = 4096;
      app->calls().push(e);
    }
    // Saved once, after all 20 000 pushes and before any benchmark reads them.
    app->saveCalls();
  }
  ~Fixture() {
    app.reset();
    std::filesystem::remove_all(dir);
  }
};

Fixture& fixture() {
  // The function-local static builds the history once, on first use, and shares it across all four
  // benchmarks. Its destructor removes the directory at exit.
  static Fixture f;
  return f;
}

void run(benchmark::State& state, void (*handler)(App&, http::ResponseWriter&, http::Request&), const char* query) {
  auto& f = fixture();
  // Each iteration gets a new request and writer, so status and byte count never carry over. A
  // non-200 answer marks the benchmark as failed, and DoNotOptimize keeps the written size from
  // being optimised away.
  for (auto _ : state) {
    http::Request r;
    r.method = "GET";
    r.raw_query = query;
    NullWriter w;
    handler(*f.app, w, r);
    if (w.status != 200) state.SkipWithError("status is not 200");
    benchmark::DoNotOptimize(w.bytes);
  }
}

void BM_CallsFiltered(benchmark::State& state) {
  run(state, api::handleCalls, "model=model-3&status=ok");
}
void BM_CallsQuery(benchmark::State& state) {
  run(state, api::handleCalls, "q=channel-1");
}
void BM_CallsUnfiltered(benchmark::State& state) {
  run(state, api::handleCalls, "");
}
void BM_Logs(benchmark::State& state) {
  run(state, api::handleLogs, "");
}

}  // namespace

BENCHMARK(BM_CallsFiltered)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CallsQuery)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CallsUnfiltered)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Logs)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
