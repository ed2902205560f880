#pragma once
// An App on a temporary data directory behind a real server, with the answers and the log lines it produced, so
// that a test can check that no channel key ever left through either.

#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app.hpp"
#include "config/config.hpp"
#include "core/log.hpp"
#include "support/http_client.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

namespace corvane::api {

class ApiTest : public ::testing::Test {
 protected:
  struct Answer {
    long status = 0;
    json::value body;
    std::string message() const {
      const auto* e = body.is_object() ? body.as_object().if_contains("error") : nullptr;
      return e ? std::string(e->at("message").as_string()) : std::string();
    }
  };

  void start(config::Config cfg) {
    log::setSink([this](std::string_view line) {
      std::lock_guard lock(log_mu_);
      log_.emplace_back(line);
    });
    config::normalize(cfg);
    app_ = App::New(cfg, cfgPath());
    server_ = std::make_unique<testing::TestServer>(app_->Routes());
  }
  void TearDown() override {
    server_.reset();
    app_.reset();
    log::setSink(nullptr);
  }
  virtual std::filesystem::path cfgPath() const { return dir_ / "config.json"; }

  Answer call(const std::string& method, const std::string& path, const std::string& body = "",
              std::vector<std::string> headers = {}) {
    headers.emplace_back("Content-Type: application/json");
    auto res = testing::fetch({.method = method, .url = server_->url(path), .headers = headers, .body = body});
    {
      std::lock_guard lock(log_mu_);
      answers_.push_back(res.body);
    }
    auto v = json::parse(res.body);
    return {res.status, v.ok() ? *v : json::value()};
  }

  std::vector<std::string> logLines() {
    std::lock_guard lock(log_mu_);
    return log_;
  }
  // Fails the test when `secret` shows in any answer or log line so far.
  void expectNowhere(const std::string& secret) {
    std::lock_guard lock(log_mu_);
    for (const auto& a : answers_) EXPECT_EQ(a.find(secret), std::string::npos) << a;
    for (const auto& l : log_) EXPECT_EQ(l.find(secret), std::string::npos) << l;
  }
  std::string configOnDisk() const { return testing::readText(cfgPath()); }

  testing::TempDir dir_;
  std::unique_ptr<App> app_;
  std::unique_ptr<testing::TestServer> server_;

 private:
  std::mutex log_mu_;
  std::vector<std::string> log_, answers_;
};

}  // namespace corvane::api
