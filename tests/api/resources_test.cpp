// The privacy asset endpoints over the real route table. Secrets are shown masked in every answer and kept when
// the console sends the masked value back.

#include "api/resources.hpp"

#include <gtest/gtest.h>

#include "app.hpp"
#include "config/config.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "support/http_client.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

namespace corvane::api {
namespace {

using corvane::testing::fetch;
using corvane::testing::readText;
using corvane::testing::TempDir;
using corvane::testing::TestServer;
using corvane::testing::writeText;

// Exercises the asset endpoints through a live test server on the app's routes, with two seeded
// assets whose secrets are the constants here. The fixture's log sink checks that neither secret
// appears in clear in any log line, and the call helper checks every answer body for them. stored
// and byID let tests compare the live configuration with what the API returned. start seeds the
// assets and must run before call. The tests create, update and delete assets, send bad bodies and
// force a failed save, then check the answer, the in-memory config and the file on disk. The
// secretMask rule is also tested directly.
constexpr const char* kKey = "sk-live-0123456789abcdef";  // shown as "****cdef"
constexpr const char* kPassword = "hunter2024";           // under 16 characters: "****"

class ResourcesApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Collects every log line so TearDown can search them. The lock guards the string in case
    // lines arrive from the server's threads.
    log::setSink([this](std::string_view line) {
      std::lock_guard lock(log_mu_);
      log_ += line;
    });
  }
  void TearDown() override {
    log::setSink(nullptr);
    // After each test, neither secret may appear in anything logged.
    EXPECT_EQ(log_.find(kKey), std::string::npos);
    EXPECT_EQ(log_.find(kPassword), std::string::npos);
  }
  void start(const std::filesystem::path& cfg_path) {
    config::Config cfg;
    // The seeded order is key1 then srv1. Tests rely on these staying at indexes 0 and 1, with new
    // assets appended after them.
    cfg.resources = {{.id = "key1", .kind = "apikey", .name = "OpenAI", .fields = {{"provider", "openai"}, {"key", kKey}},
                      .enabled = true},
                     {.id = "srv1", .kind = "server", .name = "web", .fields = {{"host", "10.0.0.5"}, {"password", kPassword}},
                      .enabled = true}};
    config::normalize(cfg);
    app_ = App::New(cfg, cfg_path);
    server_ = std::make_unique<TestServer>(app_->Routes());
  }
  void start() { start(dir_ / "config.json"); }
  // The status and the answer; every answer is checked for secrets in clear.
  std::pair<long, json::value> call(const std::string& method, const std::string& path, const std::string& body = "") {
    auto res = fetch({.method = method, .url = server_->url(path), .headers = {"Content-Type: application/json"},
                      .body = body});
    // Checked for every answer, whatever its status, including errors.
    EXPECT_EQ(res.body.find(kKey), std::string::npos) << method << " " << path;
    EXPECT_EQ(res.body.find(kPassword), std::string::npos) << method << " " << path;
    auto v = json::parse(res.body);
    return {res.status, v.ok() ? *v : json::value()};
  }
  static std::string message(const json::value& answer) { return std::string(answer.at("error").at("message").as_string()); }
  const config::Resource* stored(const std::string& id) {
    for (const auto& r : app_->Config()->resources) {
      if (r.id == id) return &r;
    }
    return nullptr;
  }
  // When the id is missing, it records a failure and returns a static null value so the caller can
  // carry on.
  static const json::value& byID(const json::value& answer, const std::string& id) {
    for (const auto& r : answer.at("resources").as_array()) {
      if (r.at("id").as_string() == id) return r;
    }
    static const json::value none;
    ADD_FAILURE() << "no asset " << id;
    return none;
  }

  std::mutex log_mu_;
  std::string log_;
  TempDir dir_;
  std::unique_ptr<App> app_;
  std::unique_ptr<TestServer> server_;
};

