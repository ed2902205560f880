#include "toolcfg/status.hpp"

#include <ctime>

#include <sys/stat.h>

#include <fmt/format.h>

#include "toolcfg/backups.hpp"
#include "toolcfg/config_files.hpp"

namespace corvane::toolcfg {

namespace {

std::string localStamp(std::time_t t) {
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return {};
  char buf[32];
  const size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return std::string(buf, n);
}

}  // namespace

Result<Status> StatusOf(std::string_view id, const Options& options) {
  const Info* info = findTool(id);
  if (info == nullptr) return Error(ErrorKind::NotFound, fmt::format("未知工具: {}", id));
  auto paths = options.toolPaths(id);
  if (!paths) return paths.error();
  const auto home = options.home();

  Status s;
  s.info = *info;
  for (const auto& p : *paths) {
    FileStatus f;
    f.path = p.string();
    f.display = display(p, home ? *home : std::filesystem::path());
    // A link that leads out of the tool's directory is described as the link itself, not as what it points at.
    const auto target = toolFileTarget(p);
    struct stat st {};
    if ((target ? ::stat(target->c_str(), &st) : ::lstat(p.c_str(), &st)) == 0) {
      f.exists = true;
      f.size = static_cast<int64_t>(st.st_size);
      f.mod_time = localStamp(st.st_mtime);
    }
    s.files.push_back(std::move(f));
  }
  s.current = detectCurrent(id, *paths);
  const std::string base = options.baseURL();
  s.current.points_here = !base.empty() && !s.current.base_url.empty() && s.current.base_url.rfind(base, 0) == 0;
  s.backups = static_cast<int64_t>(Backups(options.BackupRoot, id).size());
  return s;
}

json::object fileStatusJSON(const FileStatus& file) {
  json::object o{{"path", file.path}, {"display", file.display}, {"exists", file.exists}, {"size", file.size}};
  if (!file.mod_time.empty()) o["mod_time"] = file.mod_time;
  return o;
}

json::object statusJSON(const Status& status) {
  json::array files;
  for (const auto& f : status.files) files.emplace_back(fileStatusJSON(f));
  return json::object{{"id", status.info.id},
                      {"name", status.info.name},
                      {"desc", status.info.desc},
                      {"files", std::move(files)},
                      {"current", currentJSON(status.current)},
                      {"backups", status.backups}};
}

}  // namespace corvane::toolcfg
