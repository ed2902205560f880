#include "desktop/access_key_script.hpp"

#include "config/config.hpp"
#include "core/json.hpp"

namespace corvane::desktop {

std::string configuredAccessKey(const std::filesystem::path& cfg_path) {
  auto cfg = config::Load(cfg_path);
  return cfg.ok() ? cfg->access_key : std::string();
}

std::string accessKeyScript(std::string_view key, std::string_view origin) {
  if (key.empty()) return {};
  // JSON strings are JavaScript string literals: whatever the key or the origin holds, it cannot end one.
  return "if(location.origin===" + json::quoted(origin) + "){try{localStorage.setItem(\"relayKey\"," +
         json::quoted(key) + ");}catch(e){}}";
}

}  // namespace corvane::desktop
