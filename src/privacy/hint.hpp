#pragma once
// The privacy hint: tells the model that some values are stand-ins to be copied verbatim.

#include <optional>
#include <string>
#include <string_view>

namespace corvane::privacy {

extern const std::string_view kPrivacyHint;

// The body with the hint added for the endpoint path ("messages", "responses", "chat/completions", or
// a Gemini action: "generateContent", "streamGenerateContent"), re-serialised
// with sorted keys; nullopt when nothing changed (the body goes out byte for byte).
std::optional<std::string> injectPrivacyHint(std::string_view body, std::string_view path);

}  // namespace corvane::privacy
