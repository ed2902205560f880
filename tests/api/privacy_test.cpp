// The privacy API over the real route table.

#include "api/privacy.hpp"

#include <gtest/gtest.h>

#include "app.hpp"
#include "config/config.hpp"
#include "core/log.hpp"
#include "support/http_client.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

namespace corvane::api {
namespace {

using corvane::testing::fetch;
using corvane::testing::TempDir;
using corvane::testing::TestServer;

// Drives the privacy endpoints through a live test server built on the app's own route table. Each
// test builds a config, calls start to create the app and server, then sends requests with call
// and checks the JSON answer together with the app's live configuration or intercept store. start
// must run before call, because call needs the server that start creates. The tests cover saving
// settings (validation, and moving legacy items into assets), previewing redaction, and reading
// and clearing the intercept counts.
class PrivacyApiTest : public ::testing::Test {
 protected:
  void start(config::Config cfg) {
    // Turns logging off for these tests.
    log::setSink(nullptr);
    config::normalize(cfg);
    // The config path is inside the per-test temporary directory, so a save lands there and the
    // file check after the PUT can find it.
    app_ = App::New(cfg, dir_ / "config.json");
    server_ = std::make_unique<TestServer>(app_->Routes());
  }
  std::pair<long, json::value> call(const std::string& method, const std::string& path, const std::string& body = "") {
    auto res = fetch({.method = method, .url = server_->url(path), .headers = {"Content-Type: application/json"},
                      .body = body});
    auto v = json::parse(res.body);
    // A body that is not JSON becomes a null value instead of failing, so the caller can still
    // check the status.
    return {res.status, v.ok() ? *v : json::value()};
  }

  TempDir dir_;
  std::unique_ptr<App> app_;
  std::unique_ptr<TestServer> server_;
};

TEST_F(PrivacyApiTest, PutValidatesMigratesAndSaves) {
  config::Config cfg;
  cfg.privacy.items = {{"old", "legacy-secret", "other", "md5", "", true}};
  start(cfg);  // normalisation does not migrate; only loading a file does
  // An item with an empty name fails validation for the whole request, and nothing is applied.
  auto [bad_status, bad] = call("PUT", "/api/privacy", R"({"enabled":true,"items":[{"name":"","value":"v","type":"key"}]})");
  EXPECT_EQ(bad_status, 400);
  EXPECT_EQ(bad.at("error").at("message").as_string(), "存在未填名称的条目,请检查后重试");
  EXPECT_EQ(app_->Config()->privacy.items.size(), 1u);  // unchanged
  // Saving with an empty item list still moves the legacy item into the asset list, empties the
  // items and writes the config file.
  auto [status, ok] = call("PUT", "/api/privacy", R"({"enabled":true,"items":[]})");
  EXPECT_EQ(status, 200);
  ASSERT_EQ(ok.at("resources").as_array().size(), 1u);  // the old item became an asset
  EXPECT_EQ(ok.at("resources").as_array()[0].at("fields").at("value").as_string(), "****");  // masked: 13 characters
  EXPECT_TRUE(app_->Config()->privacy.items.empty());
  EXPECT_TRUE(std::filesystem::exists(dir_ / "config.json"));
  auto [get_status, got] = call("GET", "/api/privacy");
  EXPECT_EQ(get_status, 200);
  EXPECT_TRUE(got.at("enabled").as_bool());
  // A truncated body is a parse error and is also answered with 400.
  EXPECT_EQ(call("PUT", "/api/privacy", "{").first, 400);
}

TEST_F(PrivacyApiTest, PreviewRedactsLikeTheRelay) {
  config::Config cfg;
  cfg.privacy.enabled = true;
  cfg.resources = {{.kind = "custom", .name = "pw", .fields = {{"value", "hunter2"}, {"replacement", "PWX"}},
                    .enabled = true}};
  start(cfg);
  // The text is itself JSON. The secret appears once as a key and once inside a value, both are
  // replaced for a count of 2, and the number field is left alone.
  auto [status, v] = call("POST", "/api/privacy/preview", R"({"text":"{\"hunter2\":\"use hunter2\",\"n\":1}"})");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(v.at("masked").as_string(), R"({"PWX":"use PWX","n":1})");
  EXPECT_EQ(v.at("count").as_int64(), 2);
  EXPECT_TRUE(v.at("enabled").as_bool());
  // Plain text that is not JSON is redacted as well.
  auto [s2, text] = call("POST", "/api/privacy/preview", R"({"text":"say hunter2!"})");
  EXPECT_EQ(text.at("masked").as_string(), "say PWX!");
  EXPECT_TRUE(app_->intercepts().view().empty());  // the preview records nothing
  // A JSON array instead of an object is refused.
  EXPECT_EQ(call("POST", "/api/privacy/preview", "[]").first, 400);
}

TEST_F(PrivacyApiTest, PreviewWhileDisabledAndIntercepts) {
  start(config::Config{});
  // The default config leaves privacy off, so the preview reports it as disabled and returns the
  // text unchanged.
  auto [status, v] = call("POST", "/api/privacy/preview", R"({"text":"10.0.0.1"})");
  EXPECT_EQ(status, 200);
  EXPECT_FALSE(v.at("enabled").as_bool());
  EXPECT_EQ(v.at("masked").as_string(), "10.0.0.1");
  // Each record call takes one batch of entries. Three entries over two batches, with two distinct
  // ones, give a total of 3 and a count of 2.
  app_->intercepts().record({{"a", "b", "list"}, {"c", "d", "list"}});
  app_->intercepts().record({{"a", "b", "list"}});
  auto [s2, counts] = call("GET", "/api/privacy/intercepts");
  EXPECT_EQ(counts.at("total").as_int64(), 3);
  EXPECT_EQ(counts.at("count").as_int64(), 2);
  // DELETE empties the store, so the next count is 0.
  EXPECT_EQ(call("DELETE", "/api/privacy/intercepts").second.at("ok").as_bool(), true);
  EXPECT_EQ(call("GET", "/api/privacy/intercepts").second.at("count").as_int64(), 0);
}

}  // namespace
}  // namespace corvane::api
