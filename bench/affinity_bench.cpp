// What conversation affinity adds to a call: the lookup of the conversation's last channel and the note of the
// channel that served it (find + remember, as the relay does per call) over a full table of 20 000 conversations,
// from one thread and from two at once, for the key shapes the coding tools give; and the making of the key from a
// long request body's scan.
//
// Key shapes: Codex sends its own "prompt_cache_key" (the key is the quoted value, 40 bytes); Claude Code sends
// "metadata" with its session (the key is a hash of it, 18 bytes); a chat-completions script that asks its question
// in the first message sends neither (a hash of the first turn, 18 bytes).
//
// Run: cmake --preset bench && cmake --build --preset bench && build/bench/corvane_affinity_bench
// With two threads, Time is wall time over the calls of both (the inverse of throughput); a call's own time is
// twice that when the two really ran side by side.

#include <algorithm>
#include <atomic>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "core/ids.hpp"
#include "core/json.hpp"
#include "relay/body_facts.hpp"
#include "relay/top_level_scan.hpp"
#include "upstream/affinity.hpp"

using namespace corvane;

namespace {

constexpr size_t kConversations = upstream::Affinity::kDefaultCapacity;

// ChatWithSystem only for making the key: its first turn is the same system message in every conversation.
enum Style : int64_t { Codex = 0, ClaudeCode = 1, Chat = 2, ChatWithSystem = 3 };

// A text of at least `min_bytes` the way a tool's instructions read: lines of prose with quotes, tabs and some
// Chinese, so that the hash and the scan see realistic bytes.
std::string instructions(size_t min_bytes) {
  std::string s;
  for (int i = 0; s.size() < min_bytes; ++i) {
    s += fmt::format(
        "{}. When the user asks about \"{}\", read the file first.\n\tNever guess a path like C:\\src\\x{}.cpp; "
        "先读文件再回答。\n",
        i, i % 2 ? "the build" : "a failing test", i);
  }
  return s;
}

std::string uuid(uint64_t n) {
  return fmt::format("{:08x}-{:04x}-4{:03x}-8{:03x}-{:012x}", n * 2654435761u & 0xffffffffu, n & 0xffff,
                     (n >> 4) & 0xfff, (n >> 8) & 0xfff, n * 0x9E3779B97F4A7C15ull & 0xffffffffffffull);
}

// The turns after the first: what makes a body long, and what the scan walks past to reach the later members.
void appendLaterTurns(std::string& body, Style style, size_t min_bytes) {
  static const std::string kCode =
      "```cpp\nint findModel(const std::string& body) {\n\tconst auto pos = body.find(\"\\\"model\\\"\");\n"
      "\treturn pos == std::string::npos ? -1 : static_cast<int>(pos);  // C:\\src\\relay\\body.cpp\n}\n```\n";
  for (int turn = 1; body.size() < min_bytes; ++turn) {
    std::string text =
        fmt::format("(turn {}) 这段代码为什么会报错?\nThe test prints \"expected 3, got -1\".\n{}", turn, kCode);
    std::string quoted;
    json::appendQuoted(quoted, text);
    switch (style) {
      case Codex:
        body += fmt::format(
            R"(,{{"type":"function_call","name":"shell","arguments":"{{\"command\":[\"cat\",\"src/x{}.cpp\"]}}",)"
            R"("call_id":"call_{}"}},{{"type":"function_call_output","call_id":"call_{}","output":{}}},)"
            R"({{"type":"message","role":"assistant","content":[{{"type":"output_text","text":{}}}]}})",
            turn, turn, turn, quoted, quoted);
        break;
      case ClaudeCode:
        body += fmt::format(
            R"(,{{"role":"assistant","content":[{{"type":"text","text":{}}},{{"type":"tool_use","id":"toolu_{}",)"
            R"("name":"Read","input":{{"file_path":"/home/dev/src/x{}.cpp"}}}}]}},{{"role":"user","content":[)"
            R"({{"type":"tool_result","tool_use_id":"toolu_{}","content":{}}}]}})",
            quoted, turn, turn, turn, quoted);
        break;
      case Chat:
      case ChatWithSystem:
        body += fmt::format(R"(,{{"role":"{}","content":{}}})", turn % 2 ? "assistant" : "user", quoted);
        break;
    }
  }
}

// A request body of conversation `n` in a tool's own shape, with turns until it is at least `min_bytes` long.
std::string body(Style style, uint64_t n, size_t min_bytes) {
  static const std::string kSystem = [] {
    std::string q;
    json::appendQuoted(q, instructions(12 << 10));
    return q;
  }();
  std::string first;
  json::appendQuoted(first, fmt::format("<environment_context>\n  <cwd>/home/dev/project-{}</cwd>\n"
                                        "</environment_context>\nWhy does the build fail on Windows?",
                                        n));
  std::string b;
  switch (style) {
    case Codex:
      b = fmt::format(R"({{"model":"gpt-5-codex","instructions":{},"input":[{{"type":"message","role":"user",)"
                      R"("content":[{{"type":"input_text","text":{}}}]}})",
                      kSystem, first);
      appendLaterTurns(b, style, min_bytes);
      b +=
          fmt::format(R"(],"tools":[{{"type":"function","name":"shell","parameters":{{"type":"object","properties":)"
                      R"({{"command":{{"type":"array","items":{{"type":"string"}}}}}}}}}}],"tool_choice":"auto",)"
                      R"("parallel_tool_calls":false,"reasoning":{{"effort":"medium","summary":"auto"}},"store":false,)"
                      R"("stream":true,"include":["reasoning.encrypted_content"],"prompt_cache_key":"{}"}})",
                      uuid(n));
      break;
    case ClaudeCode:
      b = fmt::format(R"({{"model":"claude-sonnet-4-5","max_tokens":32000,"messages":[{{"role":"user","content":[)"
                      R"({{"type":"text","text":{}}}]}})",
                      first);
      appendLaterTurns(b, style, min_bytes);
      b += fmt::format(
          R"(],"system":[{{"type":"text","text":"You are a coding agent."}},{{"type":"text","text":{},)"
          R"("cache_control":{{"type":"ephemeral"}}}}],"tools":[{{"name":"Read","description":"Reads a file.",)"
          R"("input_schema":{{"type":"object","properties":{{"file_path":{{"type":"string"}}}}}}}}],)"
          R"("metadata":{{"user_id":"user_{:064x}_account_{}_session_{}"}},"stream":true}})",
          kSystem, 0x5eedu, uuid(7), uuid(n));
      break;
    case Chat:
      b = fmt::format(R"({{"model":"small","messages":[{{"role":"user","content":{}}})", first);
      appendLaterTurns(b, style, min_bytes);
      b += R"(],"stream":true})";
      break;
    case ChatWithSystem:
      b = fmt::format(
          R"({{"model":"small","messages":[{{"role":"system","content":{}}},{{"role":"user","content":{}}})", kSystem,
          first);
      appendLaterTurns(b, style, min_bytes);
      b += R"(],"stream":true})";
      break;
  }
  return b;
}

const char* styleName(int64_t style) {
  return style == Codex        ? "Codex"
         : style == ClaudeCode ? "Claude Code"
         : style == Chat       ? "chat completions"
                               : "chat with a system message";
}

// The keys of 2 × kConversations conversations, made from their bodies the way the relay makes them.
const std::vector<std::string>& keys(int64_t style) {
  static const auto all = [] {
    std::vector<std::vector<std::string>> out(3);
    for (int64_t s : {Codex, ClaudeCode, Chat}) {
      for (uint64_t n = 0; n < 2 * kConversations; ++n) {
        out[s].push_back(relay::conversationKey(relay::scanTopLevel(body(static_cast<Style>(s), n, 0))));
        if (out[s].back().empty()) std::abort();  // every body here names its conversation
      }
    }
    return out;
  }();
  return all[style];
}

// A table full of the first kConversations conversations, each on one of a few channels, as after a long day.
struct Table {
  upstream::Affinity affinity;
  std::vector<std::string> channels;
  // The keys of the resident conversations in a shuffled order (calls do not come in turn), laid out one after the
  // other: the relay has just made the key of its call, so reading it should cost no cache miss here either.
  std::vector<std::string> walk;

  explicit Table(int64_t style) {
    for (int i = 0; i < 4; ++i) channels.push_back(core::NewID());
    const auto& k = keys(style);
    const auto now = upstream::Affinity::Clock::now();
    for (size_t i = 0; i < kConversations; ++i) affinity.remember(k[i], channels[i % channels.size()], now);
    std::vector<uint32_t> order(kConversations);
    for (uint32_t i = 0; i < kConversations; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(42));
    for (uint32_t i : order) walk.push_back(k[i]);
  }
};

// Each benchmark has tables of its own: the first turns below leave none of the conversations the next turns use.
template <int kUse>
Table& table(int64_t style) {
  static Table tables[] = {Table(Codex), Table(ClaudeCode), Table(Chat)};
  return tables[style];
}

// A later turn of a known conversation: the lookup hits, and the same channel is noted again.
void BM_AffinityNextTurn(benchmark::State& state) {
  Table& t = table<0>(state.range(0));
  const auto& k = keys(state.range(0));
  size_t i = static_cast<size_t>(state.thread_index()) * 7919;
  int64_t misses = 0;
  for (auto _ : state) {
    const std::string& key = t.walk[i++ % kConversations];
    const auto now = upstream::Affinity::Clock::now();
    auto last = t.affinity.find(key, now);
    if (!last) ++misses;
    t.affinity.remember(key, last ? *last : t.channels[0], now);
    benchmark::DoNotOptimize(last);
  }
  if (misses) state.SkipWithError("a resident conversation was not found");
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(fmt::format("{}, key {} B", styleName(state.range(0)), k[0].size()));
}
BENCHMARK(BM_AffinityNextTurn)->DenseRange(Codex, Chat)->Threads(1)->Threads(2)->UseRealTime();

// The first turn of a conversation the table does not hold: the lookup misses, and noting it forgets the least
// recently used one (the table stays full).
void BM_AffinityFirstTurn(benchmark::State& state) {
  Table& t = table<1>(state.range(0));
  const auto& k = keys(state.range(0));
  // Threads take the keys in blocks from one cursor, so that together they walk all 2 × kConversations in turn:
  // each key is then the oldest in the table by the time it comes again.
  static std::atomic<size_t> cursor[3] = {kConversations, kConversations, kConversations};
  constexpr size_t kBlock = 64;
  size_t i = 0, end = 0;
  int64_t hits = 0;
  for (auto _ : state) {
    if (i == end) end = (i = cursor[state.range(0)].fetch_add(kBlock, std::memory_order_relaxed)) + kBlock;
    const std::string& key = k[i++ % k.size()];
    const auto now = upstream::Affinity::Clock::now();
    auto last = t.affinity.find(key, now);
    if (last) ++hits;
    t.affinity.remember(key, last ? *last : t.channels[i % t.channels.size()], now);
    benchmark::DoNotOptimize(last);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["hits"] = benchmark::Counter(static_cast<double>(hits), benchmark::Counter::kAvgIterations);
  state.SetLabel(fmt::format("{}, key {} B", styleName(state.range(0)), k[0].size()));
}
BENCHMARK(BM_AffinityFirstTurn)->DenseRange(Codex, Chat)->Threads(1)->Threads(2)->UseRealTime();

// The key from a scan that has already been made (the scan is the relay's anyway): a copy of the client's cache
// key, or a hash of the metadata, or of the instructions and the first turn.
void BM_ConversationKey(benchmark::State& state) {
  const std::string b = body(static_cast<Style>(state.range(0)), 1, 1 << 20);
  const relay::TopLevelScan scan = relay::scanTopLevel(b);
  if (scan.verdict != relay::TopLevelScan::Verdict::Object) state.SkipWithError("the body did not scan");
  for (auto _ : state) benchmark::DoNotOptimize(relay::conversationKey(scan));
  state.SetLabel(fmt::format("{}, hashed {} B", styleName(state.range(0)),
                             scan.cache_key.size() > 2 ? 0
                             : !scan.metadata.empty()  ? scan.metadata.size()
                                                       : scan.system.size() + scan.first_turn.size()));
}
BENCHMARK(BM_ConversationKey)->DenseRange(Codex, ChatWithSystem);

// The whole walk of a 1 MiB body in each tool's shape, spans included (for scale next to the key and the lookup).
void BM_ScanToolBody(benchmark::State& state) {
  const std::string b = body(static_cast<Style>(state.range(0)), 1, 1 << 20);
  for (auto _ : state) benchmark::DoNotOptimize(relay::scanTopLevel(b));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(b.size()));
  state.SetLabel(styleName(state.range(0)));
}
BENCHMARK(BM_ScanToolBody)->DenseRange(Codex, ChatWithSystem);

}  // namespace

BENCHMARK_MAIN();
