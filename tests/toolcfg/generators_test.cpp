/*
 * Tests the generators that build new content for each tool's config file from Options: each takes
 * the file path and the options and returns the text to write with its warnings, or an error that
 * leaves the file as it is. GeneratorTest gives every test a temporary home and options aimed at a
 * local relay with a trailing slash, so each test also sees that slash trimmed. Most cases parse
 * the output and compare values, since member order is the writer's; a few compare exact text to
 * pin the layout of sorted keys, two-space indent and a final line feed.
 */
#include "toolcfg/generators.hpp"

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "support/home_display.hpp"
#include "support/temp_dir.hpp"
#include "toolcfg/json5.hpp"

namespace corvane::toolcfg {
namespace {

using corvane::testing::shownInHome;

using testing::TempDir;
using testing::writeText;

class GeneratorTest : public ::testing::Test {
 protected:
  // An empty model means no model in this run, and a blank key makes the generators write a
  // placeholder.
  Options options(std::string model = "gpt-5", std::string key = "sk-local") const {
    Options o;
    o.Home = home_.path().string();
    o.BaseURL = "http://127.0.0.1:8787/";
    o.APIKey = std::move(key);
    o.Model = std::move(model);
    return o;
  }
  // Relative to the temporary home, using the same layout the tools' real paths take under a home.
  std::filesystem::path file(const std::string& rel) const { return home_.path() / rel; }

  // On failure a test failure is recorded and an empty object returned, so the comparison that
  // follows fails too.
  static json::object parsed(const std::string& text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v && v->is_object()) << text;
    return v && v->is_object() ? v->as_object() : json::object{};
  }

  TempDir home_;
};

// Holds members no generator owns: text needing escapes, a non-string env value, a null, nested
// arrays. They must come through unchanged.
constexpr std::string_view kClaudeSettings = R"json({
  "$schema": "https://json.schemastore.org/claude-code-settings.json",
  "permissions": {"allow": ["Bash(npm run test:*)"], "deny": ["Read(./.env)"], "defaultMode": "acceptEdits"},
  "hooks": {"PostToolUse": [{"matcher": "Edit|Write",
    "hooks": [{"type": "command", "command": "prettier --write \"$FILE\" && echo <done>", "timeout": 30}]}]},
  "env": {"DISABLE_TELEMETRY": "1", "BASH_DEFAULT_TIMEOUT_MS": 120000, "ANTHROPIC_AUTH_TOKEN": "old-token",
          "ANTHROPIC_DEFAULT_FABLE_MODEL": "older-fable"},
  "cleanupPeriodDays": 30,
  "includeCoAuthoredBy": false,
  "statusLine": null
})json";

TEST_F(GeneratorTest, ClaudeKeepsEverythingItDoesNotOwn) {
  // Written with the three-byte mark in front; the generator must still parse the rest.
  writeText(file(".claude/settings.json"), "\xEF\xBB\xBF" + std::string(kClaudeSettings));
  // No model this run, so only the sonnet tier is set.
  Options o = options("");
  o.SonnetModel = "claude-sonnet-4-5";
  auto out = claudeContent(file(".claude/settings.json"), o);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_TRUE(out->warnings.empty());

  json::object before = parsed(std::string(kClaudeSettings));
  json::object after = parsed(out->content);
  // Every top-level member other than env is unchanged, and the size check shows none was added or
  // dropped.
  for (const auto& kv : before) {
    if (kv.key() == "env") continue;
    EXPECT_EQ(after.at(kv.key()), kv.value()) << kv.key();
  }
  EXPECT_EQ(after.size(), before.size());
  const json::object& env = after.at("env").as_object();
  EXPECT_EQ(env.at("DISABLE_TELEMETRY"), "1");
  EXPECT_EQ(json::asInt(&env.at("BASH_DEFAULT_TIMEOUT_MS")), 120000);
  EXPECT_EQ(env.at("ANTHROPIC_DEFAULT_FABLE_MODEL"), "older-fable");  // not set in this run
  // The new key overwrites the old token in the same variable.
  EXPECT_EQ(env.at("ANTHROPIC_AUTH_TOKEN"), "sk-local");
  // The trailing slash from options() is trimmed.
  EXPECT_EQ(env.at("ANTHROPIC_BASE_URL"), "http://127.0.0.1:8787");
  EXPECT_EQ(env.at("ANTHROPIC_DEFAULT_SONNET_MODEL"), "claude-sonnet-4-5");
  // Each tier set writes both its _MODEL and its _MODEL_NAME variable.
  EXPECT_EQ(env.at("ANTHROPIC_DEFAULT_SONNET_MODEL_NAME"), "claude-sonnet-4-5");
  // With no model, tiers not set are not created.
  EXPECT_FALSE(env.contains("ANTHROPIC_MODEL"));
  EXPECT_FALSE(env.contains("ANTHROPIC_DEFAULT_OPUS_MODEL"));
  EXPECT_FALSE(env.contains("CLAUDE_CODE_SUBAGENT_MODEL"));

  // Sorted members, HTML-escaped text, two-space indent, final line feed.
  EXPECT_LT(out->content.find("\"$schema\""), out->content.find("\"env\""));
  EXPECT_LT(out->content.find("\"env\""), out->content.find("\"permissions\""));
  EXPECT_NE(out->content.find(R"(\u0026\u0026 echo \u003cdone\u003e)"), std::string::npos);
  EXPECT_NE(out->content.find("\n  \"cleanupPeriodDays\": 30,\n"), std::string::npos);
  EXPECT_EQ(out->content.back(), '\n');
}

