// Assets: their forms, normalisation, validation, expansion into privacy items and the migration of the older
// flat item list.

#include <set>

#include "config/config.hpp"
#include "core/strings.hpp"

namespace corvane::config {
namespace {

const std::vector<ResField> kServer = {
    {"host", "IP / 域名", "server_ip", false, true},
    {"port", "端口", "", false, false},
    {"user", "账号", "other", true, false},
    {"password", "密码", "server_password", true, false},
};
const std::vector<ResField> kAPIKey = {
    {"provider", "提供方", "", false, false},
    {"key", "API Key", "key", true, true},
    {"base_url", "Base URL", "", false, false},
};
const std::vector<ResField> kDatabase = {
    {"host", "主机", "server_ip", false, true},
    {"port", "端口", "", false, false},
    {"name", "库名", "other", true, false},
    {"user", "账号", "other", true, false},
    {"password", "密码", "server_password", true, false},
};
const std::vector<ResField> kCustom = {
    {"key", "名称", "", false, false},
    {"value", "值", "other", true, true},
    {"replacement", "自定义替换值(留空 = MD5)", "", false, false},
};
const std::vector<ResField> kNone;

std::string fieldValue(const Resource& r, std::string_view key) {
  auto it = r.fields.find(std::string(key));
  return it == r.fields.end() ? std::string() : core::trimmed(it->second);
}

}  // namespace

const std::vector<ResField>& ResourceSchema(std::string_view kind) {
  if (kind == "server") return kServer;
  if (kind == "apikey") return kAPIKey;
  if (kind == "database") return kDatabase;
  if (kind == "custom") return kCustom;
  return kNone;
}

Resource Resource::Normalize() const {
  Resource r = *this;
  r.kind = core::toLowerUnicode(core::trimSpace(kind));
  if (ResourceSchema(r.kind).empty()) r.kind = "custom";
  r.name = core::trimmed(name);
  r.note = core::trimmed(note);
  r.fields.clear();
  for (const auto& f : ResourceSchema(r.kind)) {
    std::string v = fieldValue(*this, f.Key);
    if (!v.empty()) r.fields[std::string(f.Key)] = std::move(v);
  }
  return r;
}

Status ValidateResource(const Resource& r) {
  const std::string name = core::trimmed(r.name);
  if (name.empty()) return Error(ErrorKind::InvalidInput, "资产名称不能为空");
  const auto& schema = ResourceSchema(r.kind);
  if (schema.empty()) return Error(ErrorKind::InvalidInput, fmt::format("资产类型不合法: {}", r.kind));
  for (const auto& f : schema) {
    if (f.Required && fieldValue(r, f.Key).empty()) {
      return Error(ErrorKind::InvalidInput, fmt::format("资产 {} 的「{}」为必填", core::quote(name), f.Label));
    }
  }
  return Ok();
}

std::vector<PrivacyItem> ExpandResources(const std::vector<Resource>& resources) {
  std::vector<PrivacyItem> out;
  std::set<std::string> produced;
  for (const auto& r : resources) {
    if (!r.enabled) continue;
    for (const auto& f : ResourceSchema(r.kind)) {
      if (f.Type.empty()) continue;
      std::string value = fieldValue(r, f.Key);
      if (value.empty() || !produced.insert(value).second) continue;
      PrivacyItem item;
      item.name = r.name + " · " + std::string(f.Label);
      item.type = std::string(f.Type);
      item.replace_mode = f.Type == "other" ? "md5" : "";
      item.enabled = true;
      if (r.kind == "custom") {
        std::string custom = fieldValue(r, "replacement");
        if (!custom.empty() && custom != value) {
          item.replace_mode = "manual";
          item.replacement = std::move(custom);
        }
      }
      item.value = std::move(value);
      out.push_back(std::move(item));
    }
  }
  return out;
}

int MigrateLegacyItems(Config& cfg) {
  if (cfg.privacy.items.empty()) return 0;
  std::set<std::string> collected;
  for (const auto& r : cfg.resources) {
    for (const auto& f : ResourceSchema(r.kind)) {
      std::string v = fieldValue(r, f.Key);
      if (!v.empty()) collected.insert(std::move(v));
    }
  }
  int migrated = 0;
  for (const auto& it : cfg.privacy.items) {
    std::string value = core::trimmed(it.value);
    if (value.empty() || collected.contains(value)) continue;
    Resource r;
    r.kind = "custom";
    r.name = core::trimmed(it.name);
    if (r.name.empty()) r.name = value;
    r.enabled = it.enabled;
    if (it.type == "key") {
      r.kind = "apikey";
      r.fields["key"] = value;
    } else if (it.type == "server_ip") {
      r.kind = "server";
      r.fields["host"] = value;
    } else {
      r.fields["value"] = value;
      std::string replacement = core::trimmed(it.replacement);
      if (it.replace_mode == "manual" && !replacement.empty()) r.fields["replacement"] = std::move(replacement);
    }
    collected.insert(std::move(value));
    cfg.resources.push_back(std::move(r));
    ++migrated;
  }
  cfg.privacy.items.clear();
  return migrated;
}

}  // namespace corvane::config
