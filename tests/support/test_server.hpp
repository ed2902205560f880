#pragma once
// An in-process server on a free loopback port, serving `handler` until the end of the scope.

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "http/server.hpp"

namespace corvane::testing {

class TestServer {
 public:
  explicit TestServer(http::Handler handler, http::Server::Options options = {}) : server_(options) {
    Status st = server_.listen("127.0.0.1", 0);
    EXPECT_TRUE(st.ok()) << (st.ok() ? "" : st.error().message);
    thread_ = std::thread([this, h = std::move(handler)] { (void)server_.serve(h); });
  }
  ~TestServer() { stop(std::chrono::milliseconds(0)); }

  void stop(std::chrono::milliseconds grace) {
    server_.shutdown(grace);
    if (thread_.joinable()) thread_.join();
  }

  uint16_t port() const { return server_.port(); }
  std::string hostport() const { return "127.0.0.1:" + std::to_string(port()); }
  std::string url(const std::string& path) const { return "http://" + hostport() + path; }

 private:
  http::Server server_;
  std::thread thread_;
};

}  // namespace corvane::testing