TEST_F(GeneratorTest, ClaudeModelFillsEveryTierAndOwnTierWins) {
  // The model fills every tier, ANTHROPIC_MODEL and the subagent variable; an explicit tier model
  // beats it and is trimmed.
  Options o = options("gpt-5");
  o.OpusModel = " claude-opus-4 ";
  auto out = claudeContent(file(".claude/settings.json"), o);  // missing file: built from scratch
  ASSERT_TRUE(out);
  const json::object env = parsed(out->content).at("env").as_object();
  EXPECT_EQ(env.at("ANTHROPIC_MODEL"), "gpt-5");
  EXPECT_EQ(env.at("CLAUDE_CODE_SUBAGENT_MODEL"), "gpt-5");
  for (const char* tier : {"SONNET", "HAIKU", "FABLE"}) {
    EXPECT_EQ(env.at(std::string("ANTHROPIC_DEFAULT_") + tier + "_MODEL"), "gpt-5") << tier;
    EXPECT_EQ(env.at(std::string("ANTHROPIC_DEFAULT_") + tier + "_MODEL_NAME"), "gpt-5") << tier;
  }
  EXPECT_EQ(env.at("ANTHROPIC_DEFAULT_OPUS_MODEL"), "claude-opus-4");
  EXPECT_EQ(env.at("ANTHROPIC_DEFAULT_OPUS_MODEL_NAME"), "claude-opus-4");
}

TEST_F(GeneratorTest, ClaudeKeyVariableReplacesTheOtherOne) {
  struct Case {
    std::string key_var, present, written, removed;
  };
  // The key goes into the variable keyVar() names and the other key variable is removed, so the
  // file never holds both; the third case shows an already canonical name works too.
  const Case cases[] = {
      {"anthropic_api_key", "ANTHROPIC_AUTH_TOKEN", "ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN"},
      {"", "ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN", "ANTHROPIC_API_KEY"},
      {"ANTHROPIC_AUTH_TOKEN", "ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN", "ANTHROPIC_API_KEY"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key_var);
    writeText(file(".claude/settings.json"), "{\"env\": {\"" + c.present + "\": \"old\"}}");
    Options o = options();
    o.KeyVar = c.key_var;
    auto out = claudeContent(file(".claude/settings.json"), o);
    ASSERT_TRUE(out);
    const json::object env = parsed(out->content).at("env").as_object();
    EXPECT_EQ(env.at(c.written), "sk-local");
    EXPECT_FALSE(env.contains(c.removed));
  }
}

TEST_F(GeneratorTest, ClaudePlaceholderKeyWarns) {
  // A blank key is written as the placeholder "corvane" with exactly one warning.
  auto out = claudeContent(file(".claude/settings.json"), options("gpt-5", "  "));
  ASSERT_TRUE(out);
  EXPECT_EQ(parsed(out->content).at("env").at("ANTHROPIC_AUTH_TOKEN"), "corvane");
  ASSERT_EQ(out->warnings.size(), 1u);
  EXPECT_EQ(out->warnings[0],
            "本机中转未设置访问 Key,已写入占位 Key(“corvane”);建议到「设置与接入」给中转设置访问 Key 后重新应用一次");
}

