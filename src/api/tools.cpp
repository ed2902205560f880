#include "api/tools.hpp"

#include <set>

#include <fmt/format.h>

#include "api/routes.hpp"
#include "app.hpp"
#include "core/log.hpp"
#include "core/path_text.hpp"
#include "core/strings.hpp"
#include "http/helpers.hpp"
#include "toolcfg/apply.hpp"
#include "toolcfg/backups.hpp"
#include "toolcfg/catalogue.hpp"
#include "toolcfg/status.hpp"

namespace corvane::api {
namespace {

void bad(http::ResponseWriter& w, std::string_view message) {
  http::writeError(w, 400, message, "invalid_request_error");
}

// A missing or undecodable body is not an error: every member is then empty.
ToolInput readToolInput(http::Request& r) {
  auto body = http::decodeJSONBody(r);
  if (!body) return {};
  return toolInputFrom(*body);
}

// The "%v" of a list of paths: [a b].
std::string pathList(const std::vector<std::string>& paths) {
  return fmt::format("[{}]", fmt::join(paths, " "));
}

json::value backupsJSON(const std::vector<toolcfg::Backup>& list) {
  if (list.empty()) return nullptr;
  json::array out;
  for (const auto& b : list) out.emplace_back(toolcfg::backupJSON(b));
  return out;
}

// The tool id of the path, or nullptr (after answering) when it is not a catalogue tool: the id names directories.
const toolcfg::Info* toolOf(http::ResponseWriter& w, http::Request& r) {
  const std::string_view id = r.pathValue("id");
  const toolcfg::Info* info = toolcfg::findTool(id);
  if (info == nullptr) bad(w, fmt::format("未知工具: {}", id));
  return info;
}

}  // namespace

ToolInput toolInputFrom(const json::value& body) {
  ToolInput in;
  if (!body.is_object()) return in;
  const std::pair<std::string_view, std::string*> fields[] = {
      {"home", &in.home},
      {"model", &in.model},
      {"opus_model", &in.opus_model},
      {"sonnet_model", &in.sonnet_model},
      {"small_model", &in.small_model},
      {"fable_model", &in.fable_model},
      {"sub_model", &in.sub_model},
      {"key_var", &in.key_var},
      {"wire_api", &in.wire_api},
      {"provider_id", &in.provider_id},
      {"api_key", &in.api_key},
  };
  for (const auto& kv : body.get_object()) {
    if (!kv.value().is_string()) continue;
    for (const auto& [name, field] : fields) {
      if (core::equalFoldASCII(kv.key(), name)) *field = std::string(kv.value().get_string());
    }
  }
  return in;
}

std::string toolBaseURL(const App& app) {
  return fmt::format("http://127.0.0.1:{}", app.ListenPort());
}

std::string toolBackupRoot(const App& app) {
  if (app.ConfigPath().empty()) return {};
  return core::pathText(app.ConfigPath().parent_path() / "tool_backups");
}

Result<toolcfg::Options> toolOptions(const App& app, const ToolInput& in) {
  using core::trimmed;
  auto home = toolcfg::requestHome(in.home);
  if (!home) return home.error();
  toolcfg::Options o;
  o.Home = std::move(*home);
  o.Model = trimmed(in.model);
  o.OpusModel = trimmed(in.opus_model);
  o.SonnetModel = trimmed(in.sonnet_model);
  o.SmallModel = trimmed(in.small_model);
  o.FableModel = trimmed(in.fable_model);
  o.SubModel = trimmed(in.sub_model);
  o.KeyVar = trimmed(in.key_var);
  o.WireAPI = trimmed(in.wire_api);
  o.ProviderID = trimmed(in.provider_id);
  o.BaseURL = toolBaseURL(app);
  o.APIKey = trimmed(in.api_key);
  if (o.APIKey.empty()) o.APIKey = app.Config()->access_key;
  o.BackupRoot = toolBackupRoot(app);
  // What a client can name: the enabled aliases first (as the console offers them), then the channels' models.
  for (const auto& route : app.Config()->routes) {
    if (route.enabled && !core::trimSpace(route.name).empty()) o.Models.push_back(core::trimmed(route.name));
  }
  for (auto& m : knownModels(app)) o.Models.push_back(std::move(m));
  return o;
}

std::vector<std::string> knownModels(const App& app) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& ch : app.Config()->channels) {
    if (!ch.enabled) continue;
    for (const auto& m : ch.models) {
      std::string name = core::trimmed(m);
      if (!name.empty() && seen.insert(name).second) out.push_back(std::move(name));
    }
  }
  return out;
}

