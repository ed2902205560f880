#pragma once
// One user prompt as a channel's own protocol asks it, whole: what the channel test and the verification probes
// send.

#include <cstdint>
#include <string>
#include <string_view>

#include "config/records.hpp"

namespace corvane::api {

struct PromptCall {
  std::string endpoint;  // the API path under the channel's root
  std::string body;
};

// `max_tokens` bounds Anthropic's answer, which requires a bound; the other protocols get none, since a reasoning
// model's thinking counts against it and a small one can leave the answer empty.
PromptCall promptCall(const config::Channel& ch, std::string_view model, std::string_view prompt, int64_t max_tokens);

}  // namespace corvane::api
