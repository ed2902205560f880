#include "toolcfg/generators.hpp"

namespace corvane::toolcfg {

Result<Generated> codexAuthContent(const std::filesystem::path& path, const Options& options) {
  auto existing = existingJSONObject(path, options, "现有 {} 不是合法 JSON(已中止): {}");
  if (!existing) return existing.error();
  json::object doc = std::move(*existing);
  bool placeholder = false;
  doc["OPENAI_API_KEY"] = options.key(placeholder);
  Generated out{marshalJSON(doc), {}};
  if (placeholder) out.warnings.emplace_back("本机中转未设置访问 Key,auth.json 写入的是占位 Key(“corvane”)");
  return out;
}

}  // namespace corvane::toolcfg
