#include "platform/message_box.hpp"

#include <cstdio>
#include <string>

namespace corvane::platform {

void messageBox(std::string_view title, std::string_view text) {
  std::string line = "[" + std::string(title) + "] " + std::string(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace corvane::platform
