/*
 * Builds and reads the hop header: addHop appends an "instance/channel" entry to the carried list,
 * and loopedChannel scans the list for this instance's entry and returns its channel id.
 */
#include "upstream/hop.hpp"

#include "core/ids.hpp"
#include "core/strings.hpp"

namespace corvane::upstream {

std::string newInstanceID() {
  return core::NewID() + core::NewID();
}

std::string addHop(std::string_view carried, std::string_view instance, std::string_view channel_id) {
  std::string out(core::trimSpace(carried));
  if (!out.empty()) out += ", ";
  out.append(instance);
  out += '/';
  out.append(channel_id);
  return out;
}

std::optional<std::string> loopedChannel(std::string_view carried, std::string_view instance) {
  while (!carried.empty()) {
    const size_t comma = carried.find(',');
    const std::string_view entry = core::trimSpace(carried.substr(0, comma));
    carried = comma == std::string_view::npos ? std::string_view() : carried.substr(comma + 1);
    const size_t slash = entry.find('/');
    // The slash check keeps an entry with no slash, where substr(0, npos) is the whole entry, from
    // matching just because it equals the instance.
    if (entry.substr(0, slash) == instance && slash != std::string_view::npos) {
      return std::string(entry.substr(slash + 1));
    }
  }
  return std::nullopt;
}

}  // namespace corvane::upstream
