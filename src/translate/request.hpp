#pragma once
// Anthropic Messages requests for OpenAI-style channels, and the mapping of a client's reasoning settings onto
// the parameter each channel understands.

#include <cstdint>
#include <string>
#include <string_view>

#include "config/records.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "translate/client_tools.hpp"

namespace corvane::translate {

struct Translated {
  std::string body;  // the OpenAI chat-completion body, keys sorted
  std::string note;  // the reasoning note for the record and the log; empty when nothing was mapped
  // A chat client's stream_options.include_usage: its translated stream ends with the usage chunk only when asked.
  bool stream_usage = false;
  // What the answer's writer needs to give a Responses client its tool calls back in the shape it offered them.
  ClientTools client_tools{};
  // What the channel was not sent, in the client's words (built-in tools it cannot run); said once in the call's
  // log line and record.
  std::string omitted{};
};

// `model` is the resolved upstream model name. Fails with "解析 Anthropic 请求失败: …" for a body that is not a
// JSON object.
Result<Translated> anthropicRequestToOpenAI(std::string_view body, std::string_view model, const config::Channel& ch);

// Writes the channel's reasoning parameter into `out` from the intent of `in`; returns the note.
std::string applyReasoning(json::object& out, const json::object& in, const config::Channel& ch);

// For OpenAI-style calls to channels that take "thinking" or "enable_thinking": the body rewritten and a note; an
// empty note means the body goes out unchanged.
Translated translateOpenAIReasoning(std::string_view body, const config::Channel& ch);

// A rough prompt size: narrow characters / 4 + wide (CJK, Hangul, full-width) characters + 8; bytes / 4 when the
// body is not JSON.
int64_t estimatePromptTokens(std::string_view body);

// Numbers of parsed JSON: a number gives its value (asInt truncates toward zero); anything else gives 0.
using json::asInt;
double asFloat(const json::value* v);

}  // namespace corvane::translate
