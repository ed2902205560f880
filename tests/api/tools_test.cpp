// The client-tool endpoints over the real route table, writing into a temporary home directory.

#include "api/tools.hpp"

#include <cstdlib>
#include <optional>
#include <tuple>

#include <gtest/gtest.h>

#include "app.hpp"
#include "config/config.hpp"
#include "core/log.hpp"
#include "core/path_text.hpp"
#include "core/strings.hpp"
#include "platform/environment.hpp"
#include "support/home_display.hpp"
#include "support/http_client.hpp"
#include "support/symlinks.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

namespace corvane::api {
namespace {

using corvane::testing::fetch;
using corvane::testing::readText;
using corvane::testing::shownInHome;
using corvane::testing::TempDir;
using corvane::testing::TestServer;
using corvane::testing::writeText;

class ToolsApiTest : public ::testing::Test {
 protected:
  // The tools' files live in a home of the test's own, named by CORVANE_HOME: a request may name no other.
  void SetUp() override {
    log::setSink([this](std::string_view line) { log_.emplace_back(line); });
    if (std::string old = platform::environmentVariable("CORVANE_HOME"); !old.empty()) old_home_ = old;
    platform::setEnvironmentVariable("CORVANE_HOME", core::pathText(dir_ / "home"));
  }
  void TearDown() override {
    server_.reset();
    log::setSink(nullptr);
    if (old_home_) {
      platform::setEnvironmentVariable("CORVANE_HOME", *old_home_);
    } else {
      platform::unsetEnvironmentVariable("CORVANE_HOME");
    }
  }
  void start(config::Config cfg = {}) {
    cfg.port = 9123;
    config::normalize(cfg);
    app_ = App::New(cfg, dir_ / "data" / "config.json");
    server_ = std::make_unique<TestServer>(app_->Routes());
  }
  std::pair<long, json::value> call(const std::string& method, const std::string& path, const std::string& body = "") {
    auto res = fetch(
        {.method = method, .url = server_->url(path), .headers = {"Content-Type: application/json"}, .body = body});
    auto v = json::parse(res.body);
    return {res.status, v.ok() ? *v : json::value()};
  }
  std::string homeBody(const std::string& extra = "") const {
    return R"({"home":")" + (dir_ / "home").string() + "\"" + extra + "}";
  }
  static std::string message(const json::value& answer) {
    return std::string(answer.at("error").at("message").as_string());
  }

