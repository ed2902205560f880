#include "core/time.hpp"

#include <ctime>

#include <fmt/format.h>

namespace corvane::core {
namespace {

struct LocalParts {
  std::tm tm{};
  long nanos = 0;
};

LocalParts localParts(Clock::time_point t) {
  LocalParts p;
  const auto since = t.time_since_epoch();
  auto secs = std::chrono::floor<std::chrono::seconds>(since);
  p.nanos = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count());
  std::time_t tt = static_cast<std::time_t>(secs.count());
  localtime_r(&tt, &p.tm);
  return p;
}

std::string zone(const std::tm& tm) {
  long off = tm.tm_gmtoff;
  if (off == 0) return "Z";
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  return fmt::format("{}{:02}:{:02}", sign, off / 3600, (off % 3600) / 60);
}

std::string dateTime(const std::tm& tm) {
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

}  // namespace

std::string formatRFC3339(Clock::time_point t) {
  auto p = localParts(t);
  return dateTime(p.tm) + zone(p.tm);
}

std::string formatRFC3339Nano(Clock::time_point t) {
  auto p = localParts(t);
  std::string out = dateTime(p.tm);
  if (p.nanos != 0) {
    std::string frac = fmt::format("{:09}", p.nanos);
    frac.erase(frac.find_last_not_of('0') + 1);
    out += '.';
    out += frac;
  }
  return out + zone(p.tm);
}

std::string nowStr() {
  return formatRFC3339(Clock::now());
}

std::string formatLogStamp(Clock::time_point t) {
  auto p = localParts(t);
  return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02}", p.tm.tm_year + 1900, p.tm.tm_mon + 1, p.tm.tm_mday,
                     p.tm.tm_hour, p.tm.tm_min, p.tm.tm_sec);
}

}  // namespace corvane::core
