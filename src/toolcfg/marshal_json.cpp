#include "toolcfg/generators.hpp"

namespace corvane::toolcfg {

std::string marshalJSON(const json::value& value) {
  std::string out = json::serialize(value, {.sort_keys = true, .html_escape = true, .indent = 2});
  out += '\n';
  return out;
}

void numbersAsDoubles(json::value& value) {
  if (value.is_int64()) {
    value = static_cast<double>(value.get_int64());
  } else if (value.is_uint64()) {
    value = static_cast<double>(value.get_uint64());
  } else if (value.is_array()) {
    for (auto& e : value.get_array()) numbersAsDoubles(e);
  } else if (value.is_object()) {
    for (auto& kv : value.get_object()) numbersAsDoubles(kv.value());
  }
}

Generator generatorFor(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  if (name == "settings.json") return &claudeContent;
  if (name == "config.toml") return &codexContent;
  if (name == "auth.json") return &codexAuthContent;
  if (name == "openclaw.json") return &openClawContent;
  return nullptr;
}

}  // namespace corvane::toolcfg
