#pragma once
// A channel as the console sees it: every setting but the key, which only shows as its mask, plus the channel's
// circuit-breaker state. Nothing the management API answers ever carries a channel's key.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace corvane::config {
struct Channel;
}
namespace corvane::upstream {
class breaker;
class KeyPool;
}  // namespace corvane::upstream

namespace corvane::api {

// What the relay knows of channels beyond their records.
struct ChannelState {
  const upstream::breaker& circuit;
  const upstream::KeyPool& keys;
  // The models verification holds the channel suspect for; empty when none.
  std::function<std::vector<std::string>(const config::Channel&)> suspect_models;
  bool demote = true;  // suspect pairs go behind the others
};

// The keys of the channel's record in its order, without api_key and api_keys, with key_mask and key_set (the
// first key), keys (each key's mask, state and calls today) after note, suspect_models and demoted when some, and
// circuit_open, circuit_remain_sec and circuit_fails at the end (each left out when false or 0). A password in the
// base URL shows as its mask.
json::value channelView(const config::Channel& ch, const ChannelState& state);

}  // namespace corvane::api
