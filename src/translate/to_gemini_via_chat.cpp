// Responses and Messages requests for Gemini channels go through the chat form, as they do for the other channel
// kinds; where the chat form names a field otherwise than the client did, a refusal takes the client's name.

#include "translate/gemini_requests.hpp"

#include "translate/openai_requests.hpp"

namespace corvane::translate {
namespace {

// The chat form's name for a field at the start of a refusal, replaced by the client's.
Error renamed(Error e, std::string_view chat_field, std::string_view client_field) {
  if (e.message.starts_with(chat_field)) e.message.replace(0, chat_field.size(), client_field);
  return e;
}

}  // namespace

Result<Translated> responsesRequestToGemini(std::string_view body, const config::Channel& ch) {
  auto chat = responsesRequestToChat(body, {});
  if (!chat.ok()) return chat.error();
  auto t = chatRequestToGemini(chat->body, ch);
  if (!t.ok()) {
    Error e = renamed(t.error(), "response_format", "text.format");
    return renamed(std::move(e), "max_tokens", "max_output_tokens");
  }
  t->client_tools = std::move(chat->client_tools);
  t->omitted = std::move(chat->omitted);
  return t;
}

Result<Translated> anthropicRequestToGemini(std::string_view body, const config::Channel& ch) {
  // The chat form carries the client's thinking as "thinking" with its budget, which Gemini takes as it is.
  config::Channel as_thinking = ch;
  if (ch.reasoning_param != "off") as_thinking.reasoning_param = "thinking";
  auto chat = anthropicRequestToOpenAI(body, {}, as_thinking);
  if (!chat.ok()) return chat.error();
  // Refusals here name fields the chat form shares with Messages (max_tokens, response_format as the client sent
  // it); a message is counted in the chat form, where the system prompt comes first, as the Responses join does.
  return chatRequestToGemini(chat->body, ch);
}

}  // namespace corvane::translate
