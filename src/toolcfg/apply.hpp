#pragma once
// Previewing and writing a tool's files, and restoring them from a backup.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "toolcfg/options.hpp"

namespace corvane::toolcfg {

inline constexpr size_t kPreviewLimit = 4000;

struct FilePlan {
  std::string path;
  std::string display;
  bool exists = false;
  bool changed = false;
  std::string content;  // the new content
  std::string current;  // the present text, cut at kPreviewLimit bytes
  std::string note;
};

struct Plan {
  std::string tool;
  std::string name;
  std::vector<FilePlan> files;
  std::vector<std::string> warnings;
};

struct ApplyResult {
  Plan plan;
  std::string backup_dir;            // empty when nothing was backed up
  std::vector<std::string> written;  // full paths
};

// What Apply would write. A generator's error (a file it refuses to touch) ends the preview.
Result<Plan> Preview(std::string_view id, const Options& options);

// Writes the changed files of Preview, each through a temporary file and a rename (mode 0600), after copying
// each replaced file into BackupRoot/<id>/<local stamp>/. Files are written one after the other: an error stops
// the run and leaves the files already replaced in their new state.
Result<ApplyResult> Apply(std::string_view id, const Options& options);

// Copies the files of the backup `backup_id` (a directory name directly inside root/<id>) back over the tool's
// files with the same names. The backup id comes from requests: anything but a single path element is refused.
Result<std::vector<std::string>> Restore(const std::filesystem::path& root, std::string_view id,
                                         std::string_view backup_id, const Options& options);

json::object planJSON(const Plan& plan);
json::object resultJSON(const ApplyResult& result);

}  // namespace corvane::toolcfg
