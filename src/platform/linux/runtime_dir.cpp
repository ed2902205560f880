#include "platform/linux/runtime_dir.hpp"

#include <cerrno>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

#include "core/fs.hpp"

namespace corvane::platform {
namespace fs = std::filesystem;

Status privateDir(const fs::path& dir, bool create) {
  if (create && ::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return Error(fmt::format("mkdir {}: {}", dir.string(), core::errnoText(errno)));
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return Error(fmt::format("{}: {}", dir.string(), core::errnoText(errno)));
  if (!S_ISDIR(st.st_mode)) return Error(fmt::format("{} 不是目录", dir.string()));
  if (st.st_uid != ::geteuid()) return Error(fmt::format("{} 不属于当前用户", dir.string()));
  if ((st.st_mode & 077) != 0) return Error(fmt::format("{} 的权限过宽(其他用户可访问)", dir.string()));
  return Ok();
}

Result<fs::path> runtimeDirAmong(const RuntimePlaces& places) {
  if (!places.xdg_runtime.empty() && privateDir(places.xdg_runtime, false).ok()) return places.xdg_runtime;
  std::string why;
  if (!places.temp.empty()) {
    const fs::path dir = places.temp / ("corvane-" + std::to_string(::geteuid()));
    Status st = privateDir(dir, true);
    if (st.ok()) return dir;
    why = st.error().message;
  }
  if (!places.cache.empty()) {
    std::error_code ec;
    fs::create_directories(places.cache, ec);  // only the directory of our own must be private
    const fs::path dir = places.cache / "corvane-run";
    Status st = privateDir(dir, true);
    if (st.ok()) return dir;
    why += (why.empty() ? "" : "; ") + st.error().message;
  }
  return Error("没有可用的私有运行目录" + (why.empty() ? std::string() : ": " + why));
}

Result<fs::path> runtimeDir() {
  RuntimePlaces places{.temp = "/tmp"};
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) places.xdg_runtime = runtime;
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache) {
    places.cache = cache;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    places.cache = fs::path(home) / ".cache";
  }
  return runtimeDirAmong(places);
}

Result<std::string> runtimeFile(std::string_view stem, std::string_view ext) {
  auto dir = runtimeDir();
  if (!dir.ok()) return dir.error();
  return (*dir / (std::string(stem) + "." + std::string(ext))).string();
}

}  // namespace corvane::platform
