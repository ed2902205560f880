/*
 * Tests how tool options derive their values and file paths, how the current settings are read
 * back out of each tool's config files, and how per-tool status and the tool catalogue are
 * reported. Each test builds its own home in a TempDir and writes files there with writeText.
 * ScopedEnv swaps environment variables for a scope so the home lookup can be steered; declared
 * later means destroyed earlier, so nested overrides unwind in reverse order. DetectTest pins
 * Options::Home to its temporary directory, and detectCurrent is always given exactly the paths
 * toolPaths returned for the same id, in the same order.
 */
#include "toolcfg/detect.hpp"

#include <cstdlib>
#include <map>

#include <gtest/gtest.h>

#include "core/path_text.hpp"
#include "platform/environment.hpp"
#include "support/home_display.hpp"
#include "support/symlinks.hpp"
#include "support/temp_dir.hpp"
#include "toolcfg/catalogue.hpp"
#include "toolcfg/config_files.hpp"
#include "toolcfg/options.hpp"
#include "toolcfg/status.hpp"

namespace corvane::toolcfg {
namespace {

using corvane::testing::shownInHome;

using testing::TempDir;
using testing::writeText;

// Where the system names the user's home.
#ifdef _WIN32
constexpr const char* kHomeVariable = "USERPROFILE";
#else
// Setting this variable points the user-home fallback at a temporary directory without touching
// the real home.
constexpr const char* kHomeVariable = "HOME";
#endif

// Sets an environment variable for the scope and puts the old value back.
class ScopedEnv {
 public:
  // The current value is recorded before the new one is applied. An empty current value is kept as
  // "absent", so on destruction such a variable is unset rather than set back to empty. Passing
  // nullopt unsets the variable for the scope.
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (std::string old = platform::environmentVariable(name); !old.empty()) old_ = old;
    set(value);
  }
  // Restores through the same set(), so a recorded nullopt removes the variable again.
  ~ScopedEnv() { set(old_); }

 private:
  // One path for both directions: a value sets the variable, nullopt removes it.
  void set(const std::optional<std::string>& value) {
    if (value) {
      platform::setEnvironmentVariable(name_, *value);
    } else {
      platform::unsetEnvironmentVariable(name_);
    }
  }
  // Held as a pointer, not a copy; every caller here passes a string literal or kHomeVariable,
  // which outlive the object.
  const char* name_;
  std::optional<std::string> old_;
};

// Each case's input is streamed after a failed expectation so the failing input shows in the
// output.
TEST(ToolOptions, DerivedValues) {
  struct Case {
    std::string wire_in, wire_want;
  };
  // wireAPI() trims and lowercases, and anything other than "chat" becomes "responses": " Chat "
  // gives "chat", while "chatty" and "" both give "responses".
  for (const auto& c : {Case{" Chat ", "chat"}, Case{"CHAT", "chat"}, Case{"", "responses"},
                        Case{"responses", "responses"}, Case{"chatty", "responses"}}) {
    Options o;
    o.WireAPI = c.wire_in;
    EXPECT_EQ(o.wireAPI(), c.wire_want) << c.wire_in;
  }
  // keyVar() trims and uppercases, and only ANTHROPIC_API_KEY survives; "api_key" uppercases to
  // API_KEY, which is not recognised, so it falls back to ANTHROPIC_AUTH_TOKEN like the empty
  // string.
  for (const auto& c :
       {Case{"anthropic_api_key", "ANTHROPIC_API_KEY"}, Case{" ANTHROPIC_API_KEY ", "ANTHROPIC_API_KEY"},
        Case{"", "ANTHROPIC_AUTH_TOKEN"}, Case{"api_key", "ANTHROPIC_AUTH_TOKEN"}}) {
    Options o;
    o.KeyVar = c.wire_in;
    EXPECT_EQ(o.keyVar(), c.wire_want) << c.wire_in;
  }
  Options o;
  // baseURL() trims the blanks and then every trailing slash, not just one: all three go here.
  o.BaseURL = " http://127.0.0.1:8787/// ";
  EXPECT_EQ(o.baseURL(), "http://127.0.0.1:8787");
  // With ProviderID empty the provider is "corvane"; a set ProviderID is trimmed before use.
  EXPECT_EQ(o.provider(), "corvane");
  o.ProviderID = " relay ";
  EXPECT_EQ(o.provider(), "relay");
}

// Precedence is Options::Home, then CORVANE_HOME, then the user's home variable; directory c
// stands for the user's home throughout.
TEST(ToolOptions, HomeComesFromOptionsThenCorvaneHomeThenHOME) {
  TempDir a, b, c;
  ScopedEnv home(kHomeVariable, core::pathText(c.path()));
  {
    // With CORVANE_HOME removed, home() has only the user's home variable left.
    ScopedEnv corvane_home("CORVANE_HOME", std::nullopt);
    Options o;
    EXPECT_EQ(*o.home(), c.path());
  }
  // CORVANE_HOME is trimmed, so the padded value still resolves to b.
  ScopedEnv corvane_home("CORVANE_HOME", " " + core::pathText(b.path()) + " ");
  Options o;
  auto paths = o.toolPaths("codex");
  ASSERT_TRUE(paths);
  // "codex" owns two files, config first and auth second; callers index them by this position.
  EXPECT_EQ(*paths, (std::vector{b.path() / ".codex" / "config.toml", b.path() / ".codex" / "auth.json"}));
  EXPECT_EQ(o.toolPaths("claude")->at(0), b.path() / ".claude" / "settings.json");
  EXPECT_EQ(o.toolPaths("openclaw")->at(0), b.path() / ".openclaw" / "openclaw.json");
  // A non-empty Options::Home beats the CORVANE_HOME set above.
  o.Home = core::pathText(a.path());
  EXPECT_EQ(o.toolPaths("claude")->at(0), a.path() / ".claude" / "settings.json");
  // An id outside the catalogue, even one that looks like a path, is an error rather than a
  // directory joined onto home.
  auto unknown = o.toolPaths("../claude");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "未知工具: ../claude");
}