TEST_F(GeneratorTest, BrokenJSONFilesAreRefusedWithTheirDisplayPath) {
  struct Case {
    std::string rel, text, prefix;
    Generator gen;
  };
  // Each message starts with the shown path; a top-level array is refused like a syntax error. For
  // JSON5 files the position is one-based, so the end of the 11-character text is reported at
  // column 12.
  const Case cases[] = {
      {".claude/settings.json", "{\"env\": {,}",
       "现有 " + shownInHome("~/.claude/settings.json") + " 不是合法 JSON,请先手工修正(已中止,未做改动): ",
       &claudeContent},
      {".claude/settings.json", "[1]", "现有 " + shownInHome("~/.claude/settings.json") + " 不是合法 JSON",
       &claudeContent},
      {".codex/auth.json", "{\"OPENAI_API_KEY\": }",
       "现有 " + shownInHome("~/.codex/auth.json") + " 不是合法 JSON(已中止): ", &codexAuthContent},
      {".openclaw/openclaw.json", "{models: {}",
       "现有 " + shownInHome("~/.openclaw/openclaw.json") +
           " 不是可解析的 JSON/JSON5(已中止,未做改动): JSON5 第 1 行第 12 列: 意外的结尾",
       &openClawContent},
      {".openclaw/openclaw.json", "{'models': {}} x",
       "现有 " + shownInHome("~/.openclaw/openclaw.json") + " 不是可解析的 JSON/JSON5", &openClawContent},
      {".openclaw/openclaw.json", "[{models: {}}]",
       "现有 " + shownInHome("~/.openclaw/openclaw.json") +
           " 不是可解析的 JSON/JSON5(已中止,未做改动): JSON 顶层不是对象",
       &openClawContent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    writeText(file(c.rel), c.text);
    auto out = c.gen(file(c.rel), options());
    ASSERT_FALSE(out);
    // rfind at position 0 is a starts-with test, so parser detail after the prefix may vary.
    EXPECT_EQ(out.error().message.rfind(c.prefix, 0), 0u) << out.error().message;
  }
}

TEST_F(GeneratorTest, BlankJSONFilesCountAsEmpty) {
  // Whitespace-only text counts as an empty object rather than a parse error.
  writeText(file(".codex/auth.json"), " \n\t");
  auto out = codexAuthContent(file(".codex/auth.json"), options());
  ASSERT_TRUE(out);
  EXPECT_EQ(out->content, "{\n  \"OPENAI_API_KEY\": \"sk-local\"\n}\n");
}

TEST_F(GeneratorTest, CodexAuthKeepsOtherMembers) {
  writeText(
      file(".codex/auth.json"),
      R"({"OPENAI_API_KEY": "sk-old", "tokens": {"id_token": "a.b.c", "account_id": "acc"}, "last_refresh": "2025-01-01T00:00:00Z"})");
  // No model and no key: OPENAI_API_KEY gets the placeholder and the warning names auth.json. The
  // other members keep their values, written sorted at every depth.
  auto out = codexAuthContent(file(".codex/auth.json"), options("", ""));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->content,
            "{\n"
            "  \"OPENAI_API_KEY\": \"corvane\",\n"
            "  \"last_refresh\": \"2025-01-01T00:00:00Z\",\n"
            "  \"tokens\": {\n"
            "    \"account_id\": \"acc\",\n"
            "    \"id_token\": \"a.b.c\"\n"
            "  }\n"
            "}\n");
  EXPECT_EQ(out->warnings, std::vector<std::string>{"本机中转未设置访问 Key,auth.json 写入的是占位 Key(“corvane”)"});
}

