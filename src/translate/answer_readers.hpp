#pragma once
// Channel answers read into the protocol-free Answer: Anthropic messages and their event stream, chat completions
// and their chunk stream.

#include <memory>
#include <string_view>

#include "core/result.hpp"
#include "translate/answer.hpp"

namespace corvane::translate {

// Fail with "解析 Anthropic 响应失败: …" / "解析 OpenAI 响应失败: …" for a body that is not a JSON object.
Result<Answer> readAnthropicMessage(std::string_view body);
Result<Answer> readChatCompletion(std::string_view body);

// The sink must outlive the reader.
std::unique_ptr<StreamReader> anthropicEventReader(AnswerSink& sink);
std::unique_ptr<StreamReader> chatChunkReader(AnswerSink& sink);

}  // namespace corvane::translate
