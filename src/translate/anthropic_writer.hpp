#pragma once
// The Answer written for an Anthropic Messages client: a whole "message" object, or its event sequence
// (message_start, content blocks, message_delta, message_stop). Also any channel's error answers in Anthropic's
// error form.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "translate/answer.hpp"

namespace corvane::translate {

struct AnthropicWants {
  std::string model;  // the model name the client asked for, echoed when the channel names none
  // message_start's input_tokens: a stream tells its usage only at its end. A whole answer told as a stream knows
  // its usage before it begins: give its Prompt here, when not 0.
  int64_t prompt_estimate = 0;
};

std::string anthropicMessageJSON(const Answer& a, const AnthropicWants& c);

// `emit` receives whole events ("event: …\ndata: {…}\n\n"), each ready to flush. message_start waits for the
// answer's first content, so that a stream that fails before any (a channel's error, a stream that said nothing)
// gets the error event alone. An answer that ended with an error gets an error event in place of message_delta and
// message_stop: a client must never take a cut answer, half a tool input perhaps, for a whole one.
std::unique_ptr<AnswerSink> anthropicEventWriter(Emit emit, const AnthropicWants& c);

// Any channel's error body (OpenAI's {"error":{message,…}}, Gemini's {"error":{code,message,status}}, Anthropic's
// own, {"error":"…"}, {"message":"…"}, plain text) in Anthropic's form {"type":"error","error":{type,message}}, the
// type from the status as Anthropic names it.
std::string anthropicErrorJSON(int status, std::string_view channel_body);
// The same for a message of the relay's own.
std::string anthropicErrorMessage(int status, std::string_view message);

}  // namespace corvane::translate
