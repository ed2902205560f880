#include "desktop/access_key_script.hpp"

#include "config/config.hpp"
#include "core/json.hpp"

namespace corvane::desktop {

std::string accessKeyScript(const std::filesystem::path& cfg_path) {
  auto cfg = config::Load(cfg_path);
  if (!cfg.ok() || cfg->access_key.empty()) return {};
  // A JSON string is a JavaScript string literal: whatever the key holds, it cannot end the literal.
  return "try{localStorage.setItem(\"relayKey\"," + json::quoted(cfg->access_key) + ");}catch(e){}";
}

}  // namespace corvane::desktop