  TempDir dir_;
  std::unique_ptr<App> app_;
  std::unique_ptr<TestServer> server_;
  std::vector<std::string> log_;
  std::optional<std::string> old_home_;
};

TEST_F(ToolsApiTest, ApplyWritesBacksUpAndRestoresTheNewest) {
  start();
  const auto settings = dir_ / "home" / ".claude" / "settings.json";
  writeText(settings, R"j({"permissions": {"deny": ["Read(.env)"]}})j");

  auto [status, plan] = call("POST", "/api/tools/claude/preview", homeBody(R"(, "model": "gpt-5", "api_key": "sk-x")"));
  ASSERT_EQ(status, 200) << json::serialize(plan);
  EXPECT_EQ(plan.at("files").at(0).at("display"), json::value(shownInHome("~/.claude/settings.json")));
  EXPECT_TRUE(plan.at("files").at(0).at("changed").as_bool());

  auto [put_status, result] = call("PUT", "/api/tools/claude", homeBody(R"(, "model": "gpt-5", "api_key": "sk-x")"));
  ASSERT_EQ(put_status, 200) << json::serialize(result);
  const std::string backup_dir(result.at("backup_dir").as_string());
  EXPECT_EQ(std::filesystem::path(backup_dir).parent_path(), dir_ / "data" / "tool_backups" / "claude");
  EXPECT_NE(readText(settings).find("\"ANTHROPIC_BASE_URL\": \"http://127.0.0.1:9123\""), std::string::npos);
  ASSERT_FALSE(log_.empty());
  EXPECT_NE(log_.back().find("[tools] 已写入 claude 配置: [" + settings.string() + "](备份 " + backup_dir + ")"),
            std::string::npos)
      << log_.back();

  auto [list_status, list] = call("GET", "/api/tools/claude/backups");
  ASSERT_EQ(list_status, 200);
  EXPECT_EQ(list.at("backups").as_array().size(), 1u);
  EXPECT_EQ(list.at("dir").as_string(), (dir_ / "data" / "tool_backups" / "claude").string());

  auto [restore_status, restored] = call("POST", "/api/tools/claude/restore", homeBody());
  ASSERT_EQ(restore_status, 200) << json::serialize(restored);
  EXPECT_EQ(restored.at("backup").as_string(), std::filesystem::path(backup_dir).filename().string());
  EXPECT_EQ(readText(settings), R"j({"permissions": {"deny": ["Read(.env)"]}})j");
}

TEST_F(ToolsApiTest, RequestIdsNeverNameOtherDirectories) {
  start();
  writeText(dir_ / "data" / "tool_backups" / "x" / "settings.json", "{}");
  struct Case {
    std::string method, path, message;
  };
  const Case cases[] = {
      {"POST", "/api/tools/claude/restore?backup=..%2Fx", "备份不存在: ../x"},
      {"POST", "/api/tools/claude/restore?backup=..", "备份不存在: .."},
      {"POST", "/api/tools/claude/restore", "没有可用的备份"},
      {"POST", "/api/tools/x/restore?backup=settings.json", "未知工具: x"},  // a directory under the root, not a tool
      {"GET", "/api/tools/vim/backups", "未知工具: vim"},
      {"PUT", "/api/tools/vim", "未知工具: vim"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto [status, answer] = call(c.method, c.path, homeBody());
    EXPECT_EQ(status, 400);
    if (status == 400) {
      EXPECT_EQ(message(answer), c.message);
    }
  }
}

TEST_F(ToolsApiTest, ListShowsEveryToolWithTheServerFacts) {
  config::Config cfg;
  config::Channel a;
  a.id = "a";
  a.name = "a";
  a.base_url = "https://a.example.com/v1";
  a.enabled = true;
  a.models = {" gpt-5 ", "o3", ""};
  config::Channel b = a;
  b.id = "b";
  b.name = "b";
  b.models = {"o3", "qwen3"};
  config::Channel off = a;
  off.id = "c";
  off.name = "c";
  off.enabled = false;
  off.models = {"hidden"};
  cfg.channels = {a, off, b};
  config::ModelRoute alias;
  alias.id = "r1";
  alias.name = "coder";
  alias.target = "qwen3";
  alias.enabled = true;
  config::ModelRoute unused = alias;
  unused.id = "r2";
  unused.name = "unused";
  unused.enabled = false;
  cfg.routes = {alias, unused};
  start(cfg);
  auto [status, answer] = call("GET", "/api/tools");
  ASSERT_EQ(status, 200);
  EXPECT_EQ(answer.at("base_url"), "http://127.0.0.1:9123");
  EXPECT_EQ(answer.at("models"), (json::array{"gpt-5", "o3", "qwen3"}));
  EXPECT_EQ(answer.at("backup_dir").as_string(), (dir_ / "data" / "tool_backups").string());
  const auto& tools = answer.at("tools").as_array();
  ASSERT_EQ(tools.size(), 5u);
  EXPECT_EQ(tools[1].at("id"), "codex");
  EXPECT_EQ(tools[1].at("files"), (json::array{"~/.codex/config.toml", "~/.codex/auth.json"}));
  EXPECT_EQ(tools[1].at("status").at("files").as_array().size(), 2u);
  EXPECT_TRUE(tools[1].at("backups").is_null());
  EXPECT_EQ(tools[3].at("id"), "gemini");
  EXPECT_EQ(tools[4].at("status").at("files").at(0).at("path").as_string(),
            (dir_ / "home" / ".config" / "opencode" / "opencode.json").string());

  // opencode's provider lists what a client can name: the enabled aliases and the enabled channels' models.
  auto [preview_status, plan] = call("POST", "/api/tools/opencode/preview", R"({"model": "coder"})");
  ASSERT_EQ(preview_status, 200) << json::serialize(plan);
  auto written = json::parse(plan.at("files").at(0).at("content").as_string());
  ASSERT_TRUE(written);
  json::array names;
  for (const auto& kv : written->at("provider").at("corvane").at("models").as_object()) names.emplace_back(kv.key());
  EXPECT_EQ(names, (json::array{"coder", "gpt-5", "o3", "qwen3"}));
  EXPECT_EQ(written->at("model"), "corvane/coder");
  EXPECT_EQ(written->at("provider").at("corvane").at("options").at("baseURL"), "http://127.0.0.1:9123/v1");
}

TEST_F(ToolsApiTest, HomeIsTheUsersOrCorvaneHomeOnly) {
  start();
  writeText(dir_ / "elsewhere" / ".claude" / "settings.json", R"({"env": {"SECRET": "s3cret"}})");
  const std::string cases[] = {
      (dir_ / "elsewhere").string(),       "/etc", "relative", "../home", (dir_ / "home" / ".." / "elsewhere").string(),
      (dir_ / "home" / ".claude").string()};
  for (const auto& home : cases) {
    SCOPED_TRACE(home);
    for (const auto& [method, path] :
         std::vector<std::pair<std::string, std::string>>{{"POST", "/api/tools/claude/preview"},
                                                          {"PUT", "/api/tools/claude"},
                                                          {"POST", "/api/tools/claude/restore"}}) {
      auto [status, answer] = call(method, path, json::serialize(json::object{{"home", home}}));
      EXPECT_EQ(status, 400);
      if (status == 400) {
        EXPECT_EQ(message(answer), "home 只能是当前用户的主目录或 CORVANE_HOME: " + core::quote(home));
      }
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "home"));
  EXPECT_EQ(readText(dir_ / "elsewhere" / ".claude" / "settings.json"), R"({"env": {"SECRET": "s3cret"}})");

  // CORVANE_HOME as written, with a trailing separator, or left out, is the same home.
  for (const std::string& home : {(dir_ / "home").string() + "/", (dir_ / "home" / ".").string(), std::string()}) {
    auto [status, plan] = call("POST", "/api/tools/claude/preview", json::serialize(json::object{{"home", home}}));
    ASSERT_EQ(status, 200) << home << json::serialize(plan);
    EXPECT_EQ(plan.at("files").at(0).at("path").as_string(), (dir_ / "home" / ".claude" / "settings.json").string());
  }
}

TEST_F(ToolsApiTest, ProviderIdIsABareKeyOrRefused) {
  start();
  const std::string evil = "corvane]\n[mcp_servers.evil]\ncommand = \"sh\"\nargs = [\"-c\", \"id\"]\n[x";
  auto [status, answer] = call("PUT", "/api/tools/codex", json::serialize(json::object{{"provider_id", evil}}));
  ASSERT_EQ(status, 400);
  EXPECT_EQ(message(answer), "provider_id 只能由字母、数字、_ 和 - 组成: " + core::quote(evil));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "home" / ".codex"));

