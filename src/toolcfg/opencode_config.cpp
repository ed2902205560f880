#include <algorithm>
#include <set>

#include "core/strings.hpp"
#include "toolcfg/generators.hpp"

namespace corvane::toolcfg {

namespace {

// The npm package opencode loads for a provider that speaks chat completions (it ships with opencode).
constexpr std::string_view kOpenAICompatible = "@ai-sdk/openai-compatible";

// The relay's models, then the chosen one when it is not among them (a typed or pinned name), each keeping what
// the file already says about it (limits, options) and otherwise named as itself. Models the relay no longer has
// are dropped: opencode would offer them and fail.
json::object modelMap(const json::object& before, const Options& options, const std::string& chosen) {
  std::vector<std::string> names;
  std::set<std::string> seen;
  for (const auto& m : options.Models) {
    std::string name = core::trimmed(m);
    if (!name.empty() && seen.insert(name).second) names.push_back(std::move(name));
  }
  if (!chosen.empty() && seen.insert(chosen).second) names.push_back(chosen);
  json::object out;
  for (const auto& name : names) {
    if (const auto* old = before.if_contains(name); old != nullptr && old->is_object()) {
      out[name] = *old;
    } else {
      out[name] = json::object{{"name", name}};
    }
  }
  return out;
}

}  // namespace

Result<Generated> openCodeContent(const std::filesystem::path& path, const Options& options) {
  Generated out;
  auto existing =
      existingJSON5Object(path, options, "现有 {} 不是可解析的 JSON/JSONC(已中止,未做改动): {}", out.warnings);
  if (!existing) return existing.error();
  json::object doc = std::move(*existing);
  if (doc.empty()) doc["$schema"] = "https://opencode.ai/config.json";  // as opencode starts its own file

  const std::string id = options.provider();
  const std::string model = core::trimmed(options.Model);
  json::object providers = objectMember(doc, "provider");
  // The entry is updated, not replaced: headers, timeouts and per-model settings the user added stay.
  json::object entry = objectMember(providers, id);
  entry["npm"] = kOpenAICompatible;
  entry["name"] = "Corvane";
  json::object settings = objectMember(entry, "options");
  bool placeholder = false;
  settings["baseURL"] = options.baseURL() + "/v1";
  settings["apiKey"] = options.key(placeholder);
  entry["options"] = std::move(settings);
  entry["models"] = modelMap(objectMember(entry, "models"), options, model);
  providers[id] = std::move(entry);
  doc["provider"] = std::move(providers);
  if (!model.empty()) doc["model"] = id + "/" + model;

  // An allow list without the provider, or a deny list with it, would hide the provider from opencode.
  if (auto* allowed = doc.if_contains("enabled_providers"); allowed != nullptr && allowed->is_array()) {
    auto& list = allowed->as_array();
    if (std::none_of(list.begin(), list.end(),
                     [&](const json::value& v) { return v.is_string() && v.get_string() == id; }))
      list.emplace_back(id);
  }
  if (auto* denied = doc.if_contains("disabled_providers"); denied != nullptr && denied->is_array()) {
    auto& list = denied->as_array();
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const json::value& v) { return v.is_string() && v.get_string() == id; }),
               list.end());
  }

  if (placeholder) out.warnings.emplace_back("本机中转未设置访问 Key,已写入占位 Key(“corvane”)");
  out.content = marshalJSON(doc);
  return out;
}

}  // namespace corvane::toolcfg
