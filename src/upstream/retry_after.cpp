#include "upstream/retry_after.hpp"

#include <charconv>
#include <ctime>
#include <string>

#include "core/strings.hpp"

namespace corvane::upstream {

std::chrono::seconds retryAfterFrom(std::string_view header, std::chrono::system_clock::time_point now) {
  using std::chrono::seconds;
  const std::string_view v = core::trimSpace(header);
  if (v.empty()) return seconds(0);
  int64_t n = 0;
  auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  seconds wait(0);
  if (ec == std::errc() && ptr == v.data() + v.size()) {
    wait = seconds(n);
  } else if (ec == std::errc::result_out_of_range && v.find_first_not_of("0123456789") == std::string_view::npos) {
    wait = kMaxRetryAfter;
  } else {
    const std::string text(v);
    for (const char* format : {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %e %H:%M:%S %Y"}) {
      std::tm tm{};
      const char* end = ::strptime(text.c_str(), format, &tm);
      if (!end || *end != '\0') continue;
      const auto at = std::chrono::system_clock::from_time_t(::timegm(&tm));
      wait = std::chrono::duration_cast<seconds>(at - now);
      break;
    }
  }
  if (wait <= seconds(0)) return seconds(0);
  return wait > kMaxRetryAfter ? kMaxRetryAfter : wait;
}

}  // namespace corvane::upstream