TEST_F(GeneratorTest, CodexMissingConfigBecomesTheMinimalFile) {
  Options o = options();
  o.WireAPI = " Chat ";
  o.ProviderID = "relay";
  // A missing file becomes a minimal TOML file: /v1 is appended to the trimmed BaseURL, the table
  // is named after ProviderID, and wire_api comes from wireAPI().
  auto out = codexContent(file(".codex/config.toml"), o);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->content,
            "model = \"gpt-5\"\n"
            "model_provider = \"relay\"\n"
            "\n"
            "[model_providers.relay]\n"
            "name = \"Corvane\"\n"
            "base_url = \"http://127.0.0.1:8787/v1\"\n"
            "wire_api = \"chat\"\n"
            "requires_openai_auth = true\n");
  EXPECT_EQ(out->warnings,
            std::vector<std::string>{"wire_api = \"chat\" 只适用于旧版 Codex(<0.138);新版请改用 responses"});
}

TEST_F(GeneratorTest, CodexInvalidTOMLIsEditedAllTheSame) {
  // TOML is not parsed here. The model_provider line lands before the first line that starts with
  // "[", after the earlier line that merely contains one, and the other lines stay as they were.
  writeText(file(".codex/config.toml"), "this is = = not toml [\n[[\nmodel = \"x\"\n");
  auto out = codexContent(file(".codex/config.toml"), options("", "k"));
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->warnings.empty());
  EXPECT_EQ(out->content.rfind("this is = = not toml [\nmodel_provider = \"corvane\"\n[[\nmodel = \"x\"\n", 0), 0u)
      << out->content;
}

// Unquoted keys, a single-quoted string, a hex number, a trailing comma and a comment, all of
// which standard JSON lacks.
constexpr std::string_view kOpenClawJSON5 = R"({
  // gateway settings
  gateway: {port: 18789, bind: 'loopback', mask: 0xFF,},
})";

TEST_F(GeneratorTest, OpenClawCommentsAndTrailingCommasAreRewrittenAsJSON) {
  const std::string text = R"({
  // where the models come from
  "models": {
    "mode": "replace",
    "providers": {
      "ollama": {"baseUrl": "http://localhost:11434/v1", "api": "openai-completions", "models": [],},
      "corvane": {"baseUrl": "http://old/v1", "headers": {"X-Old": "1"}},
    },
  },
  /* agent defaults */
  "agents": {"defaults": {"model": {"primary": "ollama/qwen3", "fallbacks": ["ollama/llama3"]}, "workspace": "~/w"}},
  "channels": {"telegram": {"enabled": true, "dmPolicy": "pairing"}},
})";
  writeText(file(".openclaw/openclaw.json"), text);
  auto out = openClawContent(file(".openclaw/openclaw.json"), options());
  ASSERT_TRUE(out) << out.error().message;
  // Only the comment warning is given; trailing commas alone do not add one.
  EXPECT_EQ(out->warnings, std::vector<std::string>{"原文件含注释:写回为标准 JSON 后注释会丢失(已自动备份)"});

  auto before = parseJSON5(text);
  ASSERT_TRUE(before);
  json::object after = parsed(out->content);
  EXPECT_EQ(after.at("channels"), before->at("channels"));
  EXPECT_EQ(after.at("models").at("mode"), "replace");
  EXPECT_EQ(after.at("models").at("providers").at("ollama"), before->at("models").at("providers").at("ollama"));
  // Our existing provider entry is replaced, not merged: its old headers are gone and the api
  // field is set.
  EXPECT_EQ(after.at("models").at("providers").at("corvane"),
            (json::object{{"baseUrl", "http://127.0.0.1:8787/v1"},
                          {"api", "openai-completions"},
                          {"apiKey", "sk-local"},
                          {"models", json::array{json::object{{"id", "gpt-5"}, {"name", "gpt-5"}}}}}));
  const json::object& defaults = after.at("agents").at("defaults").as_object();
  EXPECT_EQ(defaults.at("workspace"), "~/w");
  // primary is repointed at our provider while the fallbacks are kept.
  EXPECT_EQ(defaults.at("model"),
            (json::object{{"primary", "corvane/gpt-5"}, {"fallbacks", json::array{"ollama/llama3"}}}));
}

