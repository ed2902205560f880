#include "toolcfg/config_files.hpp"

#include "core/fs.hpp"
#include "core/strings.hpp"

namespace corvane::toolcfg {

Result<std::string> readConfig(const std::filesystem::path& path) {
  auto data = core::readFile(path);
  if (!data) return data;
  if (data->rfind("\xEF\xBB\xBF", 0) == 0) data->erase(0, 3);
  return data;
}

std::string contentOf(const std::filesystem::path& path) {
  auto data = readConfig(path);
  if (!data || core::trimSpace(*data).empty()) return {};
  return std::move(*data);
}

std::string display(const std::filesystem::path& path, const std::filesystem::path& home) {
  if (home.empty()) return path.string();
  const std::filesystem::path rel = path.lexically_relative(home);
  const std::string rel_text = rel.generic_string();
  if (rel.empty() || rel_text.rfind("..", 0) == 0) return path.string();
  return "~/" + rel_text;
}

}  // namespace corvane::toolcfg