void handleListTools(App& app, http::ResponseWriter& w, http::Request&) {
  const toolcfg::Options options = *toolOptions(app, {});
  json::array tools;
  for (const auto& info : toolcfg::catalogue()) {
    auto status = toolcfg::StatusOf(info.id, options);
    if (!status) {
      tools.emplace_back(json::object{{"id", info.id}, {"name", info.name}, {"error", status.error().message}});
      continue;
    }
    json::object entry = toolcfg::infoJSON(info);
    entry["status"] = toolcfg::statusJSON(*status);
    entry["backups"] = backupsJSON(toolcfg::Backups(core::toPath(options.BackupRoot), info.id));
    tools.emplace_back(std::move(entry));
  }
  const auto cfg = app.Config();
  json::value models = nullptr;
  if (auto names = knownModels(app); !names.empty()) {
    json::array a;
    for (auto& n : names) a.emplace_back(n);
    models = std::move(a);
  }
  json::object out{{"tools", std::move(tools)},
                   {"base_url", toolBaseURL(app)},
                   {"key_set", !core::trimSpace(cfg->access_key).empty()},
                   {"models", std::move(models)},
                   {"routes", routeViewsJSON(*cfg)},
                   {"backup_dir", options.BackupRoot}};
  // A port saved in the settings but not yet in effect: the tools are still pointed at the running server.
  if (const int64_t configured = cfg->port > 0 ? cfg->port : 8787; configured != app.StartPort()) {
    out["pending_port"] = configured;
  }
  http::writeJSON(w, 200, out);
}

void handlePreviewTool(App& app, http::ResponseWriter& w, http::Request& r) {
  const toolcfg::Info* info = toolOf(w, r);
  if (info == nullptr) return;
  auto options = toolOptions(app, readToolInput(r));
  if (!options) return bad(w, options.error().message);
  auto plan = toolcfg::Preview(info->id, *options);
  if (!plan) return bad(w, plan.error().message);
  http::writeJSON(w, 200, toolcfg::planJSON(*plan));
}

void handleApplyTool(App& app, http::ResponseWriter& w, http::Request& r) {
  const toolcfg::Info* info = toolOf(w, r);
  if (info == nullptr) return;
  auto options = toolOptions(app, readToolInput(r));
  if (!options) return bad(w, options.error().message);
  auto result = toolcfg::Apply(info->id, *options);
  if (!result) return bad(w, result.error().message);
  log::logf("[tools] 已写入 {} 配置: {}(备份 {})", info->id, pathList(result->written), result->backup_dir);
  http::writeJSON(w, 200, toolcfg::resultJSON(*result));
}

void handleRestoreTool(App& app, http::ResponseWriter& w, http::Request& r) {
  const toolcfg::Info* info = toolOf(w, r);
  if (info == nullptr) return;
  auto checked = toolOptions(app, readToolInput(r));
  if (!checked) return bad(w, checked.error().message);
  const toolcfg::Options& options = *checked;
  std::string backup = core::trimmed(r.query("backup").value_or(""));
  if (backup.empty()) {
    auto list = toolcfg::Backups(core::toPath(options.BackupRoot), info->id);
    if (list.empty()) return bad(w, "没有可用的备份");
    backup = list.front().id;
  }
  auto restored = toolcfg::Restore(core::toPath(options.BackupRoot), info->id, backup, options);
  if (!restored) return bad(w, restored.error().message);
  log::logf("[tools] 已从备份 {} 还原 {}: {}", backup, info->id, pathList(*restored));
  json::array paths;
  for (const auto& p : *restored) paths.emplace_back(p);
  http::writeJSON(w, 200, json::object{{"ok", true}, {"backup", backup}, {"restored", std::move(paths)}});
}

void handleToolBackups(App& app, http::ResponseWriter& w, http::Request& r) {
  const toolcfg::Info* info = toolOf(w, r);
  if (info == nullptr) return;
  const std::filesystem::path root = core::toPath(toolBackupRoot(app));
  const std::string dir = core::pathText(root / info->id);
  http::writeJSON(w, 200, json::object{{"backups", backupsJSON(toolcfg::Backups(root, info->id))}, {"dir", dir}});
}

}  // namespace corvane::api
