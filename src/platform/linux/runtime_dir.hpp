#pragma once
// Per-user files of a running copy (the instance lock, the socket that asks it to show its window) live in a
// directory that only this user can reach, so that no other local user can take their names first: in
// $XDG_RUNTIME_DIR, else in "corvane-<uid>" in /tmp (made mode 0700), else in "corvane-run" in the user's cache
// directory. A place that exists but is not private (another user's, a symbolic link, open to group or others) is
// passed over.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace corvane::platform {

// Whether `dir` is a directory that only this user can use: a directory itself (not a symbolic link), owned by
// the effective user, with no permission for group or others. A missing one is made so when `create` is set.
Status privateDir(const std::filesystem::path& dir, bool create);

// The places runtimeDir tries, in this order; an empty one is skipped.
struct RuntimePlaces {
  std::filesystem::path xdg_runtime;  // $XDG_RUNTIME_DIR: used as it is, never made
  std::filesystem::path temp;         // holds "corvane-<uid>"
  std::filesystem::path cache;        // $XDG_CACHE_HOME or ~/.cache: holds "corvane-run"
};
Result<std::filesystem::path> runtimeDirAmong(const RuntimePlaces& places);

// From the environment.
Result<std::filesystem::path> runtimeDir();
// "<runtimeDir>/<stem>.<ext>".
Result<std::string> runtimeFile(std::string_view stem, std::string_view ext);

}  // namespace corvane::platform
