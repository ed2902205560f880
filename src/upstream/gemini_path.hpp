#pragma once
// Gemini names the model in the path of every call ("models/{model}:{action}") rather than in the body.

#include <string>
#include <string_view>

namespace corvane::upstream {

// "generateContent", "streamGenerateContent" (asked for as server-sent events) or "countTokens" of `model`, under
// the channel's API root. A model given as "models/x" is taken as "x"; characters a path segment cannot carry are
// percent-encoded.
std::string geminiPath(std::string_view model, std::string_view action);

inline constexpr std::string_view kGeminiGenerate = "generateContent";
inline constexpr std::string_view kGeminiStream = "streamGenerateContent";
inline constexpr std::string_view kGeminiCount = "countTokens";

// Whether a call's endpoint is one of the Gemini actions above (the relay names Gemini calls by their action).
inline bool isGeminiCall(std::string_view endpoint) {
  return endpoint == kGeminiGenerate || endpoint == kGeminiStream || endpoint == kGeminiCount;
}

}  // namespace corvane::upstream
