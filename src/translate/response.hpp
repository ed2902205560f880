#pragma once
// Answers of OpenAI-style channels to translated Anthropic calls, turned back into an Anthropic message or the
// Anthropic event sequence (message_start, content blocks, message_delta, message_stop): the chat reader joined to
// the Anthropic writer.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "http/response_writer.hpp"
#include "privacy/filter.hpp"
#include "relay/forward.hpp"
#include "translate/anthropic_writer.hpp"
#include "translate/end_seen.hpp"
#include "upstream/client.hpp"

namespace corvane::translate {

// Fails with "解析 OpenAI 响应失败: …" for a body that is not a JSON object.
Result<std::string> openAIResponseToAnthropic(std::string_view body, int64_t prompt_estimate);

// An OpenAI-style error answer ({"error":{message,…}}, or any other body) in Anthropic's error form
// ({"type":"error","error":{type,message}}), its type from the status as Anthropic would name it.
std::string anthropicErrorFromOpenAI(int status, std::string_view body);

// One streamed translation. feed() takes the channel's bytes as they come and finish() marks the end of its body;
// the event sequence ends once, at "[DONE]", at the end of a stream that gave its finish reason, or with an error
// event (the channel's error chunk, or a stream cut short before its finish reason) in place of message_delta and
// message_stop, so that a client never takes a cut answer, half a tool input perhaps, for a whole one. Not
// thread-safe.
class a2oStream {
 public:
  using Emit = std::function<void(std::string_view)>;
  // With a call filter that offers its pairs, answer and reasoning texts are restored (decoded text: real values
  // written as they are, never split inside a character).
  a2oStream(Emit emit, std::string model, int64_t prompt_estimate, const privacy::Filter* call_filter = nullptr);

  void feed(std::string_view chunk);
  void finish();
  // In place of feed() and finish(): the whole chat completion of a channel that ignored "stream": true, told as
  // the stream it amounts to.
  void whole(std::string_view completion);

  // The error the stream ended with; empty while it has not, and for an answer that ended well.
  const std::string& error() const { return ending_->error; }

 private:
  // The writer and what leads to it, made anew for a whole answer, whose usage is known before it begins.
  void join();

  Emit emit_;
  AnthropicWants wants_;
  std::optional<std::map<std::string, std::string>> pairs_;  // restoration, when the call has pairs
  std::unique_ptr<AnswerSink> writer_, restoring_;
  std::unique_ptr<EndSeen> ending_;
  std::unique_ptr<StreamReader> reader_;
};

// Forwards a translated call's answer, whole or streamed; the result has the shape of ordinary forwarding. The
// channel's error answers come back whole in Anthropic's error form with the channel's status; a whole answer to a
// stream request is written as the stream asked for.
relay::ForwardResult writeAnthropicFromOpenAI(http::ResponseWriter& w, upstream::Response& answer, bool stream,
                                              privacy::Filter* filter, relay::respSink* client_sink,
                                              relay::respSink* channel_sink, int64_t prompt_estimate);

}  // namespace corvane::translate
