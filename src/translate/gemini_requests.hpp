#pragma once
// Gemini generateContent requests for channels of the other two protocols, and chat-completions, Responses and
// Messages requests for Gemini channels (the last two through the chat form). A Gemini body never names its model:
// that is in the URL path, which the caller builds.
//
// Every function fails with "解析 Gemini 请求失败: …", "解析 OpenAI 请求失败: …" or "解析 Anthropic 请求失败: …" for a
// body that is not a JSON object, and with ErrorKind::InvalidInput and a message naming the client's field for what
// the target protocol cannot express: the client gets a 400 rather than an answer that silently ignored part of its
// request.

#include <string_view>

#include "config/records.hpp"
#include "core/result.hpp"
#include "translate/request.hpp"

namespace corvane::translate {

// A Gemini client's generateContent body as a chat-completions body for the resolved upstream `model`. `stream`
// comes from the path (:streamGenerateContent); a streamed body asks for stream_options.include_usage. Its thinking
// setting becomes "reasoning_effort" (thinkingBudget 0 -> "none", -1 -> "medium"), which the caller maps onto the
// channel's own reasoning parameter as for any chat call; a channel whose reasoning parameter is "off" gets none.
Result<Translated> geminiRequestToChat(std::string_view body, std::string_view model, bool stream,
                                       const config::Channel& ch);

// ... for an Anthropic channel: the chat form, then chatRequestToAnthropic, with refusals in Gemini's words and the
// client's thinking budget kept exactly.
Result<Translated> geminiRequestToAnthropic(std::string_view body, std::string_view model, bool stream,
                                            const config::Channel& ch);

// A chat-completions body as a generateContent body. "stream" and "stream_options" are dropped (a Gemini channel
// streams by its path); "stream_usage" says whether the client asked for the usage chunk.
Result<Translated> chatRequestToGemini(std::string_view body, const config::Channel& ch);

// Responses and Messages bodies for a Gemini channel, through the chat form; refusals name the client's own field.
Result<Translated> responsesRequestToGemini(std::string_view body, const config::Channel& ch);
Result<Translated> anthropicRequestToGemini(std::string_view body, const config::Channel& ch);

}  // namespace corvane::translate
