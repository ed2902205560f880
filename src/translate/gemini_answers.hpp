#pragma once
// Gemini's answers (GenerateContentResponse) read into the protocol-free Answer and written from it, whole or as
// a stream of events, and any channel's error in Gemini's error form.
//
// A Gemini stream has no closing event: each event is a whole GenerateContentResponse holding the next piece of
// the answer, and the answer has ended once a candidate named its finishReason. A function call always comes
// whole, in one part, with its arguments as an object.

#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "translate/answer.hpp"
#include "translate/answer_writers.hpp"

namespace corvane::translate {

// Fails with "解析 Gemini 响应失败: …" for a body that is neither a JSON object nor an array of them (the form a
// stream takes without alt=sse), and with the channel's message for an error object.
Result<Answer> readGeminiResponse(std::string_view body);
// A channel's `:streamGenerateContent?alt=sse` stream. The sink must outlive the reader.
std::unique_ptr<StreamReader> geminiEventReader(AnswerSink& sink);

// How a stream reaches the client: "data:" events (alt=sse), or one JSON array written element by element.
enum class GeminiStream { Sse, Array };

std::string geminiResponseJSON(const Answer& a, const ClientWants& c);
// `emit` receives whole events (each one ready to flush).
std::unique_ptr<AnswerSink> geminiEventWriter(Emit emit, const ClientWants& c, GeminiStream form);

// Any channel's error body (OpenAI's {"error":{message,type,…}}, Anthropic's {"type":"error","error":{…}}, Gemini's
// own, or plain text) in Gemini's form {"error":{"code":status,"message":…,"status":"INVALID_ARGUMENT"|…}}.
std::string geminiErrorJSON(int status, std::string_view channel_body);
// The same for a message of the relay's own.
std::string geminiErrorMessage(int status, std::string_view message);

}  // namespace corvane::translate
