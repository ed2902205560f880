#include "platform/message_box.hpp"

#include <cstdio>
#include <string>

#include <fmt/format.h>

namespace corvane::platform {

void messageBox(std::string_view title, std::string_view text) {
  const std::string line = fmt::format("[{}] {}\n", title, text);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace corvane::platform
