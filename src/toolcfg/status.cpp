/*
 * Builds a tool's status for the console and turns it into JSON. For each of the tool's files it
 * records whether the file exists, its size and its local modification time. It also records what
 * the files currently configure (through detectCurrent), whether that points at this relay, and
 * how many backups exist.
 */
#include "toolcfg/status.hpp"

#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "core/path_text.hpp"
#include "core/time.hpp"
#include "toolcfg/backups.hpp"
#include "toolcfg/config_files.hpp"

namespace corvane::toolcfg {

namespace {

// Local time as 2025-03-07 14:25:30.
std::string localStamp(core::Clock::time_point t) {
  // The first 19 characters of the RFC 3339 text are the date and time without fraction or offset;
  // the T at index 10 becomes a space, and a shorter text keeps its T.
  std::string text = core::formatRFC3339(t).substr(0, 19);  // 2025-03-07T14:25:30
  if (text.size() == 19) text[10] = ' ';
  return text;
}

// Size and modification time of `p` when it is there. A link that leads out of the tool's directory is described
// as the link itself (it exists, with nothing read through it), not as what it points at.
void examine(const std::filesystem::path& p, FileStatus& f) {
  std::error_code ec;
  // When toolFileTarget gives no target, only the link itself is checked, so size and time stay
  // unset.
  const auto target = toolFileTarget(p);
  if (!target) {
    f.exists = std::filesystem::exists(std::filesystem::symlink_status(p, ec));
    return;
  }
  const auto st = std::filesystem::status(*target, ec);
  // A status error or a missing target leaves exists false and every other field at its default.
  if (ec || !std::filesystem::exists(st)) return;
  f.exists = true;
  // The size is read only for regular files; a directory keeps size 0 but still gets a time.
  if (std::filesystem::is_regular_file(st)) {
    const auto size = std::filesystem::file_size(*target, ec);
    if (!ec) f.size = static_cast<int64_t>(size);
  }
  const auto written = std::filesystem::last_write_time(*target, ec);
  if (ec) return;
  // The file clock is converted to the system clock and cast to the core clock's duration before
  // formatting.
  f.mod_time =
      localStamp(std::chrono::time_point_cast<core::Clock::duration>(std::chrono::file_clock::to_sys(written)));
}

}  // namespace

Result<Status> StatusOf(std::string_view id, const Options& options) {
  const Info* info = findTool(id);
  if (info == nullptr) return Error(ErrorKind::NotFound, fmt::format("未知工具: {}", id));
  auto paths = options.toolPaths(id);
  if (!paths) return paths.error();
  // A missing home does not fail the status; display then gets an empty base.
  const auto home = options.home();

  Status s;
  s.info = *info;
  for (const auto& p : *paths) {
    FileStatus f;
    f.path = core::pathText(p);
    f.display = display(p, home ? *home : std::filesystem::path());
    examine(p, f);
    s.files.push_back(std::move(f));
  }
  s.current = detectCurrent(id, *paths, options.provider());
  const std::string base = options.baseURL();
  s.current.points_here = !base.empty() && !s.current.base_url.empty() && s.current.base_url.rfind(base, 0) == 0;
  s.backups = static_cast<int64_t>(Backups(core::toPath(options.BackupRoot), id).size());
  return s;
}

json::object fileStatusJSON(const FileStatus& file) {
  json::object o{{"path", file.path}, {"display", file.display}, {"exists", file.exists}, {"size", file.size}};
  // mod_time is left out rather than sent empty when the time is unknown.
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