// Gemini CLI and opencode have variables of their own for where their files are; they count for the user's own
// home only, never for a home the options or CORVANE_HOME name.
TEST(ToolOptions, GeminiAndOpenCodeFollowTheirOwnVariablesInTheUsersHome) {
  // user stands for the user's home, corvane for a home named by the options or CORVANE_HOME.
  TempDir user, gemini_home, xdg, corvane;
  ScopedEnv home(kHomeVariable, core::pathText(user.path()));
  ScopedEnv no_corvane_home("CORVANE_HOME", std::nullopt);
  Options o;
  {
    // With neither variable set, both tools resolve under the user's home; for "gemini" the .env
    // comes first and settings.json second.
    ScopedEnv g("GEMINI_CLI_HOME", std::nullopt);
    ScopedEnv x("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(*o.toolPaths("gemini"),
              (std::vector{user.path() / ".gemini" / ".env", user.path() / ".gemini" / "settings.json"}));
    EXPECT_EQ(*o.toolPaths("opencode"), std::vector{user.path() / ".config" / "opencode" / "opencode.json"});
  }
  // GEMINI_CLI_HOME replaces the directory that .gemini sits in, while XDG_CONFIG_HOME replaces
  // the whole .config directory, so "opencode" sits directly under it.
  ScopedEnv g("GEMINI_CLI_HOME", core::pathText(gemini_home.path()));
  ScopedEnv x("XDG_CONFIG_HOME", core::pathText(xdg.path()));
  EXPECT_EQ(o.toolPaths("gemini")->at(1), gemini_home.path() / ".gemini" / "settings.json");
  EXPECT_EQ(o.toolPaths("opencode")->at(0), xdg.path() / "opencode" / "opencode.json");
  {
    ScopedEnv relative("XDG_CONFIG_HOME", "cfg");  // not a place: ignored
    EXPECT_EQ(o.toolPaths("opencode")->at(0), user.path() / ".config" / "opencode" / "opencode.json");
  }

  // opencode reads opencode.jsonc over opencode.json: once it is there it is the file; a backup of either name
  // can come back.
  writeText(xdg.path() / "opencode" / "opencode.jsonc", "{}");
  // toolPaths looks at the disk when called: the same Options gave the .json path before this file
  // was written.
  EXPECT_EQ(*o.toolPaths("opencode"), std::vector{xdg.path() / "opencode" / "opencode.jsonc"});
  EXPECT_EQ(*o.restorablePaths("opencode"),
            (std::vector{xdg.path() / "opencode" / "opencode.json", xdg.path() / "opencode" / "opencode.jsonc"}));

  // With Home set, both tool variables are ignored even though they are still set in this scope.
  o.Home = core::pathText(corvane.path());
  EXPECT_EQ(o.toolPaths("gemini")->at(0), corvane.path() / ".gemini" / ".env");
  EXPECT_EQ(o.toolPaths("opencode")->at(0), corvane.path() / ".config" / "opencode" / "opencode.json");
  o.Home.clear();
  // The same holds for CORVANE_HOME once Home is cleared again.
  ScopedEnv corvane_home("CORVANE_HOME", core::pathText(corvane.path()));
  EXPECT_EQ(o.toolPaths("gemini")->at(0), corvane.path() / ".gemini" / ".env");
}

