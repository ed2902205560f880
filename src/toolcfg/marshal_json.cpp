/*
 * Shared helpers of the config generators: serializing a document with sorted keys, turning every
 * integer in a tree into a double, choosing the generator for a tool id and file name, and reading
 * an existing plain JSON file as an object.
 */
#include "toolcfg/generators.hpp"

#include "core/path_text.hpp"
#include "toolcfg/config_files.hpp"

namespace corvane::toolcfg {

std::string marshalJSON(const json::value& value) {
  // Sorted keys and a fixed indent give the same bytes for the same content whatever order the
  // members had, and a newline ends the file.
  std::string out = json::serialize(value, {.sort_keys = true, .html_escape = true, .indent = 2});
  out += '\n';
  return out;
}

void numbersAsDoubles(json::value& value) {
  if (value.is_int64()) {
    // Integers beyond 2^53 round to the nearest double, as they would in JavaScript.
    value = static_cast<double>(value.get_int64());
  } else if (value.is_uint64()) {
    value = static_cast<double>(value.get_uint64());
  } else if (value.is_array()) {
    for (auto& e : value.get_array()) numbersAsDoubles(e);
  } else if (value.is_object()) {
    for (auto& kv : value.get_object()) numbersAsDoubles(kv.value());
  }
}

Generator generatorFor(std::string_view id, const std::filesystem::path& path) {
  const std::string name = core::pathText(path.filename());
  // Both the tool id and the file name must match; any other file under a known tool gets nullptr.
  if (id == "claude" && name == "settings.json") return &claudeContent;
  if (id == "codex" && name == "config.toml") return &codexContent;
  if (id == "codex" && name == "auth.json") return &codexAuthContent;
  if (id == "openclaw" && name == "openclaw.json") return &openClawContent;
  if (id == "gemini" && name == ".env") return &geminiEnvContent;
  if (id == "gemini" && name == "settings.json") return &geminiSettingsContent;
  // opencode's two file names share one generator.
  if (id == "opencode" && (name == "opencode.json" || name == "opencode.jsonc")) return &openCodeContent;
  return nullptr;
}

Result<json::object> existingJSONObject(const std::filesystem::path& path, const Options& options,
                                        fmt::format_string<std::string, const std::string&> refusal) {
  const std::string text = contentOf(path);
  if (text.empty()) return json::object();
  auto parsed = json::parse(text);
  // A valid document that is not an object, such as [1], becomes an error here, so it is wrapped
  // with the same refusal message as a parse failure.
  if (parsed && !parsed->is_object()) parsed = Error(ErrorKind::InvalidInput, "JSON 顶层不是对象");
  if (!parsed) return parsed.error().wrap(refusal, shownPath(path, options));
  numbersAsDoubles(*parsed);
  return std::move(parsed->as_object());
}

}  // namespace corvane::toolcfg