TEST_F(GeneratorTest, OpenClawTextModelBecomesAnObjectAndModeDefaultsToMerge) {
  writeText(file(".openclaw/openclaw.json"),
            R"({"agents": {"defaults": {"model": "ollama/qwen3"}}, "docs": "https://docs.openclaw.ai"})");
  Options o = options("gpt-5", "");
  o.ProviderID = "relay";
  auto out = openClawContent(file(".openclaw/openclaw.json"), o);
  ASSERT_TRUE(out);
  // The URL holds "//", but no comment: only the placeholder warning.
  EXPECT_EQ(out->warnings, (std::vector<std::string>{"本机中转未设置访问 Key,已写入占位 Key(“corvane”)"}));
  json::object after = parsed(out->content);
  // A text model becomes an object holding only primary, and a missing models.mode is written as
  // "merge".
  EXPECT_EQ(after.at("agents").at("defaults").at("model"), (json::object{{"primary", "relay/gpt-5"}}));
  EXPECT_EQ(after.at("models").at("mode"), "merge");
  EXPECT_EQ(after.at("models").at("providers").at("relay").at("apiKey"), "corvane");
}

TEST_F(GeneratorTest, OpenClawWithoutModelLeavesTheAgentsAlone) {
  // No file and no model: only our provider is written, with no models list and no agents section.
  auto out = openClawContent(file(".openclaw/openclaw.json"), options(""));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->content,
            "{\n"
            "  \"models\": {\n"
            "    \"mode\": \"merge\",\n"
            "    \"providers\": {\n"
            "      \"corvane\": {\n"
            "        \"api\": \"openai-completions\",\n"
            "        \"apiKey\": \"sk-local\",\n"
            "        \"baseUrl\": \"http://127.0.0.1:8787/v1\"\n"
            "      }\n"
            "    }\n"
            "  }\n"
            "}\n");
}

TEST_F(GeneratorTest, OpenClawJSON5IsReadAndWrittenBackAsJSON) {
  writeText(file(".openclaw/openclaw.json"), std::string(kOpenClawJSON5));
  auto out = openClawContent(file(".openclaw/openclaw.json"), options());
  ASSERT_TRUE(out) << out.error().message;
  // The warnings list in a fixed order, the comment warning before the JSON5 one.
  EXPECT_EQ(out->warnings,
            (std::vector<std::string>{
                "原文件含注释:写回为标准 JSON 后注释会丢失(已自动备份)",
                "原文件用了 JSON5 写法(无引号的键、单引号字符串、十六进制数等):写回为标准 JSON,取值不变(已自动备份)"}));
  json::object after = parsed(out->content);
  // The hex value 0xFF is read as 255.
  EXPECT_EQ(after.at("gateway"), (json::object{{"port", 18789}, {"bind", "loopback"}, {"mask", 255}}));
  EXPECT_EQ(after.at("agents").at("defaults").at("model").at("primary"), "corvane/gpt-5");
}

TEST_F(GeneratorTest, OpenClawInfinityAndNaNAreRefusedRatherThanWrittenAsNull) {
  // 1e999 overflows to infinity, so it is refused like the literals.
  for (std::string_view value : {"Infinity", "-Infinity", "NaN", "[1, 1e999]"}) {
    writeText(file(".openclaw/openclaw.json"), "{gateway: {timeout: " + std::string(value) + "}}");
    auto out = openClawContent(file(".openclaw/openclaw.json"), options());
    ASSERT_FALSE(out) << value;
    EXPECT_EQ(out.error().message, "现有 " + shownInHome("~/.openclaw/openclaw.json") +
                                       " 含 Infinity 或 NaN,写回标准 JSON "
                                       "时无法保留,请先改为数字或字符串(已中止,未做改动)");
  }
}

// A file's content before and the JSON the generator must make of it (compared as values: member order is the
// writer's), with the warnings it must give.
struct JSONCase {
  std::string name;
  // nullopt means the file is removed before the case, not written empty.
  std::optional<std::string> before;  // nullopt: no file
  std::string after;
  std::vector<std::string> warnings;
  // An empty model means no model in this run, so the tool's own model stays as it was.
  std::string model = "gpt-5";
};

constexpr std::string_view kCommentWarning = "原文件含注释:写回为标准 JSON 后注释会丢失(已自动备份)";