TEST(ToolFiles, ReadConfigDropsTheByteOrderMark) {
  TempDir dir;
  writeText(dir / "a.json", "\xEF\xBB\xBF{}");
  // Only the complete three-byte mark is stripped; a file starting with just its first two bytes
  // is returned unchanged.
  writeText(dir / "b.json", "\xEF\xBB{}");
  EXPECT_EQ(*readConfig(dir / "a.json"), "{}");
  EXPECT_EQ(*readConfig(dir / "b.json"), "\xEF\xBB{}");  // not a whole mark
  // A missing file gives an error value, not empty text.
  EXPECT_FALSE(readConfig(dir / "missing.json"));
}

TEST(ToolFiles, DisplayShortensPathsInsideHome) {
  struct Case {
    std::string path, home, want;
  };
  // shownInHome gives the expected home-relative form, so these cases hold on either platform.
  const Case cases[] = {
      {"/home/u/.codex/config.toml", "/home/u", shownInHome("~/.codex/config.toml")},
      {"/home/u/.codex/config.toml", "/home/u/", shownInHome("~/.codex/config.toml")},
      {"/home/other/.codex/config.toml", "/home/u", "/home/other/.codex/config.toml"},
      {"/home/user2/x", "/home/u", "/home/user2/x"},  // a shared prefix is not containment
      {"/etc/x", "", "/etc/x"},
  };
  // An empty home turns shortening off entirely, and a home with a trailing separator shortens the
  // same as one without.
  for (const auto& c : cases) EXPECT_EQ(display(c.path, c.home), c.want) << c.path;
}

class DetectTest : public ::testing::Test {
 protected:
  // Fresh Options on every call, so the result depends only on home_ and on what is on disk right
  // then; the dereference assumes the id is in the catalogue.
  std::vector<std::filesystem::path> paths(const std::string& id) {
    Options o;
    o.Home = home_.path().string();
    return *o.toolPaths(id);
  }
  TempDir home_;
};

// Missing files must give empty values; unparseable files must give no URL and no key. The model
// is not checked after the garbage write.
TEST_F(DetectTest, NothingThereOrGarbageGivesEmptyValues) {
  for (const char* id : {"claude", "codex", "openclaw", "gemini", "opencode"}) {
    Current c = detectCurrent(id, paths(id));
    EXPECT_TRUE(c.base_url.empty() && c.model.empty() && !c.key_set) << id;
    // Every file of the tool is garbled, so a two-file tool cannot fall back on an intact second
    // file.
    for (const auto& p : paths(id)) writeText(p, "\x01{not: json");
    c = detectCurrent(id, paths(id));
    EXPECT_TRUE(c.base_url.empty() && !c.key_set) << id;
  }
}

