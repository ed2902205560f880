#include "platform/user_settings.hpp"

#include <cstdlib>
#include <filesystem>

#include "core/fs.hpp"

namespace corvane::platform {

std::string readDataDirSetting() {
  std::filesystem::path base;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::filesystem::path(home) / ".config";
  } else {
    return {};
  }
  auto text = core::readFile(base / "corvane" / "data-dir");
  if (!text.ok()) return {};
  std::string v = std::move(*text);
  if (auto nl = v.find_first_of("\r\n"); nl != std::string::npos) v.resize(nl);
  return v;
}

}  // namespace corvane::platform
