#pragma once
// Time texts. Calendar values are local time: the program shows the user's own day and clock.

#include <chrono>
#include <string>

namespace corvane::core {

using Clock = std::chrono::system_clock;

// RFC 3339 local time to the second with the zone offset ("Z" when the offset is zero): "2026-12-16T15:04:05+08:00".
std::string formatRFC3339(Clock::time_point t);
// The same with fractional seconds (up to nanoseconds, trailing zeros dropped), for records that order events.
std::string formatRFC3339Nano(Clock::time_point t);
std::string nowStr();

// The log's "2026/12/16 15:04:05" prefix, local time.
std::string formatLogStamp(Clock::time_point t);

}  // namespace corvane::core