TEST_F(DetectTest, Claude) {
  struct Case {
    std::string name, text, base_url, model;
    bool key_set;
  };
  // The sonnet slot is taken as the model before the opus slot; a blank sonnet falls through to
  // opus, whose value comes back untrimmed. key_set needs a non-empty string in the token or the
  // API-key variable, and non-string values count as absent.
  const Case cases[] = {
      {"full_with_bom",
       "\xEF\xBB\xBF{\"env\": {\"ANTHROPIC_BASE_URL\": \"http://127.0.0.1:8787\", \"ANTHROPIC_AUTH_TOKEN\": \"k\","
       " \"ANTHROPIC_DEFAULT_SONNET_MODEL\": \"s\", \"ANTHROPIC_DEFAULT_OPUS_MODEL\": \"o\"}}",
       "http://127.0.0.1:8787", "s", true},
      {"blank_sonnet_falls_to_opus",
       R"({"env": {"ANTHROPIC_DEFAULT_SONNET_MODEL": "  ", "ANTHROPIC_DEFAULT_OPUS_MODEL": " o "}})", "", " o ", false},
      {"empty_token_then_api_key", R"({"env": {"ANTHROPIC_AUTH_TOKEN": "", "ANTHROPIC_API_KEY": "k"}})", "", "", true},
      {"non_text_values", R"({"env": {"ANTHROPIC_BASE_URL": 1, "ANTHROPIC_API_KEY": true}})", "", "", false},
      {"env_not_object", R"({"env": "x", "permissions": {}})", "", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case overwrites the same file, so nothing carries over between cases.
    writeText(paths("claude")[0], c.text);
    Current got = detectCurrent("claude", paths("claude"));
    EXPECT_EQ(got.base_url, c.base_url);
    EXPECT_EQ(got.model, c.model);
    EXPECT_EQ(got.key_set, c.key_set);
  }
}

TEST_F(DetectTest, Codex) {
  auto p = paths("codex");
  // CRLF line endings and a trailing TOML comment must not leak into the values; base_url comes
  // from the table model_provider names, not the first model_providers table in the file.
  writeText(
      p[0],
      "model = \"gpt-5\"\r\nmodel_provider = \"corvane\"\r\n[model_providers.other]\r\nbase_url = \"https://x\"\r\n"
      "[model_providers.corvane]\r\nbase_url = \"http://127.0.0.1:8787/v1\" # ours\r\n");
  // The key is read from OPENAI_API_KEY in auth.json; other members, such as a null one, are
  // ignored.
  writeText(p[1], R"({"OPENAI_API_KEY": "sk", "tokens": null})");
  Current got = detectCurrent("codex", p);
  EXPECT_EQ(got.model, "gpt-5");
  EXPECT_EQ(got.base_url, "http://127.0.0.1:8787/v1");
  EXPECT_TRUE(got.key_set);

  // model_provider names a table that does not exist, so base_url is empty even though a corvane
  // table is present.
  writeText(p[0], "model_provider = \"gone\"\n[model_providers.corvane]\nbase_url = \"http://127.0.0.1:8787/v1\"\n");
  // An empty key string counts as no key.
  writeText(p[1], R"({"OPENAI_API_KEY": ""})");
  got = detectCurrent("codex", p);
  EXPECT_EQ(got.base_url, "");
  EXPECT_FALSE(got.key_set);
}

TEST_F(DetectTest, ClaudeSlotsAndKeyVariableAreWhatTheFileHolds) {
  struct Case {
    std::string name, env;
    std::map<std::string, std::string> slots;
    std::string key_var;
  };
  // HAIKU maps to the small_model slot and the _NAME variant is not a slot. key_var names the
  // variable holding a non-empty key, preferring ANTHROPIC_AUTH_TOKEN when both hold one; when
  // neither holds one, a variable set to an empty string is still named, and a non-string value
  // names nothing.
  const Case cases[] = {
      {"every_slot",
       R"("ANTHROPIC_MODEL": "m", "ANTHROPIC_DEFAULT_OPUS_MODEL": "o", "ANTHROPIC_DEFAULT_SONNET_MODEL": "s",
          "ANTHROPIC_DEFAULT_HAIKU_MODEL": "h", "ANTHROPIC_DEFAULT_FABLE_MODEL": "f", "CLAUDE_CODE_SUBAGENT_MODEL": "a",
          "ANTHROPIC_DEFAULT_HAIKU_MODEL_NAME": "ignored", "ANTHROPIC_API_KEY": "k")",
       {{"model", "m"},
        {"opus_model", "o"},
        {"sonnet_model", "s"},
        {"small_model", "h"},
        {"fable_model", "f"},
        {"sub_model", "a"}},
       "ANTHROPIC_API_KEY"},
      {"blank_and_non_text_slots_are_left_out",
       R"("ANTHROPIC_MODEL": " ", "ANTHROPIC_DEFAULT_OPUS_MODEL": 5, "ANTHROPIC_DEFAULT_HAIKU_MODEL": "h",
          "ANTHROPIC_AUTH_TOKEN": "t", "ANTHROPIC_API_KEY": "k")",
       {{"small_model", "h"}},
       "ANTHROPIC_AUTH_TOKEN"},
      {"the_variable_holding_a_key_wins",
       R"("ANTHROPIC_AUTH_TOKEN": "", "ANTHROPIC_API_KEY": "k")",
       {},
       "ANTHROPIC_API_KEY"},
      {"an_empty_variable_still_names_it", R"("ANTHROPIC_API_KEY": "")", {}, "ANTHROPIC_API_KEY"},
      {"no_key_variable", R"("ANTHROPIC_API_KEY": 1)", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeText(paths("claude")[0], "{\"env\": {" + c.env + "}}");
    const Current got = detectCurrent("claude", paths("claude"));
    EXPECT_EQ(got.slots, c.slots);
    EXPECT_EQ(got.key_var, c.key_var);
    // currentJSON leaves slots and key_var out when they are empty rather than writing empty
    // values.
    const json::object j = currentJSON(got);
    EXPECT_EQ(j.contains("slots"), !c.slots.empty());
    EXPECT_EQ(j.contains("key_var"), !c.key_var.empty());
  }
}

