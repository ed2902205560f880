#include "toolcfg/generators.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/strings.hpp"
#include "toolcfg/config_files.hpp"
#include "toolcfg/json5.hpp"

namespace corvane::toolcfg {

namespace {

json::object objectMember(const json::object& parent, std::string_view name) {
  if (const auto* v = parent.if_contains(name); v != nullptr && v->is_object()) return v->as_object();
  return {};
}

// JSON has no Infinity or NaN: written out they would become null.
bool nonFinite(const json::value& v) {
  if (v.is_double()) return !std::isfinite(v.get_double());
  if (v.is_array()) return std::any_of(v.get_array().begin(), v.get_array().end(), nonFinite);
  if (v.is_object()) {
    for (const auto& kv : v.get_object()) {
      if (nonFinite(kv.value())) return true;
    }
  }
  return false;
}

}  // namespace

Result<Generated> openClawContent(const std::filesystem::path& path, const Options& options) {
  Generated out;
  json::object doc;
  if (std::string text = contentOf(path); !text.empty()) {
    const auto shown = [&] {
      const auto home = options.home();
      return display(path, home ? *home : std::filesystem::path());
    };
    JSON5Syntax used;
    auto parsed = parseJSON5(text, &used);
    if (!parsed) return parsed.error().wrap("现有 {} 不是可解析的 JSON/JSON5(已中止,未做改动): {}", shown());
    json::value whole = std::move(*parsed);
    if (nonFinite(whole)) {
      return Error(
          ErrorKind::InvalidInput,
          fmt::format("现有 {} 含 Infinity 或 NaN,写回标准 JSON 时无法保留,请先改为数字或字符串(已中止,未做改动)",
                      shown()));
    }
    if (used.comments) out.warnings.emplace_back("原文件含注释:写回为标准 JSON 后注释会丢失(已自动备份)");
    if (used.other) {
      out.warnings.emplace_back(
          "原文件用了 JSON5 写法(无引号的键、单引号字符串、十六进制数等):写回为标准 JSON,取值不变(已自动备份)");
    }
    numbersAsDoubles(whole);
    doc = std::move(whole.as_object());
  }

  const std::string provider = options.provider();
  const std::string model = core::trimmed(options.Model);
  json::object models = objectMember(doc, "models");
  json::object providers = objectMember(models, "providers");

  bool placeholder = false;
  json::object entry{
      {"baseUrl", options.baseURL() + "/v1"},
      {"api", "openai-completions"},
      {"apiKey", options.key(placeholder)},
  };
  if (!model.empty()) entry["models"] = json::array{json::object{{"id", options.Model}, {"name", options.Model}}};
  if (placeholder) out.warnings.emplace_back("本机中转未设置访问 Key,已写入占位 Key(“corvane”)");

  providers[provider] = std::move(entry);
  models["providers"] = std::move(providers);
  if (!models.contains("mode")) models["mode"] = "merge";
  doc["models"] = std::move(models);

  if (!model.empty()) {
    json::object agents = objectMember(doc, "agents");
    json::object defaults = objectMember(agents, "defaults");
    const std::string primary = provider + "/" + options.Model;
    if (auto* m = defaults.if_contains("model"); m != nullptr && m->is_object()) {
      m->as_object()["primary"] = primary;
    } else {
      defaults["model"] = json::object{{"primary", primary}};
    }
    agents["defaults"] = std::move(defaults);
    doc["agents"] = std::move(agents);
  }

  out.content = marshalJSON(doc);
  return out;
}

}  // namespace corvane::toolcfg
