#pragma once
// Loop detection. A channel whose address leads back to this program (directly, or through another instance that
// relays to this one) would relay each call to itself again and again until the process dies. Every request the
// relay sends to a channel carries a hop header listing the instances it left, each with the channel it left by;
// an instance that finds itself in that list refuses the request at once (508), so a loop costs one extra request.

#include <optional>
#include <string>
#include <string_view>

namespace corvane::upstream {

// "<instance>/<channel id>" entries separated by commas, in the order the request passed the instances.
inline constexpr std::string_view kHopHeader = "X-Corvane-Hop";
// On a refusal: the instance that refused, so that the sender can tell its own loop from another instance's.
inline constexpr std::string_view kLoopHeader = "X-Corvane-Loop";
inline constexpr int kLoopStatus = 508;  // Loop Detected

// A fresh identity for one instance: random, and unrelated to its access key.
std::string newInstanceID();

// The hop header for a request leaving `instance` by `channel_id`, after the hops it already carried.
std::string addHop(std::string_view carried, std::string_view instance, std::string_view channel_id);

// The channel id by which a request that `instance` sent came back to it; none when it did not.
std::optional<std::string> loopedChannel(std::string_view carried, std::string_view instance);

}  // namespace corvane::upstream
