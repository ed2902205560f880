#pragma once
// Pieces every request translator shares: what an effort word means as a thinking budget, the cache marks that
// travel with a block whatever the protocol, and where a tool's pictures go in the chat form.

#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/result.hpp"
#include "translate/json_access.hpp"

namespace corvane::translate {

// What a translator answers for a request the other protocol cannot express: the client's fault, a 400.
inline Error refused(std::string message) {
  return {ErrorKind::InvalidInput, std::move(message)};
}

// The thinking budget an effort word stands for; 0 for a word outside the table.
inline int64_t effortBudget(std::string_view effort) {
  if (effort == "low") return 2048;
  if (effort == "medium") return 8192;
  if (effort == "high") return 32768;
  if (effort == "max") return 65536;
  return 0;
}

// Effort words that switch reasoning off.
inline bool offWord(std::string_view e) {
  return e == "off" || e == "none" || e == "minimal" || e == "disabled";
}

inline void copyCacheControl(json::object& to, const json::object& from) {
  if (const json::value* cc = field(from, "cache_control")) to["cache_control"] = *cc;
}

// A chat tool message holds only text: the pictures and files a tool returned go to the user message after the
// tool messages, each result's under its label, and its tool message says so.
inline constexpr std::string_view kToolMediaFollows =
    "(the images or files of this result follow in the next user message)";
inline std::string toolMediaLabel(std::string_view call_id) {
  return fmt::format("Images or files of tool result {}:", call_id);
}

}  // namespace corvane::translate
