#pragma once
// The process-wide logger. Every line is "2026/12/16 15:04:05 " + message + "\n" and reaches the sink in one call,
// so a sink that writes each call whole (the rotating log file) never interleaves or splits lines.
// Thread-safe.

#include <functional>
#include <string_view>

#include <fmt/format.h>

namespace corvane::log {

using Sink = std::function<void(std::string_view line)>;

// Replaces the sink; an empty function discards every line. Until the first call lines go to standard error.
void setSink(Sink sink);

void write(std::string_view message);

template <class... Args>
void logf(fmt::format_string<Args...> f, Args&&... args) {
  write(fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace corvane::log
