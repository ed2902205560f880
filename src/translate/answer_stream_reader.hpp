#pragma once
// What the readers of channel streams share: the "data:" payloads as they arrive, the sink's begin() once before
// anything else and end() exactly once, and the answer's tool calls numbered in the order they open.

#include <map>
#include <string>
#include <string_view>

#include "translate/answer.hpp"
#include "translate/sse_lines.hpp"

namespace corvane::translate {

inline constexpr std::string_view kStreamCut = "上游流在回答结束前中断";

class AnswerStreamReader : public StreamReader {
 public:
  void feed(std::string_view bytes) final {
    lines_.feed(bytes, [this](std::string_view payload) {
      if (!ended_) data(payload);
    });
  }

  void finish() final {
    lines_.finish([this](std::string_view payload) {
      if (!ended_) data(payload);
    });
    end(endedWell() ? "" : kStreamCut);
  }

 protected:
  explicit AnswerStreamReader(AnswerSink& sink) : sink_(sink) {}

  // One payload of the channel's stream, before the answer's end.
  virtual void data(std::string_view payload) = 0;

  void begin(std::string_view id, std::string_view model) {
    if (begun_) return;
    begun_ = true;
    sink_.begin(id, model);
  }

  void end(std::string_view error) {
    if (ended_) return;
    begin({}, {});
    ended_ = true;
    sink_.end(AnswerEnd{.finish = finish_, .usage = usage_, .error = std::string(error)});
  }

  // The answer's number for the channel's tool key (a block or call index); nullptr for a key never opened.
  const int64_t* tool(int64_t key) const {
    auto it = tools_.find(key);
    return it == tools_.end() ? nullptr : &it->second;
  }
  int64_t openTool(int64_t key, std::string_view id, std::string_view name) {
    const int64_t number = next_tool_++;
    tools_[key] = number;
    sink_.toolCall(number, id, name);
    return number;
  }

  AnswerSink& sink_;
  std::string finish_;  // the chat-completions word, once the channel gave one
  relay::Usage usage_;

 private:
  // Whether a stream that stops without its closing event ("[DONE]", message_stop) still ended its answer: it did
  // once the channel named its finish reason, which comes after the last content. Several compatible providers
  // close the connection right after it; only a usage that would have followed may be missing.
  bool endedWell() const { return !finish_.empty(); }

  sseDataLines lines_;
  bool begun_ = false, ended_ = false;
  std::map<int64_t, int64_t> tools_;
  int64_t next_tool_ = 0;
};

}  // namespace corvane::translate
