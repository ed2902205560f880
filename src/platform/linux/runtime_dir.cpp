#include "platform/linux/runtime_dir.hpp"

#include <cstdlib>

#include <unistd.h>

namespace corvane::platform {

std::string runtimeFile(std::string_view stem, std::string_view ext) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) return std::string(runtime) + "/" + std::string(stem) + "." + std::string(ext);
  return "/tmp/" + std::string(stem) + "-" + std::to_string(::getuid()) + "." + std::string(ext);
}

}  // namespace corvane::platform
