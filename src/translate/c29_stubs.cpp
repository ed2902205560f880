// Placeholders until the branches with the real code merge.
#include "translate/gemini_answers.hpp"
#include "translate/gemini_requests.hpp"
namespace corvane::translate {
Result<Translated> geminiRequestToChat(std::string_view, std::string_view, bool) { return Error("stub"); }
Result<Translated> geminiRequestToAnthropic(std::string_view, std::string_view, bool, const config::Channel&) { return Error("stub"); }
Result<Translated> chatRequestToGemini(std::string_view, const config::Channel&) { return Error("stub"); }
Result<Translated> responsesRequestToGemini(std::string_view, const config::Channel&) { return Error("stub"); }
Result<Translated> anthropicRequestToGemini(std::string_view, const config::Channel&) { return Error("stub"); }
Result<Answer> readGeminiResponse(std::string_view) { return Error("stub"); }
std::unique_ptr<StreamReader> geminiEventReader(AnswerSink&) { return nullptr; }
std::string geminiResponseJSON(const Answer&, const ClientWants&) { return {}; }
std::unique_ptr<AnswerSink> geminiEventWriter(Emit, const ClientWants&, GeminiStream) { return nullptr; }
std::string geminiErrorJSON(int, std::string_view) { return {}; }
std::string geminiErrorMessage(int status, std::string_view message) {
  return json::serialize(json::object{{"error", json::object{{"code", status}, {"message", message}, {"status", "INTERNAL"}}}});
}
}  // namespace corvane::translate