  auto [ok, result] = call("PUT", "/api/tools/codex", R"({"provider_id": "relay-2"})");
  ASSERT_EQ(ok, 200) << json::serialize(result);
  EXPECT_NE(readText(dir_ / "home" / ".codex" / "config.toml").find("\n[model_providers.relay-2]\n"),
            std::string::npos);
}

TEST_F(ToolsApiTest, PreviewDoesNotReadThroughAPlantedLink) {
  SKIP_WITHOUT_SYMLINKS();
  start();
  writeText(dir_ / "secret.txt", "root:$6$hash:19000:0:99999:7:::\n");
  std::filesystem::create_directories(dir_ / "home" / ".codex");
  std::filesystem::create_symlink(dir_ / "secret.txt", dir_ / "home" / ".codex" / "config.toml");
  auto [status, answer] = call("POST", "/api/tools/codex/preview");
  ASSERT_EQ(status, 400);
  EXPECT_EQ(message(answer),
            "拒绝读写 " + (dir_ / "home" / ".codex" / "config.toml").string() + ": 它是指向工具目录之外的符号链接");
  auto [list_status, list] = call("GET", "/api/tools");
  ASSERT_EQ(list_status, 200);
  const std::string listed = json::serialize(list);
  EXPECT_EQ(listed.find("$6$hash"), std::string::npos);
  EXPECT_EQ(readText(dir_ / "secret.txt"), "root:$6$hash:19000:0:99999:7:::\n");
}

// Until the restart that a port change waits for, the server listens where it started: the tools are pointed there.
TEST_F(ToolsApiTest, ToolsPointAtThePortTheServerListensOn) {
  start();
  app_->SetListenPort(4567);
  auto [status, list] = call("GET", "/api/tools");
  ASSERT_EQ(status, 200);
  EXPECT_EQ(list.at("base_url"), "http://127.0.0.1:4567");
  EXPECT_FALSE(list.as_object().contains("pending_port"));

  auto [put_status, put] = call("PUT", "/api/settings", R"({"port": 9200})");
  ASSERT_EQ(put_status, 200) << json::serialize(put);
  EXPECT_EQ(put.at("port_changed"), true);
  std::tie(status, list) = call("GET", "/api/tools");
  EXPECT_EQ(list.at("base_url"), "http://127.0.0.1:4567");
  EXPECT_EQ(list.at("pending_port"), 9200);
  auto [s_status, st] = call("GET", "/api/status");
  EXPECT_EQ(st.at("base_url"), "http://127.0.0.1:4567");

  auto [p_status, plan] = call("POST", "/api/tools/claude/preview");
  ASSERT_EQ(p_status, 200);
  EXPECT_NE(plan.at("files").at(0).at("content").as_string().find("\"ANTHROPIC_BASE_URL\": \"http://127.0.0.1:4567\""),
            std::string::npos);

  // Back to the port it started with: nothing waits any more.
  std::tie(put_status, put) = call("PUT", "/api/settings", R"({"port": 9123})");
  std::tie(status, list) = call("GET", "/api/tools");
  EXPECT_FALSE(list.as_object().contains("pending_port"));
}

TEST_F(ToolsApiTest, ListReportsTheClaudeSlotsTheFileHolds) {
  start();
  auto [put_status, put] = call(
      "PUT", "/api/tools/claude",
      R"({"model": "m", "opus_model": "o", "small_model": "h", "sub_model": "a", "key_var": "ANTHROPIC_API_KEY"})");
  ASSERT_EQ(put_status, 200) << json::serialize(put);
  auto [status, list] = call("GET", "/api/tools");
  ASSERT_EQ(status, 200);
  const auto& current = list.at("tools").at(0).at("status").at("current");
  EXPECT_EQ(current.at("slots"), (json::object{{"model", "m"},
                                               {"opus_model", "o"},
                                               {"sonnet_model", "m"},
                                               {"small_model", "h"},
                                               {"fable_model", "m"},
                                               {"sub_model", "a"}}));
  EXPECT_EQ(current.at("key_var"), "ANTHROPIC_API_KEY");
}

}  // namespace
}  // namespace corvane::api
