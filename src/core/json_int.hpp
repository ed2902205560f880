#pragma once
// Reading integers out of parsed JSON that came from a file or a peer: Boost.JSON's to_number<int64_t> throws on a
// fraction or an overflow, and a cast from an out-of-range double is undefined behaviour.

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include <boost/json/value.hpp>

namespace corvane::json {

// The value when it is an integer that fits in 64 signed bits (8787.0 counts: some writers only know doubles);
// nullopt for fractions, out-of-range numbers and non-numbers.
inline std::optional<int64_t> exactInt(const boost::json::value& v) {
  if (v.is_int64()) return v.get_int64();
  if (v.is_uint64()) {
    if (v.get_uint64() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(v.get_uint64());
  }
  if (v.is_double()) {
    const double d = v.get_double();
    // 2^63 is the first double outside int64; every double below it in magnitude converts exactly.
    if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) >= 9223372036854775808.0) return std::nullopt;
    return static_cast<int64_t>(d);
  }
  return std::nullopt;
}

}  // namespace corvane::json
