#pragma once
// Files are never written in place: a temporary file beside the target is written, synced and renamed over it.

#include <filesystem>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "core/result.hpp"

namespace corvane::core {

// Reads a whole file. A missing file is an Error of kind NotFound.
Result<std::string> readFile(const std::filesystem::path& path);

// Writes `data` to `path` through a temporary file in the same directory: named `path` + `tmp_suffix`, or a
// random name when the suffix is empty. The temporary file gets `mode`, is synced, then renamed over `path`.
// The directory must exist. A failed rename leaves the temporary file in place.
Status writeFileAtomic(const std::filesystem::path& path, std::string_view data, mode_t mode,
                       std::string_view tmp_suffix = {});

// Creates a directory with all missing parents (mode 0755 as the umask allows).
Status makeDirs(const std::filesystem::path& dir);

// The last OS error as text, for messages.
std::string errnoText(int err);

}  // namespace corvane::core
