#include "platform/default_data_dir.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/fs.hpp"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;

// Where an installed program, or the system's own data, lives; never a portable copy's home.
constexpr std::array<std::string_view, 16> kSystemDirs{"/usr",    "/bin", "/sbin", "/lib", "/lib32", "/lib64",
                                                       "/libx32", "/etc", "/opt",  "/var", "/snap",  "/boot",
                                                       "/srv",    "/run", "/proc", "/sys"};

bool underSystemDir(const fs::path& dir) {
  if (dir == dir.root_path()) return true;
  for (std::string_view sys : kSystemDirs) {
    const fs::path base(sys);
    auto [b, d] = std::mismatch(base.begin(), base.end(), dir.begin(), dir.end());
    if (b == base.end()) return true;
  }
  return false;
}

}  // namespace

bool portableDataDir(const fs::path& exe_dir) {
  std::error_code ec;
  const fs::path dir = fs::canonical(exe_dir, ec);
  if (ec || underSystemDir(dir)) return false;
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (st.st_uid != ::geteuid() || (st.st_mode & S_IWOTH) != 0) return false;
  return ::access(dir.c_str(), W_OK) == 0;
}

std::string defaultDataDir(const std::string& exe_dir) {
  if (portableDataDir(exe_dir)) return exe_dir;
  fs::path base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = fs::path(home) / ".local" / "share";
  } else if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir && *pw->pw_dir) {
    base = fs::path(pw->pw_dir) / ".local" / "share";  // started without an environment (a service, cron)
  } else {
    return exe_dir;
  }
  const fs::path dir = base / "corvane";
  (void)core::makeDirs(dir);  // private to the user; a failure shows up as the log's fallback
  return dir.string();
}

}  // namespace corvane::platform
