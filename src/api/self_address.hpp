#pragma once
// A channel whose base URL is the relay's own address would relay every call to itself. Such a call is refused
// at its first return (upstream/hop.hpp); the console is told at once, when the channel is saved.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::api {

// The warning for a channel whose base URL names a loopback host at the relay's port: the port of the Host the
// console's request came by, or the configured one. None for any other address.
std::optional<std::string> selfAddressWarning(std::string_view base_url, std::string_view request_host,
                                              int64_t configured_port);

}  // namespace corvane::api
