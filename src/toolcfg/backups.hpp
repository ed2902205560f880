#pragma once
// Backups of tool files: <root>/<tool id>/<stamp>/<file name>, one directory per run of Apply that replaced a file.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace corvane::toolcfg {

struct Backup {
  std::string id;    // the directory's name, a stamp such as 20250307-142530
  std::string dir;   // full path
  std::string time;  // "2025-03-07 14:25:30", or the raw name when it is not a stamp
  std::vector<std::string> files;
};

inline constexpr size_t kMaxListedBackups = 50;

// The backups of a tool, newest first (descending name), at most kMaxListedBackups. None for an empty root or a
// missing directory.
std::vector<Backup> Backups(const std::filesystem::path& root, std::string_view id);

// A stamp "20250307-142530" (or "20250307-142530-02", a later run in the same second) as "2025-03-07 14:25:30";
// empty when the text is not a valid stamp.
std::string stampTime(std::string_view stamp);

json::object backupJSON(const Backup& backup);

}  // namespace corvane::toolcfg
