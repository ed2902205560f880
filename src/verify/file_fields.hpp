#pragma once
// Readers of the members of the verification files (verify_state.json, probe_history.json). Each leaves `out` as
// it is when the key is absent or null, and calls a member of another type damage, so that a damaged file is
// never half read.

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/time.hpp"

namespace corvane::verify {

using Clock = std::chrono::system_clock;

// How files written by earlier versions hold "never".
inline constexpr std::string_view kZeroTime = "0001-01-01T00:00:00Z";

Status damagedField(std::string_view key);

Status readText(const json::object& o, std::string_view key, std::string& out);
Status readInt(const json::object& o, std::string_view key, int64_t& out);
Status readBool(const json::object& o, std::string_view key, bool& out);
Status readDouble(const json::object& o, std::string_view key, double& out);
// RFC 3339; the zero time of older files is the zero time point.
Status readTime(const json::object& o, std::string_view key, Clock::time_point& out);
Status readCounts(const json::object& o, std::string_view key, std::map<std::string, int64_t>& out);
Status readTexts(const json::object& o, std::string_view key, std::vector<std::string>& out);

}  // namespace corvane::verify
