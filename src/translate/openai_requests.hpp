#pragma once
// OpenAI-style requests for channels that speak another protocol: chat completions for Anthropic channels, and
// Responses for channels that offer only chat completions (a Responses call to an Anthropic channel goes through
// both).

#include <string_view>

#include "config/records.hpp"
#include "core/result.hpp"
#include "translate/request.hpp"

namespace corvane::translate {

// Anthropic requires max_tokens; a call that leaves it open gets this many answer tokens, plus the thinking budget.
inline constexpr int64_t kDefaultMaxTokens = 8192;
// ... but never more than this in all: Claude Opus 4 refuses a higher max_tokens.
inline constexpr int64_t kMaxDefaultTokens = 32000;

// `model` is the resolved upstream model name. Fails with "解析 OpenAI 请求失败: …" for a body that is not a JSON
// object, and with ErrorKind::InvalidInput and a message naming the field for what Anthropic cannot express (n > 1,
// audio, JSON output formats, …). The note is the reasoning note, in the words of the other direction; it also says
// why thinking stayed off when Anthropic would have refused it (forced tool use, a pending tool call, a small
// max_tokens).
Result<Translated> chatRequestToAnthropic(std::string_view body, std::string_view model, const config::Channel& ch);

// Fails with "解析 OpenAI 请求失败: …" for a body that is not a JSON object, and with ErrorKind::InvalidInput and a
// message naming the feature for what chat completions cannot express (previous_response_id, built-in tools, …):
// the client gets that as a 400 rather than an answer that silently ignored part of its request.
Result<Translated> responsesRequestToChat(std::string_view body, std::string_view model);

// The two above joined, with refusals that name the Responses field the client sent.
Result<Translated> responsesRequestToAnthropic(std::string_view body, std::string_view model,
                                               const config::Channel& ch);

}  // namespace corvane::translate