TEST_F(ResourcesApiTest, ListMasksSecretsAndDescribesTheKinds) {
  start();
  auto [status, answer] = call("GET", "/api/resources");
  ASSERT_EQ(status, 200);
  // The 24-character key shows its last four characters. The 10-character password shows only the
  // stars.
  EXPECT_EQ(json::serialize(byID(answer, "key1").at("fields")), R"({"key":"****cdef","provider":"openai"})");
  EXPECT_EQ(json::serialize(byID(answer, "srv1").at("fields")), R"({"host":"10.0.0.5","password":"****"})");
  EXPECT_EQ(json::serialize(answer.at("labels")),
            R"({"apikey":"密钥管理","custom":"其他","database":"数据库","server":"服务器信息"})");
  const auto& schemas = answer.at("schemas").as_object();
  EXPECT_EQ(schemas.size(), 4u);
  // The second apikey field is the key itself, marked both secret and required.
  EXPECT_EQ(json::serialize(schemas.at("apikey").as_array()[1]),
            R"({"key":"key","label":"API Key","secret":true,"required":true})");
  EXPECT_EQ(schemas.at("database").as_array().size(), 5u);
}

// An empty secret stays empty. Below 16 characters only the stars are shown. From 16 on, the last
// four characters follow, counted as UTF-8 characters, so "sixteen-chars-xy" gives "****s-xy" and
// a multi-byte character is never cut.
TEST(SecretMask, ShortSecretsShowNothingLongOnesTheirLastFourCharacters) {
  struct Case {
    std::string secret;
    std::string mask;
  } cases[] = {
      {"", ""},
      {"p", "****"},
      {"hunter202", "****"},        // 9 bytes: the key rule showed it whole
      {"hunter2024", "****"},       // 10 bytes: the key rule showed it whole behind "****"
      {"hunter2024!!", "****"},     // 12 bytes: the key rule hid two of them
      {"fifteen-chars-x", "****"},  // one short of the tail
      {"sixteen-chars-xy", "****s-xy"},
      {"数据库密码是这个很长的中文口令呀真的很长", "****真的很长"},  // characters, not bytes
      {"短中文密码", "****"},                                        // 15 bytes, 5 characters
      {"sk-live-0123456789abcdef", "****cdef"},
  };
  for (const auto& c : cases) {
    const std::string mask = secretMask(c.secret);
    EXPECT_EQ(mask, c.mask) << c.secret;
    // Checks the mask is valid UTF-8, so no character is cut in half.
    EXPECT_TRUE(core::validUTF8(mask)) << c.secret;
    if (!c.secret.empty()) {
      // Every nonempty secret masks to something containing the stars, so a value sent back can be
      // recognised as a mask.
      EXPECT_NE(mask.find("****"), std::string::npos) << "a mask sent back must read as one";
    }
  }
}

