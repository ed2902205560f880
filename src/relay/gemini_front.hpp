#pragma once
// Gemini's model endpoints, under /v1beta/models/: "{model}:generateContent", ":streamGenerateContent" (events with
// alt=sse, else one JSON array), ":countTokens", and the model list and its entries. The model and the action are
// in the path, which the router's segments cannot take apart: a model name may itself hold "/".

#include <string_view>

#include "http/request.hpp"
#include "http/response_writer.hpp"

namespace corvane {
class App;
}

namespace corvane::relay {

inline constexpr std::string_view kGeminiModelsPrefix = "/v1beta/models";

// Answers every request whose path starts with kGeminiModelsPrefix.
void handleGemini(App& app, http::ResponseWriter& w, http::Request& r);

}  // namespace corvane::relay
