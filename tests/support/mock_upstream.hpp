#pragma once
// A scripted channel: a real HTTP server on a free loopback port that records every request it gets and answers
// it with the test's script (whole answers, event streams with pauses, failures).

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "http/helpers.hpp"
#include "support/test_server.hpp"

namespace corvane::testing {

class MockUpstream {
 public:
  struct Seen {
    std::string method, path, body;
    http::Headers headers;
    const http::Request* request = nullptr;  // valid inside the script only
  };
  using Script = std::function<void(http::ResponseWriter&, const Seen&)>;

  explicit MockUpstream(Script script)
      : server_([this, script = std::move(script)](http::ResponseWriter& w, http::Request& r) {
          Seen s{r.method, r.path, "", r.headers, &r};
          auto body = http::readBodyLimited(r, 64 << 20);
          if (body.ok()) s.body = std::move(*body);
          {
            std::lock_guard lock(mu_);
            seen_.push_back(s);
            seen_.back().request = nullptr;
          }
          script(w, s);
        }) {}

  std::string baseURL() const { return "http://" + server_.hostport(); }
  std::vector<Seen> seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }

  // Answers with a JSON body.
  static void json(http::ResponseWriter& w, int status, const std::string& body) {
    w.header().set("Content-Type", "application/json");
    w.writeHeader(status);
    (void)w.write(body);
  }

 private:
  mutable std::mutex mu_;
  std::vector<Seen> seen_;
  TestServer server_;
};

}  // namespace corvane::testing
