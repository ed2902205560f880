// What a bridge costs per streamed answer and per request: a channel's stream read into Answer events and written in
// the client's protocol (chat -> Gemini, Gemini -> chat, Gemini -> Anthropic, and chat -> Responses, the bridge that
// was there before, as the yardstick), and the request translators to and from Gemini on a long coding conversation
// full of escapes. The stream is 400 text pieces of code and Chinese with a tool call, fed in the 16 KiB reads the
// relay makes.
//
// Run: cmake --preset bench && cmake --build --preset bench && build/bench/corvane_bridge_bench

#include <map>

#include <benchmark/benchmark.h>

#include "config/records.hpp"
#include "conversation.hpp"
#include "translate/answer_readers.hpp"
#include "translate/answer_writers.hpp"
#include "translate/anthropic_writer.hpp"
#include "translate/gemini_answers.hpp"
#include "translate/gemini_requests.hpp"
#include "translate/openai_requests.hpp"

using namespace corvane;

namespace {

constexpr int kPieces = 400;
constexpr const char* kPiece = "for (auto& [k, v] : \"路径\\\\src\") {\\n\\tprint(k);\\n}\\n";

std::string chatStream() {
  std::string out;
  const std::string head =
      R"({"id":"c1","object":"chat.completion.chunk","created":1,"model":"m","choices":[{"index":0,"delta":)";
  for (int i = 0; i < kPieces; ++i)
    out += "data: " + head + R"({"content":")" + kPiece + R"("},"finish_reason":null}]})" + "\n\n";
  out +=
      "data: " + head +
      R"({"tool_calls":[{"index":0,"id":"call_1","type":"function","function":{"name":"edit","arguments":"{\"path\":\"a.cpp\"}"}}]},"finish_reason":null}]})" +
      "\n\n";
  out += "data: " + head + R"({},"finish_reason":"tool_calls"}]})" + "\n\n";
  out +=
      R"(data: {"id":"c1","object":"chat.completion.chunk","choices":[],"usage":{"prompt_tokens":900,"completion_tokens":400}})"
      "\n\ndata: [DONE]\n\n";
  return out;
}

std::string geminiStream() {
  std::string out;
  for (int i = 0; i < kPieces; ++i) {
    out += R"(data: {"candidates":[{"content":{"role":"model","parts":[{"text":")" + std::string(kPiece) +
           R"("}]},"index":0}],"modelVersion":"gemini-2.5-pro","responseId":"r1"})" + "\r\n\r\n";
  }
  out +=
      R"(data: {"candidates":[{"content":{"role":"model","parts":[{"functionCall":{"name":"edit","args":{"path":"a.cpp"}}}]},"finishReason":"STOP","index":0}],"usageMetadata":{"promptTokenCount":900,"candidatesTokenCount":400,"totalTokenCount":1300},"modelVersion":"gemini-2.5-pro","responseId":"r1"})"
      "\r\n\r\n";
  return out;
}

using ReaderOf = std::unique_ptr<translate::StreamReader> (*)(translate::AnswerSink&);

template <typename MakeWriter>
void runBridge(benchmark::State& state, const std::string& stream, ReaderOf reader_of, MakeWriter make_writer) {
  size_t out_bytes = 0;
  for (auto _ : state) {
    auto writer = make_writer([&](std::string_view bytes) { out_bytes += bytes.size(); });
    auto reader = reader_of(*writer);
    for (size_t at = 0; at < stream.size(); at += 16384) reader->feed(std::string_view(stream).substr(at, 16384));
    reader->finish();
  }
  benchmark::DoNotOptimize(out_bytes);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.size()));
  state.counters["per_event"] = benchmark::Counter(static_cast<double>(kPieces + 2) * state.iterations(),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

const translate::ClientWants kWants{.model = "m"};

void BM_ChatToResponses(benchmark::State& state) {
  runBridge(state, chatStream(), translate::chatChunkReader,
            [](translate::Emit e) { return translate::responsesEventWriter(std::move(e), kWants); });
}
BENCHMARK(BM_ChatToResponses);

void BM_ChatToGemini(benchmark::State& state) {
  runBridge(state, chatStream(), translate::chatChunkReader, [](translate::Emit e) {
    return translate::geminiEventWriter(std::move(e), kWants, translate::GeminiStream::Sse);
  });
}
BENCHMARK(BM_ChatToGemini);

void BM_GeminiToChat(benchmark::State& state) {
  runBridge(state, geminiStream(), translate::geminiEventReader,
            [](translate::Emit e) { return translate::chatChunkWriter(std::move(e), kWants); });
}
BENCHMARK(BM_GeminiToChat);

void BM_GeminiToAnthropic(benchmark::State& state) {
  runBridge(state, geminiStream(), translate::geminiEventReader,
            [](translate::Emit e) { return translate::anthropicEventWriter(std::move(e), {.model = "m"}); });
}
BENCHMARK(BM_GeminiToAnthropic);

// A chat body of about `state.range(0)` bytes, and the same conversation in Gemini's form.
const std::string& chatBody(int64_t bytes) {
  static std::map<int64_t, std::string> bodies;
  auto [it, fresh] = bodies.try_emplace(bytes);
  if (fresh) it->second = bench::codingConversation(static_cast<size_t>(bytes), "m");
  return it->second;
}

void BM_ChatRequestToGemini(benchmark::State& state) {
  const std::string& body = chatBody(state.range(0));
  const config::Channel ch{.kind = "gemini"};
  for (auto _ : state) benchmark::DoNotOptimize(translate::chatRequestToGemini(body, ch));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_ChatRequestToGemini)->Arg(4 << 10)->Arg(1 << 20);

// The translator that was there before, on the same body, as the yardstick.
void BM_ChatRequestToAnthropic(benchmark::State& state) {
  const std::string& body = chatBody(state.range(0));
  const config::Channel ch{.kind = "anthropic"};
  for (auto _ : state) benchmark::DoNotOptimize(translate::chatRequestToAnthropic(body, "m", ch));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_ChatRequestToAnthropic)->Arg(4 << 10)->Arg(1 << 20);

void BM_GeminiRequestToChat(benchmark::State& state) {
  const config::Channel ch{.kind = "gemini"};
  const std::string gemini = translate::chatRequestToGemini(chatBody(state.range(0)), ch)->body;
  const config::Channel chat{};
  for (auto _ : state) benchmark::DoNotOptimize(translate::geminiRequestToChat(gemini, "m", true, chat));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(gemini.size()));
}
BENCHMARK(BM_GeminiRequestToChat)->Arg(4 << 10)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();