TEST_F(GeneratorTest, GeminiSettingsSelectTheKeySignInAndTheModel) {
  // selectedType under security.auth is set to gemini-api-key, and a security that is not an
  // object is replaced; model.name is replaced and the model's other members kept. The older flat
  // form keeps its layout for selectedAuthType, but a text model becomes an object.
  const JSONCase cases[] = {
      {"absent",
       std::nullopt,
       R"({"model": {"name": "gpt-5"}, "security": {"auth": {"selectedType": "gemini-api-key"}}})",
       {}},
      {"other_settings_kept",
       R"({"general": {"vimMode": true, "preferredEditor": "code"}, "ui": {"theme": "GitHub"},
           "security": {"folderTrust": {"enabled": true}, "auth": {"selectedType": "oauth-personal", "useExternal": false}},
           "model": {"name": "gemini-2.5-pro", "maxSessionTurns": 20},
           "mcpServers": {"fs": {"command": "npx", "args": ["-y", "@mcp/fs"], "env": {"TOKEN": "$GH_TOKEN"}}}})",
       R"({"general": {"vimMode": true, "preferredEditor": "code"}, "ui": {"theme": "GitHub"},
           "security": {"folderTrust": {"enabled": true}, "auth": {"selectedType": "gemini-api-key", "useExternal": false}},
           "model": {"name": "gpt-5", "maxSessionTurns": 20},
           "mcpServers": {"fs": {"command": "npx", "args": ["-y", "@mcp/fs"], "env": {"TOKEN": "$GH_TOKEN"}}}})",
       {}},
      {"comments",
       "// written by hand\n{\n  \"ui\": {\"theme\": \"Dracula\"}, /* mine */\n  \"model\": {\"name\": \"x\"}\n}\n",
       R"({"ui": {"theme": "Dracula"}, "model": {"name": "gpt-5"}, "security": {"auth": {"selectedType": "gemini-api-key"}}})",
       {std::string(kCommentWarning)}},
      {"flat_form_of_older_versions",
       R"({"selectedAuthType": "oauth-personal", "model": "gemini-1.5-pro", "theme": "Dracula"})",
       R"({"selectedAuthType": "gemini-api-key", "model": {"name": "gpt-5"}, "theme": "Dracula",
           "security": {"auth": {"selectedType": "gemini-api-key"}}})",
       {}},
      {"no_model_leaves_the_model_alone",
       R"({"model": {"name": "gemini-2.5-flash"}, "security": "odd"})",
       R"({"model": {"name": "gemini-2.5-flash"}, "security": {"auth": {"selectedType": "gemini-api-key"}}})",
       {},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = file(".gemini/settings.json");
    // Removed before every case so the absent case really has no file.
    std::filesystem::remove(path);
    if (c.before) writeText(path, *c.before);
    auto out = geminiSettingsContent(path, options(c.model));
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(parsed(out->content), parsed(c.after));
    EXPECT_EQ(out->warnings, c.warnings);
  }
  std::filesystem::remove(file(".gemini/settings.json"));
  // Exact text for a fresh file pins the nesting and the indent.
  auto fresh = geminiSettingsContent(file(".gemini/settings.json"), options("gemini-2.5-pro"));
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->content,
            "{\n  \"model\": {\n    \"name\": \"gemini-2.5-pro\"\n  },\n  \"security\": {\n    \"auth\": {\n"
            "      \"selectedType\": \"gemini-api-key\"\n    }\n  }\n}\n");
}

TEST_F(GeneratorTest, GeminiEnvKeepsTheOtherLines) {
  writeText(file(".gemini/.env"), "# work account\nGOOGLE_CLOUD_PROJECT=proj\nGEMINI_API_KEY=AIza-real-key\n");
  // Other lines and comments stay; the key is rewritten in place and the missing base URL variable
  // is appended without /v1.
  auto out = geminiEnvContent(file(".gemini/.env"), options());
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->content,
            "# work account\nGOOGLE_CLOUD_PROJECT=proj\nGEMINI_API_KEY=sk-local\n"
            "GOOGLE_GEMINI_BASE_URL=http://127.0.0.1:8787\n");  // the root: the SDK adds /v1beta itself
  EXPECT_TRUE(out->warnings.empty());

  // A blank key writes the placeholder with its warning.
  out = geminiEnvContent(file(".gemini/.env"), options("", " "));
  ASSERT_TRUE(out);
  EXPECT_NE(out->content.find("\nGEMINI_API_KEY=corvane\n"), std::string::npos);
  EXPECT_EQ(out->warnings, std::vector<std::string>{"本机中转未设置访问 Key,已写入占位 Key(“corvane”)"});

  // A key no .env line can hold is refused rather than written so that Gemini CLI reads another one.
  out = geminiEnvContent(file(".gemini/.env"), options("", "a'b\"c`d"));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message, "无法写入 " + shownInHome("~/.gemini/.env") +
                                     ": GEMINI_API_KEY: 值同时含单引号、双引号和反引号,.env 无法原样保存");
}

