#pragma once
// Usage reported in pieces (Anthropic's message_start and message_delta, a chat stream's usage chunk): a later
// figure replaces an earlier one, an absent (zero) one leaves it, as the relay's stream scanner reads them.

#include "relay/usage.hpp"

namespace corvane::translate {

inline void mergeUsage(relay::Usage& into, const relay::Usage& u) {
  if (u.Prompt > 0) into.Prompt = u.Prompt;
  if (u.Completion > 0) into.Completion = u.Completion;
  if (u.CacheRead > 0) into.CacheRead = u.CacheRead;
  if (u.CacheWrite > 0) into.CacheWrite = u.CacheWrite;
}

}  // namespace corvane::translate
