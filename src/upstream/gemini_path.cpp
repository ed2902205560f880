/*
 * Builds a Gemini call's path: drops a leading "models/", percent-encodes every byte outside the
 * unreserved set, and asks the streaming action for server-sent events.
 */
#include "upstream/gemini_path.hpp"

#include <fmt/format.h>

namespace corvane::upstream {

std::string geminiPath(std::string_view model, std::string_view action) {
  if (model.starts_with("models/")) model.remove_prefix(7);
  std::string out = "models/";
  for (const char c : model) {
    const auto u = static_cast<unsigned char>(c);
    const bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~';
    if (plain) {
      out += c;
    } else {
      // Each byte is encoded on its own, so "a/b" becomes "a%2Fb".
      out += fmt::format("%{:02X}", u);
    }
  }
  out += ':';
  out += action;
  if (action == kGeminiStream) out += "?alt=sse";
  return out;
}

}  // namespace corvane::upstream
