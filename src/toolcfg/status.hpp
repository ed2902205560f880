#pragma once
// One tool as the console shows it: its files, what they say now, and how many backups it has.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "toolcfg/catalogue.hpp"
#include "toolcfg/detect.hpp"
#include "toolcfg/options.hpp"

namespace corvane::toolcfg {

struct FileStatus {
  std::string path;
  std::string display;
  bool exists = false;
  int64_t size = 0;
  std::string mod_time;  // local "2025-03-07 14:25:30"; empty when the file is missing
};

struct Status {
  Info info;
  std::vector<FileStatus> files;
  Current current;
  int64_t backups = 0;
};

// "未知工具: %s" for an id outside the catalogue; the home directory's error when there is none.
Result<Status> StatusOf(std::string_view id, const Options& options);

json::object fileStatusJSON(const FileStatus& file);
// {"id", "name", "desc", "files" (the FileStatus list), "current", "backups"}.
json::object statusJSON(const Status& status);

}  // namespace corvane::toolcfg
