// Any channel stream, cut anywhere, through the Gemini event reader and on into the Gemini event writer: the
// reader keeps its promises to the sink (begin once and first, end once and last, calls numbered from 0 in the
// order they open, arguments only for calls opened), and every event the writer makes is one JSON object.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "translate/gemini_answers.hpp"

using namespace corvane::translate;

namespace {

class Checked final : public AnswerSink {
 public:
  explicit Checked(AnswerSink& next) : next_(next) {}
  void begin(std::string_view id, std::string_view model) override {
    if (begun_ || ended_) std::abort();
    begun_ = true;
    next_.begin(id, model);
  }
  void text(std::string_view d) override {
    during();
    next_.text(d);
  }
  void thinking(std::string_view d) override {
    during();
    next_.thinking(d);
  }
  void toolCall(int64_t i, std::string_view id, std::string_view name) override {
    during();
    if (i != calls_++ || id.empty()) std::abort();
    next_.toolCall(i, id, name);
  }
  void toolArgs(int64_t i, std::string_view d) override {
    during();
    if (i < 0 || i >= calls_) std::abort();
    next_.toolArgs(i, d);
  }
  void end(const AnswerEnd& e) override {
    during();
    ended_ = true;
    next_.end(e);
  }
  bool ended() const { return ended_; }

 private:
  void during() const {
    if (!begun_ || ended_) std::abort();
  }
  AnswerSink& next_;
  bool begun_ = false, ended_ = false;
  int64_t calls_ = 0;
};

void expectObject(std::string_view json) {
  auto doc = corvane::json::parse(json, {.allow_invalid_utf8 = true});
  if (!doc.ok() || !doc->is_object()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  std::vector<std::string> pieces;
  size_t opens = 0;
  while (in.remaining_bytes() > 0) {
    pieces.push_back(in.ConsumeBytesAsString(in.ConsumeIntegralInRange<size_t>(1, 64)));
    for (char c : pieces.back()) opens += c == '[' || c == '{';
  }
  // The parse recurses per container and overflows the stack of an instrumented build long before its limit.
  if (opens > 1000) return 0;
  auto writer = geminiEventWriter(
      [](std::string_view event) {
        if (!event.starts_with("data: ") || !event.ends_with("\r\n\r\n")) std::abort();
        expectObject(event.substr(6, event.size() - 10));
      },
      {.model = "m"}, GeminiStream::Sse);
  Checked checked(*writer);
  auto reader = geminiEventReader(checked);
  std::string whole;
  for (const auto& p : pieces) {
    reader->feed(p);
    whole += p;
  }
  reader->finish();
  if (!checked.ended()) std::abort();
  if (auto a = readGeminiResponse(whole); a.ok()) expectObject(geminiResponseJSON(*a, {.model = "m"}));
  return 0;
}
