#pragma once
// Gemini's model endpoints, under /v1beta/models/ (and /v1/models/): "{model}:generateContent",
// ":streamGenerateContent" (events with alt=sse, else one JSON array), ":countTokens", and the model list and its
// entries. The model and the action are in the path, which the router's segments cannot take apart: a model name may
// itself hold "/".

#include <string_view>

#include "http/request.hpp"
#include "http/response_writer.hpp"

namespace corvane {
class App;
}

namespace corvane::relay {

// Whether the request is Gemini's: anything under /v1beta/models, and under /v1/models (Google's SDK calls the stable
// version by default) a model action, or a model list that a Gemini client asks for (it says so in its own
// headers; other clients get OpenAI's list there).
bool isGeminiRequest(const http::Request& r);

// Answers a request that isGeminiRequest.
void handleGemini(App& app, http::ResponseWriter& w, http::Request& r);

}  // namespace corvane::relay
