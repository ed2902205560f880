#pragma once
#include <string_view>
#include "config/records.hpp"
#include "core/result.hpp"
#include "translate/request.hpp"
namespace corvane::translate {
Result<Translated> geminiRequestToChat(std::string_view body, std::string_view model, bool stream);
Result<Translated> geminiRequestToAnthropic(std::string_view body, std::string_view model, bool stream,
                                            const config::Channel& ch);
Result<Translated> chatRequestToGemini(std::string_view body, const config::Channel& ch);
Result<Translated> responsesRequestToGemini(std::string_view body, const config::Channel& ch);
Result<Translated> anthropicRequestToGemini(std::string_view body, const config::Channel& ch);
}  // namespace corvane::translate
