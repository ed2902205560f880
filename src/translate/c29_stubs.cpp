// Placeholders until the branches with the real code merge.
#include "translate/gemini_requests.hpp"
namespace corvane::translate {
Result<Translated> geminiRequestToChat(std::string_view, std::string_view, bool) { return Error("stub"); }
Result<Translated> geminiRequestToAnthropic(std::string_view, std::string_view, bool, const config::Channel&) { return Error("stub"); }
Result<Translated> chatRequestToGemini(std::string_view, const config::Channel&) { return Error("stub"); }
Result<Translated> responsesRequestToGemini(std::string_view, const config::Channel&) { return Error("stub"); }
Result<Translated> anthropicRequestToGemini(std::string_view, const config::Channel&) { return Error("stub"); }
}  // namespace corvane::translate