TEST_F(DetectTest, CodexProviderInEveryFormAFileCanGiveIt) {
  // Three TOML spellings of the same lookup: an inline table under [model_providers], dotted keys
  // at top level, and a quoted table name matching a single-quoted provider id that itself holds a
  // dot.
  const std::string_view tables[] = {
      "model_provider = \"corvane\"\n[model_providers]\ncorvane = { base_url = \"http://127.0.0.1:8787/v1\" }\n",
      "model_provider = \"corvane\"\nmodel_providers.corvane.base_url = \"http://127.0.0.1:8787/v1\"\n",
      "model_provider = 'my.relay'\n[model_providers.\"my.relay\"]\nbase_url = \"http://127.0.0.1:8787/v1\"\n",
  };
  for (auto text : tables) {
    writeText(paths("codex")[0], std::string(text));
    EXPECT_EQ(detectCurrent("codex", paths("codex")).base_url, "http://127.0.0.1:8787/v1") << text;
  }
}

// A link planted where a tool's file belongs is not read through when it leads out of the tool's directory.
TEST_F(DetectTest, LinksOutOfTheToolDirectoryAreNotRead) {
  SKIP_WITHOUT_SYMLINKS();
  writeText(home_.path() / "secret" / "settings.json", R"({"env": {"ANTHROPIC_BASE_URL": "http://leak"}})");
  std::filesystem::create_directories(home_.path() / ".claude");
  // The link sits where the claude settings file belongs but points into secret, outside .claude.
  std::filesystem::create_symlink(home_.path() / "secret" / "settings.json", paths("claude")[0]);
  // detectCurrent treats the refused file like a missing one, while readConfig reports why.
  EXPECT_EQ(detectCurrent("claude", paths("claude")).base_url, "");
  auto read = readConfig(paths("claude")[0]);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "拒绝读写 " + paths("claude")[0].string() + ": 它是指向工具目录之外的符号链接");

  // The tool directory itself a link.
  std::filesystem::create_directory_symlink(home_.path() / "secret", home_.path() / ".codex");
  // With the whole .codex directory a link, even the ordinary file under it is refused, and the
  // message differs from the one for a file link.
  writeText(home_.path() / "secret" / "config.toml", "model = \"leak\"\n");
  EXPECT_EQ(detectCurrent("codex", paths("codex")).model, "");
  read = readConfig(paths("codex")[0]);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "拒绝读写 " + paths("codex")[0].string() + ": 所在的工具目录是符号链接");

  // A link that stays inside the directory is followed; so is a link to a missing file there.
  writeText(home_.path() / ".openclaw" / "mine.json", R"({"agents": {"defaults": {"model": "x/y"}}})");
  // A relative target resolves against the link's own directory, so it stays inside .openclaw and
  // is followed; toolFileTarget returns the canonical target.
  std::filesystem::create_symlink("mine.json", paths("openclaw")[0]);
  EXPECT_EQ(detectCurrent("openclaw", paths("openclaw")).model, "x/y");
  EXPECT_EQ(*toolFileTarget(paths("openclaw")[0]),
            std::filesystem::canonical(home_.path() / ".openclaw" / "mine.json"));
}

