#pragma once
// Pieces the client-protocol writers share.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace corvane::translate {

inline int64_t unixSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A channel that named no finish reason ended with its tool calls when it made some.
inline std::string finishOr(std::string_view finish, bool made_tool_calls) {
  if (!finish.empty()) return std::string(finish);
  return made_tool_calls ? "tool_calls" : "stop";
}

// The channel's model name when it gave one, else the name the client asked for.
inline std::string echoedModel(std::string_view channel, std::string_view asked) {
  return std::string(channel.empty() ? asked : channel);
}

inline std::string answerJSON(const json::value& v) {
  return json::serialize(v, {.sort_keys = true});
}

}  // namespace corvane::translate
