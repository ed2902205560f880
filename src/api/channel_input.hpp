#pragma once
// The body of POST and PUT /api/channels: what the console sends, with absent keys told apart from given ones,
// since an update keeps what the console left out.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/records.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace corvane::api {

struct ChannelInput {
  std::optional<std::string> name, kind, base_url, api_key, auth_mode, reasoning_param, responses_api, note;
  std::optional<std::vector<std::string>> models;
  // The whole key pool; an entry holding "****" keeps the stored key with that mask.
  std::optional<std::vector<std::string>> api_keys;
  std::optional<bool> catch_all, enabled;
  std::optional<int64_t> priority, weight, timeout_sec, first_output_timeout_ms;
};

// InvalidInput when the body is not an object or a key has the wrong type.
Result<ChannelInput> decodeChannelInput(const json::value& body);

// A new channel: a fresh id, created_at now, updated_at left empty; enabled, priority 10 and a 900 s timeout unless
// given. Not normalised.
config::Channel newChannel(const ChannelInput& in);

// Applies an update to a stored channel: names and addresses only when non-empty; the keys from api_keys when given
// (masks keep their stored keys), else from a non-empty api_key that is not a mask; the switches and numbers
// whenever given, the note always. id and the times are kept. Not normalised.
void mergeChannel(config::Channel& ch, const ChannelInput& in);

}  // namespace corvane::api