#ifndef _WIN32  // a named pipe in a directory is a Linux thing
TEST_F(DetectTest, OnlyRegularFilesAreRead) {
  std::filesystem::create_directories(home_.path() / ".claude");
  ASSERT_EQ(::mkfifo(paths("claude")[0].c_str(), 0600), 0);  // opened for reading, it would block forever
  auto read = readConfig(paths("claude")[0]);
  ASSERT_FALSE(read);
  // The check must come before any open, or the test would hang on the pipe instead of failing.
  EXPECT_EQ(read.error().message, paths("claude")[0].string() + " 不是普通文件");
  // detectCurrent turns the refusal into empty values.
  EXPECT_EQ(detectCurrent("claude", paths("claude")).base_url, "");
}
#endif

TEST_F(DetectTest, OpenClawTakesTheFirstProviderInSortedOrder) {
  struct Case {
    std::string name, text, base_url, model;
    bool key_set;
  };
  // Provider keys are visited in sorted order, so "a" wins although "b" comes first in the text;
  // the model is the first id in that provider's models. Non-objects and empty objects are
  // skipped, but "c" counts with only an apiKey. agents.defaults.model overrides the provider's
  // model in object form (primary) or as text, except when the text is blank.
  const Case cases[] = {
      {"sorted_providers", R"({"models": {"providers": {"b": {"baseUrl": "http://b"}, "a": {"baseUrl": "http://a",
        "models": [{"id": "m-a"}]}}}})",
       "http://a", "m-a", false},
      {"skips_empty_and_non_objects", R"({"models": {"providers": {"a": 1, "b": {}, "c": {"apiKey": "k"}}}})", "", "",
       true},
      {"agents_primary_wins", R"({
         // JSON5 comments and trailing commas
         "models": {"providers": {"corvane": {"baseUrl": "http://127.0.0.1:8787/v1", "apiKey": "k",
           "models": [{"id": "gpt-5"},],}}},
         "agents": {"defaults": {"model": {"primary": "corvane/gpt-5", "fallbacks": []}}},
       })",
       "http://127.0.0.1:8787/v1", "corvane/gpt-5", true},
      {"agents_text_model", R"({"agents": {"defaults": {"model": "x/y"}}})", "", "x/y", false},
      {"blank_agents_model_keeps_provider_model",
       R"({"models": {"providers": {"a": {"baseUrl": "u", "models": [{"id": "m"}]}}}, "agents": {"defaults": {"model": " "}}})",
       "u", "m", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeText(paths("openclaw")[0], c.text);
    Current got = detectCurrent("openclaw", paths("openclaw"));
    EXPECT_EQ(got.base_url, c.base_url);
    EXPECT_EQ(got.model, c.model);
    EXPECT_EQ(got.key_set, c.key_set);
  }
}

