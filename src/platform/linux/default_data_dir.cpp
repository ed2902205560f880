#include "platform/default_data_dir.hpp"

#include <cstdlib>
#include <filesystem>

#include <unistd.h>

#include "core/fs.hpp"

namespace corvane::platform {

std::string defaultDataDir(const std::string& exe_dir) {
  if (::access(exe_dir.c_str(), W_OK) == 0) return exe_dir;
  std::filesystem::path base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::filesystem::path(home) / ".local" / "share";
  } else {
    return exe_dir;
  }
  const std::filesystem::path dir = base / "corvane";
  (void)core::makeDirs(dir);  // private to the user; a failure shows up as the log's fallback
  return dir.string();
}

}  // namespace corvane::platform
