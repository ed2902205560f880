#pragma once
#include <memory>
#include <string>
#include <string_view>
#include "core/result.hpp"
#include "translate/answer.hpp"
#include "translate/answer_writers.hpp"
namespace corvane::translate {
Result<Answer> readGeminiResponse(std::string_view body);
std::unique_ptr<StreamReader> geminiEventReader(AnswerSink& sink);
enum class GeminiStream { Sse, Array };
std::string geminiResponseJSON(const Answer& a, const ClientWants& c);
std::unique_ptr<AnswerSink> geminiEventWriter(Emit emit, const ClientWants& c, GeminiStream form);
std::string geminiErrorJSON(int status, std::string_view channel_body);
std::string geminiErrorMessage(int status, std::string_view message);
}  // namespace corvane::translate
