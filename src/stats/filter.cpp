#include "stats/filter.hpp"

#include "core/strings.hpp"
#include "core/time.hpp"

namespace corvane::stats {

Filter filterFromRequest(const http::Request& r) {
  auto q = [&](std::string_view name) { return r.query(name).value_or(std::string()); };
  return {q("from"),
          q("to"),
          core::trimmed(q("client")),
          core::trimmed(q("channel")),
          core::trimmed(q("model")),
          core::trimmed(q("q"))};
}

Status filterDateRange(Filter& f) {
  f.from = core::trimmed(f.from);
  f.to = core::trimmed(f.to);
  const std::string today = core::localDate(core::Clock::now());
  if (f.from.empty()) f.from = today;
  if (f.to.empty()) f.to = today;
  if (f.from > f.to) {
    return Error(ErrorKind::InvalidInput, fmt::format("开始日期不能晚于结束日期: {} > {}", f.from, f.to));
  }
  return Ok();
}

}  // namespace corvane::stats