// The model under the provider a "provider/model" default names is the slot the console starts from.
TEST_F(DetectTest, OpenClawModelUnderItsProvider) {
  // The default names a provider and a model joined by a slash; the model part, suffix included,
  // becomes the slot.
  writeText(paths("openclaw")[0], R"({"models": {"providers": {"corvane": {"baseUrl": "u"}}},
      "agents": {"defaults": {"model": {"primary": "corvane/gpt-5@渠道"}}}})");
  EXPECT_EQ(detectCurrent("openclaw", paths("openclaw")).slots,
            (std::map<std::string, std::string>{{"model", "gpt-5@渠道"}}));
  // The third argument names the provider to match, so with "relay" the corvane default gives no
  // slot.
  EXPECT_EQ(detectCurrent("openclaw", paths("openclaw"), "relay").slots.size(), 0u);
  // The default names the ollama provider, not ours, so no slot comes out although a corvane entry
  // exists.
  writeText(paths("openclaw")[0], R"({"models": {"providers": {"corvane": {"baseUrl": "u"}, "ollama": {}}},
      "agents": {"defaults": {"model": "ollama/qwen3"}}})");
  EXPECT_TRUE(detectCurrent("openclaw", paths("openclaw")).slots.empty());
}

TEST_F(DetectTest, Gemini) {
  struct Case {
    std::string name, env, settings, base_url, model;
    bool key_set;
  };
  // .env lines may carry export, quotes and trailing comments, and settings.json may carry line
  // comments; the model is read from model.name or from a plain text model. For a repeated
  // variable the last assignment wins, an empty key is no key, and GOOGLE_API_KEY does not count.
  const Case cases[] = {
      {"ours", "# mine\nexport GEMINI_API_KEY='sk-local'\nGOOGLE_GEMINI_BASE_URL=http://127.0.0.1:8787 # corvane\n",
       "// comment\n{\"model\": {\"name\": \"gemini-2.5-pro\"}, \"security\": {\"auth\": {\"selectedType\": "
       "\"gemini-api-key\"}}}",
       "http://127.0.0.1:8787", "gemini-2.5-pro", true},
      {"last_assignment_wins_and_empty_key",
       "GOOGLE_GEMINI_BASE_URL=http://a\nGEMINI_API_KEY=\nGOOGLE_GEMINI_BASE_URL=http://b\n",
       R"({"model": "gemini-1.5-pro"})", "http://b", "gemini-1.5-pro", false},
      {"nothing_of_ours", "GOOGLE_API_KEY=AIza\n", R"({"model": {"maxSessionTurns": 3}})", "", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeText(paths("gemini")[0], c.env);
    writeText(paths("gemini")[1], c.settings);
    const Current got = detectCurrent("gemini", paths("gemini"));
    EXPECT_EQ(got.base_url, c.base_url);
    EXPECT_EQ(got.model, c.model);
    EXPECT_EQ(got.key_set, c.key_set);
  }
}

TEST_F(DetectTest, OpenCodeReadsTheProviderOfTheDefaultModel) {
  struct Case {
    std::string name, text, base_url, model, slot;
    bool key_set;
  };
  // The provider of the default model supplies base_url and key. When the default names a provider
  // with no entry, our corvane entry is read instead; with no default model at all the URL stays
  // empty, though ours still supplies the key.
  const Case cases[] = {
      {"ours_in_jsonc",
       R"({
         // the relay
         "provider": {"anthropic": {"options": {"baseURL": "https://api.anthropic.com/v1", "apiKey": "a"}},
                      "corvane": {"options": {"baseURL": "http://127.0.0.1:8787/v1", "apiKey": "k"},},},
         "model": "corvane/gpt-5",
       })",
       "http://127.0.0.1:8787/v1", "corvane/gpt-5", "gpt-5", true},
      {"another_provider_is_the_default",
       R"({"provider": {"anthropic": {"options": {"baseURL": "https://api.anthropic.com/v1"}},
           "corvane": {"options": {"baseURL": "http://127.0.0.1:8787/v1"}}}, "model": "anthropic/claude"})",
       "https://api.anthropic.com/v1", "anthropic/claude", "", false},
      {"default_names_no_entry_so_ours_is_read",
       R"({"provider": {"corvane": {"options": {"baseURL": "http://127.0.0.1:8787/v1", "apiKey": ""}}},
           "model": "openai/gpt-5"})",
       "http://127.0.0.1:8787/v1", "openai/gpt-5", "", false},
      {"no_model", R"({"provider": {"corvane": {"options": {"apiKey": "k"}}}})", "", "", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeText(paths("opencode")[0], c.text);
    const Current got = detectCurrent("opencode", paths("opencode"));
    EXPECT_EQ(got.base_url, c.base_url);
    EXPECT_EQ(got.model, c.model);
    EXPECT_EQ(got.key_set, c.key_set);
    // The model slot is the part after the slash, and it is set only when the default model's
    // provider is ours.
    EXPECT_EQ(got.slots.count("model") ? got.slots.at("model") : "", c.slot);
  }
}

