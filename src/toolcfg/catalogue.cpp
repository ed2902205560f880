#include "toolcfg/catalogue.hpp"

namespace corvane::toolcfg {

const std::vector<Info>& catalogue() {
  static const std::vector<Info> tools = {
      {"claude",
       "Claude Code",
       "写入 ~/.claude/settings.json 的 env:中转地址、访问 Key 与各档模型(Opus / Sonnet / Haiku / 子代理)",
       {"~/.claude/settings.json"}},
      {"codex",
       "Codex Desktop",
       "写入 Codex Desktop 启动时读取的 ~/.codex/config.toml 与 ~/.codex/auth.json,保留 plugins / mcp_servers "
       "等已有配置;仅对新建会话生效",
       {"~/.codex/config.toml", "~/.codex/auth.json"}},
      {"openclaw",
       "OpenClaw",
       "写入 ~/.openclaw/openclaw.json 的 models.providers.corvane 并把默认模型指向中转",
       {"~/.openclaw/openclaw.json"}},
      {"gemini",
       "Gemini CLI",
       "写入 ~/.gemini/.env 的 GOOGLE_GEMINI_BASE_URL 与 GEMINI_API_KEY,并在 ~/.gemini/settings.json 选用 Gemini API "
       "Key "
       "登录与默认模型;其它变量与设置原样保留",
       {"~/.gemini/.env", "~/.gemini/settings.json"}},
      {"opencode",
       "opencode",
       "写入 ~/.config/opencode/opencode.json(已有 opencode.jsonc 时写入它)的 provider.corvane(OpenAI "
       "兼容接口与中转的模型)并把默认模型指向中转",
       {"~/.config/opencode/opencode.json"}},
  };
  return tools;
}

const Info* findTool(std::string_view id) {
  for (const auto& t : catalogue()) {
    if (t.id == id) return &t;
  }
  return nullptr;
}

json::object infoJSON(const Info& info) {
  json::array files;
  for (const auto& f : info.files) files.emplace_back(f);
  return json::object{{"id", info.id}, {"name", info.name}, {"desc", info.desc}, {"files", std::move(files)}};
}

}  // namespace corvane::toolcfg
