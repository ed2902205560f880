/*
 * Produces the new openclaw.json. It reads the existing file as JSON5 and sets this provider's
 * entry under models.providers with the relay's base URL, the API kind and the key. When a model
 * is chosen, it points agents.defaults.model.primary at provider/model. All other members of the
 * file are carried over unchanged.
 */
#include "toolcfg/generators.hpp"

#include "core/strings.hpp"

namespace corvane::toolcfg {

Result<Generated> openClawContent(const std::filesystem::path& path, const Options& options) {
  Generated out;
  auto existing =
      existingJSON5Object(path, options, "现有 {} 不是可解析的 JSON/JSON5(已中止,未做改动): {}", out.warnings);
  if (!existing) return existing.error();
  json::object doc = std::move(*existing);

  const std::string provider = options.provider();
  const std::string model = core::trimmed(options.Model);
  json::object models = objectMember(doc, "models");
  json::object providers = objectMember(models, "providers");

  bool placeholder = false;
  // The provider's entry is replaced whole, so fields the user added to it are not kept.
  json::object entry{
      {"baseUrl", options.baseURL() + "/v1"},
      {"api", "openai-completions"},
      {"apiKey", options.key(placeholder)},
  };
  if (!model.empty()) entry["models"] = json::array{json::object{{"id", options.Model}, {"name", options.Model}}};
  if (placeholder) out.warnings.emplace_back("本机中转未设置访问 Key,已写入占位 Key(“corvane”)");

  providers[provider] = std::move(entry);
  models["providers"] = std::move(providers);
  // A mode the user already set is left as it is.
  if (!models.contains("mode")) models["mode"] = "merge";
  doc["models"] = std::move(models);

  if (!model.empty()) {
    json::object agents = objectMember(doc, "agents");
    json::object defaults = objectMember(agents, "defaults");
    // For example, provider "corvane" and Model "gpt-4o" give "corvane/gpt-4o".
    const std::string primary = provider + "/" + options.Model;
    // When model is already an object, only primary is overwritten and its other members stay; a
    // string or any other value is replaced by a new object.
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
