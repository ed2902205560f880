#include "toolcfg/generators.hpp"

#include "core/strings.hpp"
#include "toolcfg/config_files.hpp"
#include "toolcfg/toml_edit.hpp"

namespace corvane::toolcfg {

Result<Generated> codexContent(const std::filesystem::path& path, const Options& options) {
  auto current = readConfig(path);
  const std::string provider = options.provider();

  TOMLEdit edit;
  if (std::string model = core::trimmed(options.Model); !model.empty())
    edit.top_level["model"] = quoteTOML(options.Model);
  edit.top_level["model_provider"] = quoteTOML(provider);
  edit.table = {"model_providers", provider};
  edit.table_values = {
      {"name", quoteTOML("Corvane")},
      {"base_url", quoteTOML(options.baseURL() + "/v1")},
      {"wire_api", quoteTOML(options.wireAPI())},
      {"requires_openai_auth", "true"},
  };
  edit.table_key_order = {"name", "base_url", "wire_api", "requires_openai_auth"};
  edit.table_remove = {"env_key"};

  Generated out{editTOML(current ? std::string_view(*current) : std::string_view(), edit), {}};
  if (options.wireAPI() == "chat") {
    out.warnings.emplace_back("wire_api = \"chat\" 只适用于旧版 Codex(<0.138);新版请改用 responses");
  }
  return out;
}

}  // namespace corvane::toolcfg
