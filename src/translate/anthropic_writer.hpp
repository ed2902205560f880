#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include "translate/answer.hpp"
namespace corvane::translate {
struct AnthropicWants {
  std::string model;
  int64_t prompt_estimate = 0;
};
std::string anthropicMessageJSON(const Answer& a, const AnthropicWants& c);
std::unique_ptr<AnswerSink> anthropicEventWriter(Emit emit, const AnthropicWants& c);
std::string anthropicErrorJSON(int status, std::string_view channel_body);
}  // namespace corvane::translate