TEST_F(DetectTest, StatusOfReportsFilesAndWhetherTheToolPointsHere) {
  Options o;
  o.Home = home_.path().string();
  // No /v1 here, yet the file's base_url ending in /v1 still counts as pointing here.
  o.BaseURL = "http://127.0.0.1:8787";
  writeText(paths("codex")[0],
            "model_provider = \"corvane\"\n[model_providers.corvane]\nbase_url = \"http://127.0.0.1:8787/v1\"\n");
  auto s = StatusOf("codex", o);
  ASSERT_TRUE(s) << s.error().message;
  ASSERT_EQ(s->files.size(), 2u);
  EXPECT_EQ(s->files[0].display, shownInHome("~/.codex/config.toml"));
  EXPECT_TRUE(s->files[0].exists);
  EXPECT_GT(s->files[0].size, 0);
  // The value depends on the file's time, so only its width is compared against a fixed date-time
  // layout.
  EXPECT_EQ(s->files[0].mod_time.size(), std::string_view("2025-03-07 14:25:30").size());
  EXPECT_FALSE(s->files[1].exists);
  EXPECT_TRUE(s->current.points_here);
  EXPECT_EQ(s->backups, 0);

  json::object j = statusJSON(*s);
  EXPECT_EQ(j.at("id"), "codex");
  // A missing file's entry leaves mod_time out, and current leaves model out because the file
  // names none.
  EXPECT_FALSE(j.at("files").as_array()[1].as_object().contains("mod_time"));
  EXPECT_FALSE(j.at("current").as_object().contains("model"));

  // The named provider has no table, so there is no base_url to match.
  writeText(paths("codex")[0], "model_provider = \"missing\"\n");
  EXPECT_FALSE(StatusOf("codex", o)->current.points_here);
  o.BaseURL = "";
  writeText(paths("codex")[0], "model_provider = \"corvane\"\n[model_providers.corvane]\nbase_url = \"http://x\"\n");
  EXPECT_FALSE(StatusOf("codex", o)->current.points_here);  // an empty server address matches nothing

  auto unknown = StatusOf("vim", o);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "未知工具: vim");
}

TEST(ToolCatalogue, FiveToolsInOrder) {
  // Order is part of the contract: the expectations below index catalogue() by position.
  ASSERT_EQ(catalogue().size(), 5u);
  EXPECT_EQ(catalogue()[0].id, "claude");
  EXPECT_EQ(catalogue()[1].files, (std::vector<std::string>{"~/.codex/config.toml", "~/.codex/auth.json"}));
  EXPECT_EQ(catalogue()[2].name, "OpenClaw");
  EXPECT_EQ(catalogue()[3].files, (std::vector<std::string>{"~/.gemini/.env", "~/.gemini/settings.json"}));
  EXPECT_EQ(catalogue()[4].id, "opencode");
  // findTool returns a pointer into catalogue() itself, matches the id case-sensitively and gives
  // nullptr otherwise.
  EXPECT_EQ(findTool("codex"), &catalogue()[1]);
  EXPECT_EQ(findTool("Codex"), nullptr);
}

}  // namespace
}  // namespace corvane::toolcfg
