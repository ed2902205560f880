#include "toolcfg/detect.hpp"

#include <algorithm>

#include "core/strings.hpp"
#include "toolcfg/config_files.hpp"
#include "toolcfg/dotenv.hpp"
#include "toolcfg/json5.hpp"
#include "toolcfg/toml.hpp"

namespace corvane::toolcfg {

namespace {

std::optional<json::object> readObject(const std::filesystem::path& path) {
  auto text = readConfig(path);
  if (!text) return std::nullopt;
  auto parsed = json::parse(*text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(parsed->as_object());
}

// The member's text, or empty when it is missing or not a text.
std::string textOf(const json::object& o, std::string_view name) {
  if (const auto* v = o.if_contains(name); v != nullptr && v->is_string()) return std::string(v->get_string());
  return {};
}

const json::object* objectOf(const json::object& o, std::string_view name) {
  if (const auto* v = o.if_contains(name); v != nullptr && v->is_object()) return &v->get_object();
  return nullptr;
}

bool blank(std::string_view s) {
  return core::trimSpace(s).empty();
}

std::optional<json::object> readJSON5Object(const std::filesystem::path& path) {
  auto text = readConfig(path);
  if (!text) return std::nullopt;
  auto doc = parseJSON5(*text);
  if (!doc) return std::nullopt;
  return std::move(*doc);
}

// The model of a "provider/model" default that names Corvane's provider: what the tools API's `model` wrote there,
// so that writing again starts from it rather than from the prefixed name (which would gain a second prefix).
void providerSlot(Current& c, std::string_view chosen, std::string_view provider) {
  const size_t slash = chosen.find('/');
  if (slash == std::string_view::npos || slash + 1 == chosen.size() || chosen.substr(0, slash) != provider) return;
  c.slots["model"] = std::string(chosen.substr(slash + 1));
}

Current detectClaude(const std::vector<std::filesystem::path>& paths) {
  Current c;
  auto doc = readObject(paths.at(0));
  if (!doc) return c;
  const json::object* env = objectOf(*doc, "env");
  if (env == nullptr) return c;
  c.base_url = textOf(*env, "ANTHROPIC_BASE_URL");
  c.key_set = !textOf(*env, "ANTHROPIC_AUTH_TOKEN").empty() || !textOf(*env, "ANTHROPIC_API_KEY").empty();
  for (const char* name : {"ANTHROPIC_DEFAULT_SONNET_MODEL", "ANTHROPIC_DEFAULT_OPUS_MODEL"}) {
    if (std::string m = textOf(*env, name); !blank(m)) {
      c.model = m;
      break;
    }
  }
  const std::pair<const char*, const char*> slots[] = {
      {"model", "ANTHROPIC_MODEL"},
      {"opus_model", "ANTHROPIC_DEFAULT_OPUS_MODEL"},
      {"sonnet_model", "ANTHROPIC_DEFAULT_SONNET_MODEL"},
      {"small_model", "ANTHROPIC_DEFAULT_HAIKU_MODEL"},
      {"fable_model", "ANTHROPIC_DEFAULT_FABLE_MODEL"},
      {"sub_model", "CLAUDE_CODE_SUBAGENT_MODEL"},
  };
  for (const auto& [slot, name] : slots) {
    if (std::string m = textOf(*env, name); !blank(m)) c.slots[slot] = m;
  }
  // The variable that holds a key; else the one that is there at all.
  for (bool need_value : {true, false}) {
    for (const char* name : {"ANTHROPIC_AUTH_TOKEN", "ANTHROPIC_API_KEY"}) {
      const auto* v = env->if_contains(name);
      if (c.key_var.empty() && v != nullptr && v->is_string() && (!need_value || !v->get_string().empty())) {
        c.key_var = name;
      }
    }
  }
  return c;
}

Current detectCodex(const std::vector<std::filesystem::path>& paths) {
  Current c;
  if (auto text = readConfig(paths.at(0))) {
    TOMLValues top = scanTOMLTopLevel(*text);
    c.model = top["model"];
    if (const std::string& provider = top["model_provider"]; !provider.empty()) {
      c.base_url = scanTOMLTable(*text, TOMLPath{"model_providers", provider})["base_url"];
    }
  }
  if (paths.size() > 1) {
    if (auto auth = readObject(paths[1])) c.key_set = !textOf(*auth, "OPENAI_API_KEY").empty();
  }
  return c;
}

Current detectOpenClaw(const std::vector<std::filesystem::path>& paths, std::string_view provider) {
  Current c;
  auto doc = readJSON5Object(paths.at(0));
  if (!doc) return c;

  std::string provider_model;
  if (const json::object* models = objectOf(*doc, "models")) {
    if (const json::object* providers = objectOf(*models, "providers")) {
      std::vector<std::string_view> names;
      for (const auto& kv : *providers) names.push_back(kv.key());
      std::sort(names.begin(), names.end());
      for (std::string_view name : names) {
        const json::value& v = providers->at(name);
        if (!v.is_object()) continue;
        const json::object& p = v.get_object();
        c.base_url = textOf(p, "baseUrl");
        c.key_set = !textOf(p, "apiKey").empty();
        if (c.base_url.empty() && !c.key_set) continue;
        if (const auto* list = p.if_contains("models"); list != nullptr && list->is_array()) {
          const auto& arr = list->get_array();
          if (!arr.empty() && arr[0].is_object()) provider_model = textOf(arr[0].get_object(), "id");
        }
        break;
      }
    }
  }
  c.model = provider_model;
  if (const json::object* agents = objectOf(*doc, "agents")) {
    if (const json::object* defaults = objectOf(*agents, "defaults")) {
      if (const auto* m = defaults->if_contains("model")) {
        std::string chosen;
        if (m->is_object())
          chosen = textOf(m->get_object(), "primary");
        else if (m->is_string())
          chosen = std::string(m->get_string());
        if (!blank(chosen)) c.model = chosen;
        providerSlot(c, chosen, provider);
      }
    }
  }
  return c;
}

Current detectGemini(const std::vector<std::filesystem::path>& paths) {
  Current c;
  if (auto env = readConfig(paths.at(0))) {
    c.base_url = dotenvValue(*env, "GOOGLE_GEMINI_BASE_URL").value_or("");
    c.key_set = !dotenvValue(*env, "GEMINI_API_KEY").value_or("").empty();
  }
  if (paths.size() < 2) return c;
  if (auto settings = readJSON5Object(paths[1])) {
    if (const json::object* model = objectOf(*settings, "model")) {
      c.model = textOf(*model, "name");
    } else {
      c.model = textOf(*settings, "model");
    }
  }
  return c;
}

// The provider of the default "provider/model" (else Corvane's) tells the address and the key.
Current detectOpenCode(const std::vector<std::filesystem::path>& paths, std::string_view provider) {
  Current c;
  auto doc = readJSON5Object(paths.at(0));
  if (!doc) return c;
  c.model = textOf(*doc, "model");
  const json::object* providers = objectOf(*doc, "provider");
  if (providers == nullptr) return c;
  const size_t slash = c.model.find('/');
  const json::object* entry = slash == std::string::npos ? nullptr : objectOf(*providers, c.model.substr(0, slash));
  if (entry == nullptr) entry = objectOf(*providers, provider);
  if (entry != nullptr) {
    if (const json::object* options = objectOf(*entry, "options")) {
      c.base_url = textOf(*options, "baseURL");
      c.key_set = !textOf(*options, "apiKey").empty();
    }
  }
  providerSlot(c, c.model, provider);
  return c;
}

}  // namespace

Current detectCurrent(std::string_view id, const std::vector<std::filesystem::path>& paths, std::string_view provider) {
  if (paths.empty()) return {};
  if (id == "claude") return detectClaude(paths);
  if (id == "codex") return detectCodex(paths);
  if (id == "openclaw") return detectOpenClaw(paths, provider);
  if (id == "gemini") return detectGemini(paths);
  if (id == "opencode") return detectOpenCode(paths, provider);
  return {};
}

json::object currentJSON(const Current& current) {
  json::object o;
  if (!current.base_url.empty()) o["base_url"] = current.base_url;
  if (!current.model.empty()) o["model"] = current.model;
  o["key_set"] = current.key_set;
  o["points_here"] = current.points_here;
  if (!current.slots.empty()) {
    json::object slots;
    for (const auto& [slot, model] : current.slots) slots[slot] = model;
    o["slots"] = std::move(slots);
  }
  if (!current.key_var.empty()) o["key_var"] = current.key_var;
  return o;
}

}  // namespace corvane::toolcfg
