#include "toolcfg/generators.hpp"

#include <fmt/format.h>

#include "core/strings.hpp"

namespace corvane::toolcfg {

using core::trimmed;

namespace {

std::string firstNonBlank(std::string_view a, std::string_view b) {
  std::string t = trimmed(a);
  return t.empty() ? trimmed(b) : t;
}

}  // namespace

Result<Generated> claudeContent(const std::filesystem::path& path, const Options& options) {
  auto existing = existingJSONObject(path, options, "现有 {} 不是合法 JSON,请先手工修正(已中止,未做改动): {}");
  if (!existing) return existing.error();
  json::object doc = std::move(*existing);

  json::object env;
  if (auto* e = doc.if_contains("env"); e != nullptr && e->is_object()) env = e->as_object();

  bool placeholder = false;
  const std::string key = options.key(placeholder);
  if (options.keyVar() == "ANTHROPIC_API_KEY") {
    env.erase("ANTHROPIC_AUTH_TOKEN");
    env["ANTHROPIC_API_KEY"] = key;
  } else {
    env.erase("ANTHROPIC_API_KEY");
    env["ANTHROPIC_AUTH_TOKEN"] = key;
  }
  env["ANTHROPIC_BASE_URL"] = options.baseURL();

  const std::string model = trimmed(options.Model);
  if (!model.empty()) env["ANTHROPIC_MODEL"] = model;
  const std::pair<const char*, const std::string*> tiers[] = {
      {"OPUS", &options.OpusModel},
      {"SONNET", &options.SonnetModel},
      {"HAIKU", &options.SmallModel},
      {"FABLE", &options.FableModel},
  };
  for (const auto& [tier, own] : tiers) {
    const std::string value = firstNonBlank(*own, model);
    if (value.empty()) continue;
    env[fmt::format("ANTHROPIC_DEFAULT_{}_MODEL", tier)] = value;
    env[fmt::format("ANTHROPIC_DEFAULT_{}_MODEL_NAME", tier)] = value;
  }
  if (std::string sub = firstNonBlank(options.SubModel, model); !sub.empty()) env["CLAUDE_CODE_SUBAGENT_MODEL"] = sub;

  doc["env"] = std::move(env);
  Generated out{marshalJSON(doc), {}};
  if (placeholder) {
    out.warnings.emplace_back(
        "本机中转未设置访问 Key,已写入占位 Key(“corvane”);建议到「设置与接入」给中转设置访问 Key 后重新应用一次");
  }
  return out;
}

}  // namespace corvane::toolcfg