TEST_F(GeneratorTest, OpenCodeProviderListsTheRelayModels) {
  const std::string ours_fresh = R"("corvane": {"npm": "@ai-sdk/openai-compatible", "name": "Corvane",
      "options": {"baseURL": "http://127.0.0.1:8787/v1", "apiKey": "sk-local"},
      "models": {"coder": {"name": "coder"}, "gpt-5": {"name": "gpt-5"}}})";
  // Only a missing file gets $schema. Our existing entry keeps its own options and model details
  // but has npm, name, baseURL and apiKey overwritten; models not in the list are dropped. Our id
  // is appended to enabled_providers and removed from disabled_providers.
  const JSONCase cases[] = {
      {"absent",
       std::nullopt,
       R"({"$schema": "https://opencode.ai/config.json", "model": "corvane/gpt-5", "provider": {)" + ours_fresh + "}}",
       {}},
      {"other_settings_kept",
       R"({"theme": "opencode", "autoupdate": false, "small_model": "anthropic/claude-haiku-4-5",
           "provider": {"anthropic": {"options": {"apiKey": "{env:ANTHROPIC_API_KEY}"}}},
           "mcp": {"fs": {"type": "local", "command": ["npx", "fs"]}}, "model": "anthropic/claude-sonnet-4-5"})",
       R"({"theme": "opencode", "autoupdate": false, "small_model": "anthropic/claude-haiku-4-5",
           "provider": {"anthropic": {"options": {"apiKey": "{env:ANTHROPIC_API_KEY}"}}, )" +
           ours_fresh + R"(},
           "mcp": {"fs": {"type": "local", "command": ["npx", "fs"]}}, "model": "corvane/gpt-5"})",
       {}},
      {"jsonc_comments_and_trailing_commas",
       "{\n  // my setup\n  \"theme\": \"tokyonight\",\n  \"share\": \"disabled\",\n}\n",
       R"({"theme": "tokyonight", "share": "disabled", "model": "corvane/gpt-5", "provider": {)" + ours_fresh + "}}",
       {std::string(kCommentWarning)}},
      {"our_old_entry_updated_not_replaced",
       R"({"model": "corvane/old-model", "provider": {"corvane": {"npm": "@ai-sdk/openai", "name": "Mine",
           "options": {"baseURL": "http://127.0.0.1:9999/v1", "apiKey": "old", "headers": {"X-Team": "a"}, "timeout": 60000},
           "models": {"gpt-5": {"name": "GPT 5", "limit": {"context": 400000, "output": 128000}},
                      "old-model": {"name": "old-model"}}}}})",
       R"({"model": "corvane/gpt-5", "provider": {"corvane": {"npm": "@ai-sdk/openai-compatible", "name": "Corvane",
           "options": {"baseURL": "http://127.0.0.1:8787/v1", "apiKey": "sk-local", "headers": {"X-Team": "a"}, "timeout": 60000},
           "models": {"coder": {"name": "coder"},
                      "gpt-5": {"name": "GPT 5", "limit": {"context": 400000, "output": 128000}}}}}})",
       {}},
      {"provider_allow_and_deny_lists",
       R"({"enabled_providers": ["anthropic"], "disabled_providers": ["corvane", "openai"]})",
       R"({"enabled_providers": ["anthropic", "corvane"], "disabled_providers": ["openai"], "model": "corvane/gpt-5",
           "provider": {)" +
           ours_fresh + "}}",
       {}},
      {"typed_model_joins_the_list_no_model_keeps_the_default",
       R"({"model": "anthropic/claude-sonnet-4-5"})",
       R"({"model": "anthropic/claude-sonnet-4-5", "provider": {"corvane": {"npm": "@ai-sdk/openai-compatible",
           "name": "Corvane", "options": {"baseURL": "http://127.0.0.1:8787/v1", "apiKey": "sk-local"},
           "models": {"coder": {"name": "coder"}, "gpt-5": {"name": "gpt-5"}}}}})",
       {},
       ""},
      {"pinned_model_not_in_the_list",
       std::nullopt,
       R"({"$schema": "https://opencode.ai/config.json", "model": "corvane/gpt-5@渠道", "provider": {"corvane": {
           "npm": "@ai-sdk/openai-compatible", "name": "Corvane",
           "options": {"baseURL": "http://127.0.0.1:8787/v1", "apiKey": "sk-local"},
           "models": {"coder": {"name": "coder"}, "gpt-5": {"name": "gpt-5"}, "gpt-5@渠道": {"name": "gpt-5@渠道"}}}}})",
       {},
       "gpt-5@渠道"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = file(".config/opencode/opencode.json");
    std::filesystem::remove(path);
    if (c.before) writeText(path, *c.before);
    Options o = options(c.model);
    // Trimmed, de-duplicated and with the blank dropped, this list gives "coder" and "gpt-5"; a
    // chosen model outside it, such as one with a suffix, is added.
    o.Models = {"coder", " gpt-5 ", "coder", ""};
    auto out = openCodeContent(path, o);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(parsed(out->content), parsed(c.after));
    EXPECT_EQ(out->warnings, c.warnings);
  }
  // An empty key gives the placeholder in our provider's options.
  auto placeholder = openCodeContent(file(".config/opencode/opencode.json"), options("gpt-5", ""));
  ASSERT_TRUE(placeholder);
  EXPECT_EQ(parsed(placeholder->content).at("provider").at("corvane").at("options").at("apiKey"), "corvane");
  EXPECT_EQ(placeholder->warnings, std::vector<std::string>{"本机中转未设置访问 Key,已写入占位 Key(“corvane”)"});
}

