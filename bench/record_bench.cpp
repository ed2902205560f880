// The recorder's own steps for a large call, one at a time: escaping a long coding conversation into a JSON string,
// repairing its UTF-8, building the call's detail from its record, and writing a detail shard (20 such details)
// through the direct writer next to the value tree it replaced.
//
// Run: cmake --preset bench && cmake --build --preset bench && build/bench/corvane_record_bench

#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "conversation.hpp"
#include "core/json.hpp"
#include "history/detail_store.hpp"
#include "history/texts.hpp"
#include "relay/call_record.hpp"

using namespace corvane;

namespace {

const std::string& conversation() {
  static const std::string body = bench::codingConversation(1 << 20);
  return body;
}

// A finished large call as the recorder receives it: the request cut for the queue, both answers captured.
relay::CallRecord largeRecord(int i) {
  relay::CallRecord rec;
  rec.entry.id = "call-" + std::to_string(i);
  rec.entry.method = "POST";
  rec.entry.path = "/v1/chat/completions";
  rec.entry.model = "small";
  rec.entry.status = 200;
  rec.success = true;
  rec.request_body = conversation();
  rec.client_capture = conversation().substr(0, 200000);
  rec.channel_capture = rec.client_capture;
  rec.shrinkForQueue();
  return rec;
}

void BM_AppendQuoted(benchmark::State& state) {
  const std::string& text = conversation();
  std::string out;
  for (auto _ : state) {
    out.clear();
    json::appendQuoted(out, text);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_RepairValidText(benchmark::State& state) {
  std::string text = conversation();
  for (auto _ : state) benchmark::DoNotOptimize(history::repairUTF8InPlace(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_TakeDetail(benchmark::State& state) {
  const relay::CallRecord rec = largeRecord(1);
  for (auto _ : state) {
    state.PauseTiming();
    relay::CallRecord copy = rec;
    state.ResumeTiming();
    benchmark::DoNotOptimize(relay::takeDetail(copy));
  }
}

// state.range(0): 1 writes through appendJSON (what the shards use), 0 through toJSON and serialize.
void BM_DetailShardText(benchmark::State& state) {
  std::vector<history::LogDetail> details;
  for (int i = 0; i < 20; ++i) {
    relay::CallRecord rec = largeRecord(i);
    details.push_back(relay::takeDetail(rec));
  }
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = "[";
    for (const auto& d : details) {
      if (text.size() > 1) text += ',';
      if (state.range(0) == 1) {
        history::appendJSON(text, d);
      } else {
        json::serializeTo(text, history::toJSON(d));
      }
    }
    text += ']';
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// The whole store step of 20 large calls into a new store: memory, pending shard, one shard file.
void BM_DetailStorePut20(benchmark::State& state) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("corvane-rbench-" + std::to_string(::getpid()));
  std::vector<history::LogDetail> details;
  for (int i = 0; i < 20; ++i) {
    relay::CallRecord rec = largeRecord(i);
    details.push_back(relay::takeDetail(rec));
  }
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(dir);
    std::vector<history::LogDetail> batch = details;
    state.ResumeTiming();
    history::detailStore store(history::detailStore::kMemory, dir, 100);
    for (auto& d : batch) store.put(std::move(d));
  }
  std::filesystem::remove_all(dir);
}

}  // namespace

BENCHMARK(BM_AppendQuoted)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RepairValidText)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TakeDetail)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DetailShardText)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetailStorePut20)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
