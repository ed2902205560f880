// Responses requests for Anthropic channels go through chat completions; what the second step refuses is said in
// the words of the request the client sent.

#include "translate/openai_requests.hpp"

namespace corvane::translate {

Result<Translated> responsesRequestToAnthropic(std::string_view body, std::string_view model,
                                               const config::Channel& ch) {
  auto chat = responsesRequestToChat(body, model);
  if (!chat.ok()) return chat.error();
  auto t = chatRequestToAnthropic(chat->body, model, ch);
  if (!t.ok()) {
    // The chat form's response_format is the client's text.format.
    constexpr std::string_view kChatField = "response_format";
    Error e = t.error();
    if (e.message.starts_with(kChatField)) e.message.replace(0, kChatField.size(), "text.format");
    return e;
  }
  t->client_tools = std::move(chat->client_tools);
  t->omitted = std::move(chat->omitted);
  return t;
}

}  // namespace corvane::translate