TEST_F(GeneratorTest, BrokenGeminiAndOpenCodeFilesAreRefused) {
  struct Case {
    std::string rel, text, message;
    Generator gen;
  };
  // Messages now compare whole, parser position included; column 20 is the "}" where a value
  // should start.
  const Case cases[] = {
      {".gemini/settings.json", "{\"model\": {\"name\": }",
       "现有 " + shownInHome("~/.gemini/settings.json") +
           " 不是可解析的 JSON(已中止,未做改动): JSON5 第 1 行第 20 列: 意外的字符 \"}\"",
       &geminiSettingsContent},
      {".gemini/settings.json", "[]",
       "现有 " + shownInHome("~/.gemini/settings.json") + " 不是可解析的 JSON(已中止,未做改动): JSON 顶层不是对象",
       &geminiSettingsContent},
      {".config/opencode/opencode.jsonc", "{\"provider\": {",
       "现有 " + shownInHome("~/.config/opencode/opencode.jsonc") +
           " 不是可解析的 JSON/JSONC(已中止,未做改动): JSON5 第 1 行第 15 列: 意外的结尾",
       &openCodeContent},
      {".config/opencode/opencode.json", "{\"x\": NaN}",
       "现有 " + shownInHome("~/.config/opencode/opencode.json") +
           " 含 Infinity 或 NaN,写回标准 JSON 时无法保留,请先改为数字或字符串(已中止,未做改动)",
       &openCodeContent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    writeText(file(c.rel), c.text);
    auto out = c.gen(file(c.rel), options());
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message, c.message);
  }
}

TEST(MarshalJSON, NumbersGoThroughDoublePrecision) {
  // 9007199254740993 is 2^53 + 1, which a double cannot hold.
  auto v = json::parse(R"({"big": 9007199254740993, "int": 30, "frac": 0.1, "neg": -5, "huge": 1e300})");
  ASSERT_TRUE(v);
  // Every number becomes a double, so the big integer rounds to 2^53, while 30 and -5 are still
  // printed without a fraction and 1e300 as 1e+300.
  numbersAsDoubles(*v);
  EXPECT_EQ(marshalJSON(*v),
            "{\n  \"big\": 9007199254740992,\n  \"frac\": 0.1,\n  \"huge\": 1e+300,\n  \"int\": 30,\n"
            "  \"neg\": -5\n}\n");
}

}  // namespace
}  // namespace corvane::toolcfg
