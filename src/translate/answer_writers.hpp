#pragma once
// The Answer written in the client's protocol: a chat completion and its chunk stream (ending with "[DONE]"), or a
// Responses object and its event sequence. Also the channel's error answers in OpenAI's error form.

#include <memory>
#include <string>
#include <string_view>

#include "translate/answer.hpp"
#include "translate/client_tools.hpp"

namespace corvane::translate {

struct ClientWants {
  std::string model;           // the model name the client asked for, echoed in the answer
  bool include_usage = false;  // chat streams: stream_options.include_usage
  ClientTools tools{};         // Responses: the client's tools that reached the channel renamed or reshaped
};

std::string chatCompletionJSON(const Answer& a, const ClientWants& c);
std::string responsesJSON(const Answer& a, const ClientWants& c);

// `emit` receives whole events (each one ready to flush).
std::unique_ptr<AnswerSink> chatChunkWriter(Emit emit, const ClientWants& c);
std::unique_ptr<AnswerSink> responsesEventWriter(Emit emit, const ClientWants& c);

// An Anthropic error answer ({"type":"error","error":{…}}) in OpenAI's form ({"error":{message,type,param,code}});
// any other body is kept as a message.
std::string openAIErrorFromAnthropic(std::string_view body);

}  // namespace corvane::translate
