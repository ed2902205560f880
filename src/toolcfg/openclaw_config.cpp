#include "toolcfg/generators.hpp"

#include "core/strings.hpp"
#include "toolcfg/config_files.hpp"
#include "toolcfg/json5.hpp"

namespace corvane::toolcfg {

namespace {

json::object objectMember(const json::object& parent, std::string_view name) {
  if (const auto* v = parent.if_contains(name); v != nullptr && v->is_object()) return v->as_object();
  return {};
}

}  // namespace

Result<Generated> openClawContent(const std::filesystem::path& path, const Options& options) {
  Generated out;
  json::object doc;
  if (std::string text = contentOf(path); !text.empty()) {
    auto parsed = parseJSON5(text);
    if (!parsed) {
      const auto home = options.home();
      return parsed.error().wrap("现有 {} 不是可解析的 JSON/JSON5(已中止,未做改动): {}",
                                 display(path, home ? *home : std::filesystem::path()));
    }
    // Text search on purpose: a URL in a string ("https://") also warns, which is harmless and cheap.
    if (text.find("//") != std::string::npos || text.find("/*") != std::string::npos) {
      out.warnings.emplace_back("原文件含注释:写回为标准 JSON 后注释会丢失(已自动备份)");
    }
    json::value whole = std::move(*parsed);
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