TEST_F(ResourcesApiTest, CreateNormalisesValidatesAndAnswersMasked) {
  start();
  struct Case {
    const char* body;
    const char* kind;  // stored kind; nullptr: rejected with `message`
    // Cases: the kind is trimmed and lowercased, and the host trimmed. An unknown kind falls back
    // to custom. A missing required key is refused. A blank name is refused.
    const char* message;
  } cases[] = {
      {R"({"kind":"Server ","name":"db host","fields":{"host":" 10.0.0.9 ","password":"p4ssw0rd-long-one"},"enabled":true})",
       "server", nullptr},
      {R"({"kind":"vault","name":"token","fields":{"value":"abc"},"id":"chosen"})", "custom", nullptr},
      {R"({"kind":"apikey","name":"k","fields":{"provider":"x"}})", nullptr, R"(资产 "k" 的「API Key」为必填)"},
      {R"({"kind":"server","name":"  ","fields":{"host":"h"}})", nullptr, "资产名称不能为空"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // The count before the call lets a rejected case prove that nothing was added.
    const size_t before = app_->Config()->resources.size();
    auto [status, answer] = call("POST", "/api/resources", c.body);
    if (!c.kind) {
      EXPECT_EQ(status, 400);
      EXPECT_EQ(message(answer), c.message);
      EXPECT_EQ(app_->Config()->resources.size(), before);
      continue;
    }
    ASSERT_EQ(status, 200) << json::serialize(answer);
    EXPECT_TRUE(answer.at("ok").as_bool());
    ASSERT_EQ(app_->Config()->resources.size(), before + 1);
    const auto& added = app_->Config()->resources.back();
    EXPECT_EQ(added.kind, c.kind);
    // The server assigns its own id and ignores the one in the body.
    EXPECT_NE(added.id, "chosen");
    EXPECT_FALSE(added.created_at.empty());
    EXPECT_EQ(answer.at("resources").as_array().size(), before + 1);
  }
  // Index 2 is the first asset created here, right after the two seeded ones.
  const auto& server = app_->Config()->resources[2];
  EXPECT_EQ(server.fields.at("host"), "10.0.0.9");
  EXPECT_EQ(server.fields.at("password"), "p4ssw0rd-long-one");  // in clear on disk and in memory only
  auto [status, list] = call("GET", "/api/resources");
  // The 17-character password shows its last four characters.
  EXPECT_EQ(byID(list, server.id).at("fields").at("password").as_string(), "****-one");
  auto on_disk = config::Load(dir_ / "config.json");
  ASSERT_TRUE(on_disk.ok());
  // Two seeded assets plus the two created ones.
  EXPECT_EQ(on_disk->resources.size(), 4u);
}

TEST_F(ResourcesApiTest, UpdateKeepsSecretsSentBackMaskedOrEmpty) {
  start();
  // Kept so the test can show that a created_at sent in the body is ignored.
  const std::string created = stored("key1")->created_at;
  // The console sends back what it was shown, without `enabled`: the asset is disabled, its key kept.
  auto [status, answer] = call("PUT", "/api/resources/key1",
                               R"({"kind":"apikey","name":"OpenAI 2","fields":{"provider":"oa","key":"****cdef"},)"
                               R"("created_at":"2000-01-01T00:00:00Z"})");
  ASSERT_EQ(status, 200) << json::serialize(answer);
  EXPECT_EQ(byID(answer, "key1").at("fields").at("key").as_string(), "****cdef");
  const auto* key = stored("key1");
  EXPECT_EQ(key->fields.at("key"), kKey);
  EXPECT_EQ(key->fields.at("provider"), "oa");
  EXPECT_EQ(key->name, "OpenAI 2");
  // With enabled left out of the body, the asset ends up disabled.
  EXPECT_FALSE(key->enabled);
  EXPECT_EQ(key->created_at, created);
  EXPECT_EQ(app_->Config()->resources[0].id, "key1") << "replaced at its place";

  // An empty password keeps the stored one; a non-secret field left out is gone; a new secret replaces.
  ASSERT_EQ(call("PUT", "/api/resources/srv1", R"({"kind":"server","name":"web","fields":{"host":"h2","password":""},"enabled":true})").first, 200);
  EXPECT_EQ(stored("srv1")->fields.at("password"), kPassword);
  EXPECT_EQ(stored("srv1")->fields.at("host"), "h2");
  ASSERT_EQ(call("PUT", "/api/resources/key1", R"({"kind":"apikey","name":"k","fields":{"key":"sk-new-value-99"}})").first, 200);
  EXPECT_EQ(stored("key1")->fields.at("key"), "sk-new-value-99");
  // Fields are replaced as a whole, so provider, which was left out, is removed.
  EXPECT_FALSE(stored("key1")->fields.contains("provider"));
  auto on_disk = config::Load(dir_ / "config.json");
  ASSERT_TRUE(on_disk.ok());
  // On disk, index 1 is srv1, and its password is kept in clear.
  EXPECT_EQ(on_disk->resources[1].fields.at("password"), kPassword);

  struct Case {
    const char* id;
    const char* body;
    long status;
    const char* message;
  } cases[] = {
      {"nope", R"({"kind":"custom","name":"x","fields":{"value":"v"}})", 404, "资产不存在"},
      {"srv1", R"({"kind":"server","name":"web","fields":{"password":"****"}})", 400, R"(资产 "web" 的「IP / 域名」为必填)"},
  };
  for (const auto& c : cases) {
    auto [bad_status, bad] = call("PUT", std::string("/api/resources/") + c.id, c.body);
    EXPECT_EQ(bad_status, c.status) << c.body;
    EXPECT_EQ(message(bad), c.message) << c.body;
  }
  // The refused update left the host that was saved before it.
  EXPECT_EQ(stored("srv1")->fields.at("host"), "h2");
}

TEST_F(ResourcesApiTest, DeleteAnswers404ForUnknownIds) {
  start();
  auto [unknown_status, unknown] = call("DELETE", "/api/resources/nope");
  EXPECT_EQ(unknown_status, 404);
  EXPECT_EQ(message(unknown), "资产不存在");
  auto [status, answer] = call("DELETE", "/api/resources/key1");
  EXPECT_EQ(status, 200);
  ASSERT_EQ(answer.at("resources").as_array().size(), 1u);
  EXPECT_EQ(answer.at("resources").as_array()[0].at("id").as_string(), "srv1");
  auto on_disk = config::Load(dir_ / "config.json");
  ASSERT_TRUE(on_disk.ok());
  EXPECT_EQ(on_disk->resources.size(), 1u);
}

TEST_F(ResourcesApiTest, BadBodiesChangeNothing) {
  start();
  // A first save writes the file, so there is one to compare against.
  ASSERT_EQ(call("PUT", "/api/resources/srv1", R"({"kind":"server","name":"web","fields":{"host":"h"}})").first, 200);
  const std::string file_before = readText(dir_ / "config.json");
  const auto live_before = app_->Config();
  // The value is 1 << 20 = 1,048,576 bytes. The body is refused with the same message as malformed
  // JSON.
  const std::string too_big = R"({"kind":"custom","name":"n","fields":{"value":")" + std::string(1 << 20, 'x') + R"("}})";
  for (const std::string& body : {std::string("{"), std::string("[]"), std::string("null"), std::string("1"),
                                  std::string(R"({"name":5})"), std::string(R"({"enabled":"yes"})"),
                                  std::string(R"({"fields":{"value":1}})"), std::string(R"({"fields":[]})"), too_big}) {
    for (const std::string& target : {std::string("POST /api/resources"), std::string("PUT /api/resources/srv1")}) {
      SCOPED_TRACE(target + " " + body.substr(0, 40));
      // Each target string holds the method and the path, split at the space.
      const auto space = target.find(' ');
      auto [status, answer] = call(target.substr(0, space), target.substr(space + 1), body);
      EXPECT_EQ(status, 400);
      EXPECT_EQ(message(answer), "请求体解析失败");
    }
  }
  // The same config object means no new configuration was published.
  EXPECT_EQ(app_->Config(), live_before);
  EXPECT_EQ(readText(dir_ / "config.json"), file_before);
}

TEST_F(ResourcesApiTest, AssetsThatClashOnAReplacementAreRefused) {
  // Two values behind one replacement could not be restored apart; accepted, they would leave every call
  // unredacted.
  start();
  // The first asset claims SAME_X as its replacement.
  const std::string first = R"({"kind":"custom","name":"a","enabled":true,"fields":{"value":"alpha-secret","replacement":"SAME_X"}})";
  ASSERT_EQ(call("POST", "/api/resources", first).first, 200);
  const std::string file_before = readText(dir_ / "config.json");
  auto [status, answer] =
      call("POST", "/api/resources", R"({"kind":"custom","name":"b","enabled":true,"fields":{"value":"beta-secret","replacement":"SAME_X"}})");
  EXPECT_EQ(status, 400);
  EXPECT_TRUE(message(answer).starts_with("替换值冲突")) << message(answer);
  EXPECT_EQ(readText(dir_ / "config.json"), file_before);
  // Nor may an edit bring one about.
  auto [edit_status, edit] =
      call("PUT", "/api/resources/srv1", R"({"kind":"custom","name":"web","enabled":true,"fields":{"value":"x-secret","replacement":"SAME_X"}})");
  EXPECT_EQ(edit_status, 400);
  EXPECT_EQ(readText(dir_ / "config.json"), file_before);
}

TEST_F(ResourcesApiTest, SavingThePrivacySettingsAnswersTheAssetsMasked) {
  start();  // `call` fails the test when an answer carries a secret in clear
  // Saving the privacy settings answers with both assets, masked.
  auto [status, answer] = call("PUT", "/api/privacy", R"({"enabled":true,"hint":true})");
  ASSERT_EQ(status, 200);
  EXPECT_EQ(answer.at("resources").as_array().size(), 2u);
}

TEST_F(ResourcesApiTest, SaveFailureAnswers500) {
  // A regular file named blocker stands where the config's directory should be, so every save
  // fails.
  writeText(dir_ / "blocker", "a file where the configuration's directory should be");
  start(dir_ / "blocker" / "config.json");
  auto [status, answer] = call("POST", "/api/resources", R"({"kind":"custom","name":"n","fields":{"value":"v"}})");
  EXPECT_EQ(status, 500);
  EXPECT_TRUE(message(answer).starts_with("保存失败: ")) << message(answer);
}

}  // namespace
}  // namespace corvane::api
