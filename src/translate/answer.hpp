#pragma once
// A model's answer apart from any protocol. Readers of channel answers produce it and writers of client answers
// consume it, whole or as a stream of events, so that each protocol is read in one place and written in one place
// and every bridge is a reader joined to a writer.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "relay/usage.hpp"

namespace corvane::translate {

struct ToolCall {
  std::string id;
  std::string name;
  std::string arguments;  // JSON text as the model wrote it
};

// Finish reasons use the chat-completions words: "stop", "length", "tool_calls", "content_filter".
struct Answer {
  std::string id;
  std::string model;
  std::string text;
  std::string thinking;
  std::vector<ToolCall> tools;
  std::string finish;  // empty when the channel gave none
  relay::Usage usage;  // Prompt includes the cached tokens
};

struct AnswerEnd {
  std::string finish;  // as in Answer
  relay::Usage usage;
  // The channel's error event, or the stream's end before the answer's end; empty for an answer that ended well.
  std::string error;
};

// The events of one streamed answer. A reader calls begin() once before any other event and end() exactly once,
// last, whatever the channel sent; tool calls are numbered from 0 in the order they open.
class AnswerSink {
 public:
  virtual ~AnswerSink() = default;
  virtual void begin(std::string_view id, std::string_view model) = 0;
  virtual void text(std::string_view delta) = 0;
  virtual void thinking(std::string_view delta) = 0;
  virtual void toolCall(int64_t index, std::string_view id, std::string_view name) = 0;
  virtual void toolArgs(int64_t index, std::string_view delta) = 0;
  virtual void end(const AnswerEnd& e) = 0;
};

// Reads a channel's event stream as it arrives. finish() at the end of the body: it calls the sink's end() if the
// stream did not (with `error` set when the answer was cut short).
class StreamReader {
 public:
  virtual ~StreamReader() = default;
  virtual void feed(std::string_view bytes) = 0;
  virtual void finish() = 0;
};

using Emit = std::function<void(std::string_view)>;

}  // namespace corvane::translate
