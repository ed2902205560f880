#include "toolcfg/apply.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "core/fs.hpp"
#include "core/path_text.hpp"
#include "core/time.hpp"
#include "toolcfg/catalogue.hpp"
#include "toolcfg/config_files.hpp"
#include "toolcfg/generators.hpp"

namespace corvane::toolcfg {

namespace {

constexpr unsigned kFileMode = 0600;

std::string noteFor(std::string_view id, const std::filesystem::path& path, const Options& options) {
  const std::string name = core::pathText(path.filename());
  if (id == "claude") return "只改写 env 里的接入键,权限等其它设置原样保留";
  if (id == "codex" && name == "config.toml") {
    return "Codex Desktop 启动时读取此配置,只对新建会话生效(已存在的会话在创建时已绑定 provider 与模型);只改写 model "
           "/ model_provider 与 [model_providers." +
           options.provider() + "] 表,plugins、mcp_servers 等原样保留";
  }
  if (id == "codex") return "写入 OPENAI_API_KEY";
  if (id == "gemini" && name == ".env") {
    return "只改写 GEMINI_API_KEY 与 GOOGLE_GEMINI_BASE_URL,其它变量与注释原样保留;Gemini CLI "
           "只在已信任的文件夹中读取此文件,且当前目录或上级目录里的 .env 优先于它";
  }
  if (id == "gemini") return "只改写 security.auth.selectedType(Gemini API Key)与 model.name,其它设置原样保留";
  if (id == "opencode") {
    return "写入 provider." + options.provider() + "(OpenAI 兼容接口,列出中转的模型)与默认模型 model,其它设置原样保留";
  }
  return "写入 models.providers." + options.provider() + " 与默认模型";
}

std::string_view withoutTrailingLineEnds(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Local time as 20250307-142530: sorts by name in time order, which Backups relies on.
std::string nowStamp() {
  std::string stamp;
  for (const char c : core::formatRFC3339(core::Clock::now()).substr(0, 19)) {  // 2025-03-07T14:25:30
    if (c == 'T')
      stamp += '-';
    else if (c != '-' && c != ':')
      stamp += c;
  }
  return stamp;
}

// A run's own backup directory, parent/stamp. Two runs within one second must not share it, or the second would
// overwrite the first one's copies of the user's files: a run that finds its stamp taken adds -02, -03, ...
// (still newest first by name).
Result<std::filesystem::path> claimBackupDir(const std::filesystem::path& parent, const std::string& stamp) {
  if (auto made = core::makeDirs(parent); !made) return made.error();
  for (int n = 1; n < 100; ++n) {
    std::filesystem::path dir = parent / core::toPath(n == 1 ? stamp : fmt::format("{}-{:02}", stamp, n));
    std::error_code ec;
    if (std::filesystem::create_directory(dir, ec)) return dir;
    if (ec) return Error(fmt::format("mkdir {}: {}", core::pathText(dir), ec.message()));
  }
  return Error(fmt::format("{} 下同一秒内的备份过多", core::pathText(parent)));
}

// One apply or restore at a time per file. An apply reads a file, computes its new content and replaces it: two
// at once would both start from the same old content, and the change of one would be lost while both reported
// success. The locks live for the process; there are only ever a few tool files.
class FileLocks {
 public:
  // Holds the lock of every path (taken in sorted order, so two holders never wait on each other).
  std::vector<std::unique_lock<std::mutex>> hold(const std::vector<std::filesystem::path>& paths) {
    std::set<std::string> keys;
    for (const auto& p : paths) keys.insert(core::pathText(p.lexically_normal()));
    std::vector<std::unique_lock<std::mutex>> held;
    for (const auto& key : keys) held.emplace_back(mutexFor(key));
    return held;
  }

 private:
  std::mutex& mutexFor(const std::string& key) {
    std::lock_guard<std::mutex> guard(mu_);
    auto& m = locks_[key];
    if (!m) m = std::make_unique<std::mutex>();
    return *m;
  }

  std::mutex mu_;
  std::map<std::string, std::unique_ptr<std::mutex>> locks_;  // guarded by mu_
};

FileLocks& fileLocks() {
  static FileLocks locks;
  return locks;
}

// A backup id names one directory directly inside the tool's backup folder, never a path. A colon is refused too:
// on Windows "C:x" joined to the folder is a path on drive C, not a name inside it.
bool singleElement(std::string_view s) {
  return !s.empty() && s != "." && s != ".." &&
         s.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

}  // namespace

Result<Plan> Preview(std::string_view id, const Options& options) {
  if (auto valid = options.validate(); !valid) return valid.error();
  auto paths = options.toolPaths(id);
  if (!paths) return paths.error();
  for (const auto& path : *paths) {
    if (auto target = toolFileTarget(path); !target) return target.error();
  }
  const auto home = options.home();
  Plan plan;
  plan.tool = std::string(id);
  plan.name = findTool(id)->name;
  for (const auto& path : *paths) {
    auto generated = generatorFor(id, path)(path, options);
    if (!generated) return generated.error();
    FilePlan f;
    f.path = core::pathText(path);
    f.display = display(path, home ? *home : std::filesystem::path());
    f.content = std::move(generated->content);
    f.note = noteFor(id, path, options);
    if (auto present = readConfig(path)) {
      f.exists = true;
      f.changed = withoutTrailingLineEnds(*present) != withoutTrailingLineEnds(f.content);
      f.current = present->size() > kPreviewLimit ? present->substr(0, kPreviewLimit) + "\n…(预览截断)" : *present;
    } else {
      f.changed = true;
    }
    plan.files.push_back(std::move(f));
    for (auto& w : generated->warnings) plan.warnings.push_back(std::move(w));
  }
  return plan;
}

Result<ApplyResult> Apply(std::string_view id, const Options& options) {
  auto paths = options.restorablePaths(id);  // the files Restore locks too
  if (!paths) return paths.error();
  const auto held = fileLocks().hold(*paths);
  auto plan = Preview(id, options);
  if (!plan) return plan.error();
  ApplyResult result;
  result.plan = std::move(*plan);
  const std::string stamp = nowStamp();
  std::filesystem::path backup_dir;  // claimed when the first existing file is replaced
  bool backed_up = false;

  for (const auto& f : result.plan.files) {
    if (!f.changed) continue;
    const std::filesystem::path path = core::toPath(f.path);
    if (auto made = core::makeDirs(path.parent_path()); !made) {
      return made.error().wrap("创建目录失败 {}: {}", core::pathText(path.parent_path()));
    }
    auto target = toolFileTarget(path);  // checked again: the directory may only now exist
    if (!target) return target.error();
    if (f.exists && !options.BackupRoot.empty()) {
      if (backup_dir.empty()) {
        auto claimed = claimBackupDir(core::toPath(options.BackupRoot) / core::toPath(id), stamp);
        if (!claimed) return claimed.error().wrap("创建备份目录失败: {}");
        backup_dir = std::move(*claimed);
      }
      if (auto bytes = readConfig(path)) {
        if (auto saved = core::writeFileAtomic(backup_dir / path.filename(), *bytes, kFileMode); !saved) {
          return saved.error().wrap("备份 {} 失败: {}", f.path);
        }
        backed_up = true;
      }
    }
    if (auto replaced = replaceFile(*target, f.content); !replaced) return replaced.error();
    result.written.push_back(f.path);
  }
  if (!result.written.empty() && backed_up) result.backup_dir = core::pathText(backup_dir);
  return result;
}

Result<std::vector<std::string>> Restore(const std::filesystem::path& root, std::string_view id,
                                         std::string_view backup_id, const Options& options) {
  if (root.empty() || backup_id.empty()) return Error(ErrorKind::InvalidInput, "缺少备份根目录或备份 ID");
  const Error missing(ErrorKind::NotFound, fmt::format("备份不存在: {}", backup_id));
  if (!singleElement(backup_id) || !singleElement(id)) return missing;
  const std::filesystem::path dir = root / core::toPath(id) / core::toPath(backup_id);
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return missing;
  auto paths = options.restorablePaths(id);
  if (!paths) return paths.error();
  const auto held = fileLocks().hold(*paths);

  std::vector<std::string> restored;
  for (std::filesystem::directory_iterator it(dir, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    for (const auto& path : *paths) {
      if (path.filename() != it->path().filename()) continue;
      auto bytes = core::readFile(it->path());
      if (!bytes) return bytes.error();
      if (auto made = core::makeDirs(path.parent_path()); !made) return made.error();
      auto target = toolFileTarget(path);
      if (!target) return target.error();
      if (auto written = replaceFile(*target, *bytes); !written) return written.error();
      restored.push_back(core::pathText(path));
    }
  }
  if (ec) return Error(ec.message());
  if (restored.empty()) return Error(ErrorKind::NotFound, fmt::format("备份 {} 中没有可还原的文件", backup_id));
  return restored;
}

json::object planJSON(const Plan& plan) {
  json::array files;
  for (const auto& f : plan.files) {
    json::object o{
        {"path", f.path}, {"display", f.display}, {"exists", f.exists}, {"changed", f.changed}, {"content", f.content}};
    if (!f.current.empty()) o["current"] = f.current;
    if (!f.note.empty()) o["note"] = f.note;
    files.emplace_back(std::move(o));
  }
  json::object o{{"tool", plan.tool}, {"name", plan.name}, {"files", std::move(files)}};
  if (!plan.warnings.empty()) {
    json::array w;
    for (const auto& s : plan.warnings) w.emplace_back(s);
    o["warnings"] = std::move(w);
  }
  return o;
}

json::object resultJSON(const ApplyResult& result) {
  json::object o = planJSON(result.plan);
  if (!result.backup_dir.empty()) o["backup_dir"] = result.backup_dir;
  if (result.written.empty()) {
    o["written"] = nullptr;
  } else {
    json::array w;
    for (const auto& s : result.written) w.emplace_back(s);
    o["written"] = std::move(w);
  }
  return o;
}

}  // namespace corvane::toolcfg
