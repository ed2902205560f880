/*
 * Builds the endpoint and body of one non-streaming user prompt in the channel's protocol:
 * Gemini's contents form, Anthropic's messages with max_tokens, or chat completions for every
 * other kind.
 */
#include "api/prompt_call.hpp"

#include "core/json.hpp"
#include "upstream/gemini_path.hpp"

namespace corvane::api {

PromptCall promptCall(const config::Channel& ch, std::string_view model, std::string_view prompt, int64_t max_tokens) {
  if (ch.kind == "gemini") {
    json::object body{{"contents", json::array{json::object{{"role", "user"},
                                                            {"parts", json::array{json::object{{"text", prompt}}}}}}}};
    // Gemini names the model in the path, not in the body.
    return {upstream::geminiPath(model, upstream::kGeminiGenerate), json::serialize(body)};
  }
  json::object body{{"model", model}};
  if (ch.kind == "anthropic") body["max_tokens"] = max_tokens;
  body["stream"] = false;
  body["messages"] = json::array{json::object{{"role", "user"}, {"content", prompt}}};
  // Any kind other than "anthropic" and "gemini" goes to chat/completions.
  return {ch.kind == "anthropic" ? "messages" : "chat/completions", json::serialize(body)};
}

}  // namespace corvane::api
