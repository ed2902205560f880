#pragma once
// A channel as the console sees it: every setting but the key, which only shows as its mask, plus the channel's
// circuit-breaker state. Nothing the management API answers ever carries a channel's key.

#include <string>
#include <string_view>

#include "core/json.hpp"

namespace corvane::config {
struct Channel;
}
namespace corvane::upstream {
class breaker;
}

namespace corvane::api {

// Empty for no key; "****" for a key of 8 bytes or fewer; else its first 6 bytes, "****" and its last 4 bytes.
std::string keyMask(std::string_view key);

// The keys of the channel's record in its order, without api_key, with key_mask and key_set after note, and
// circuit_open, circuit_remain_sec and circuit_fails at the end (each left out when false or 0). A password in the
// base URL shows as its mask.
json::value channelView(const config::Channel& ch, const upstream::breaker& circuit);

}  // namespace corvane::api
