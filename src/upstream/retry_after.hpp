#pragma once

#include <chrono>
#include <string_view>

namespace corvane::upstream {

inline constexpr std::chrono::seconds kMaxRetryAfter{1800};

// The cooldown a Retry-After header asks for: whole seconds or an HTTP date (RFC 1123, RFC 850 or asctime),
// capped at 30 minutes; zero when absent, not positive or unreadable.
std::chrono::seconds retryAfterFrom(std::string_view header,
                                    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace corvane::upstream
