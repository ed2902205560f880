// The server against clients that misbehave: malformed heads, oversized headers, lying lengths, trickling and idle
// connections, bodies the handler refuses. Each gets its clear answer or is closed; other clients go on being
// served, and nothing is left behind (threads, descriptors).

#include "http/server.hpp"

#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "core/log.hpp"
#include "http/helpers.hpp"
#include "support/http_client.hpp"
#include "support/raw_conn.hpp"
#include "support/test_server.hpp"

namespace corvane::http {
namespace {

using corvane::testing::fetch;
using corvane::testing::RawConn;
using corvane::testing::TestServer;
using namespace std::chrono_literals;

int64_t entries(const char* dir) {
  int64_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    ++n;
  }
  return n;
}

// Threads and descriptors of this process; connection threads are detached, so their end is waited for.
struct Footprint {
  int64_t threads = entries("/proc/self/task");
  int64_t fds = entries("/proc/self/fd");

  static void expectBackTo(const Footprint& before) {
    Footprint now;
    for (int i = 0; i < 300 && (now.threads > before.threads || now.fds > before.fds); ++i) {
      std::this_thread::sleep_for(10ms);
      now = Footprint();
    }
    EXPECT_LE(now.threads, before.threads);
    EXPECT_LE(now.fds, before.fds);
  }
};

// Reads the body within 1 MiB like the model endpoints do, and says what it got.
void echoSize(ResponseWriter& w, Request& r) {
  auto body = readBodyLimited(r, 1 << 20);
  if (!body.ok()) {
    writeError(w, body.error().kind == ErrorKind::InvalidInput ? 413 : 400, body.error().message, "x");
    return;
  }
  writeText(w, 200, std::to_string(body->size()));
}

std::string statusLine(const std::string& answer) {
  return answer.substr(0, answer.find("\r\n"));
}

TEST(Robustness, BadRequestsGetTheirAnswerAndOthersAreStillServed) {
  const Footprint before;
  {
    TestServer server(echoSize, {.header_timeout = 1s});
    struct Case {
      const char* name;
      std::string request;
      std::string want;  // the status line
      bool finish_sending = false;
    };
    const std::string huge_value(200 << 10, 'v');
    std::string many;
    for (int i = 0; i < 4100; ++i) many += "X-F" + std::to_string(i) + ": " + std::string(250, 'f') + "\r\n";
    const std::vector<Case> cases = {
        {"garbage", "NOT HTTP AT ALL\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"no_version", "GET /\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"unknown_version", "GET / HTTP/9.9\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"field_without_colon", "GET / HTTP/1.1\r\nHost x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"control_in_target", std::string("GET /a\x01 HTTP/1.1\r\nHost: x\r\n\r\n"), "HTTP/1.1 400 Bad Request"},
        {"length_not_a_number", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: abc\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"two_lengths", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
         "HTTP/1.1 400 Bad Request"},
        {"one_200_KiB_field", "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + huge_value + "\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large"},
        {"a_1_MB_header_section", "GET / HTTP/1.1\r\nHost: x\r\n" + many + "\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large"},
        {"bad_chunk_size", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
        // The handler waits for 10 bytes that never come until the client closes its side.
        {"length_longer_than_body", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc",
         "HTTP/1.1 400 Bad Request", true},
        // The rest after the declared length is read as the next request, which is not one.
        {"length_shorter_than_body", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nabcdef\r\n\r\n",
         "HTTP/1.1 200 OK"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      RawConn client(server.port());
      ASSERT_TRUE(client.connected());
      (void)client.send(c.request);
      if (c.finish_sending) client.finishSending();
      const std::string answer = client.readAll();
      EXPECT_EQ(statusLine(answer), c.want) << answer.substr(0, 200);
      EXPECT_EQ(fetch({.url = server.url("/ok")}).status, 200);
    }
  }
  Footprint::expectBackTo(before);
}

TEST(Robustness, RefusedLargeBodyStillReachesTheClientAsTheAnswer) {
  // The handler answers 413 after 1 MiB while the client is still sending 8 MB: closing at once would reset the
  // connection and the client would see a broken pipe instead of the answer.
  TestServer server(echoSize);
  const std::string body(8 << 20, 'x');
  for (bool declared : {true, false}) {
    SCOPED_TRACE(declared ? "with Content-Length" : "chunked");
    for (int round = 0; round < 5; ++round) {
      RawConn client(server.port());
      std::string head = "POST /up HTTP/1.1\r\nHost: x\r\n";
      head += declared ? "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n"
                       : std::string("Transfer-Encoding: chunked\r\n\r\n");
      ASSERT_TRUE(client.send(head));
      if (declared) {
        EXPECT_TRUE(client.send(body)) << "the server reset the connection while the body was on its way";
      } else {
        const std::string chunk = "100000\r\n" + std::string(1 << 20, 'x') + "\r\n";
        bool sent = true;
        for (int i = 0; i < 8 && sent; ++i) sent = client.send(chunk);
        EXPECT_TRUE(sent && client.send("0\r\n\r\n")) << "the server reset the connection mid-body";
      }
      EXPECT_EQ(statusLine(client.readAll()), "HTTP/1.1 413 Payload Too Large");
    }
  }
}

TEST(Robustness, TricklingAndIdleClientsHoldNoOneElseUp) {
  const Footprint before;
  {
    TestServer server(echoSize, {.header_timeout = 1s});
    // One byte every 200 ms: the head is never complete within the limit.
    RawConn trickler(server.port());
    std::thread trickle([&] {
      const std::string head = "GET /slow HTTP/1.1\r\nHost: x\r\n\r\n";
      for (char c : head) {
        if (!trickler.send(std::string_view(&c, 1))) return;
        std::this_thread::sleep_for(200ms);
      }
    });
    std::vector<std::unique_ptr<RawConn>> idle;
    for (int i = 0; i < 500; ++i) {
      idle.push_back(std::make_unique<RawConn>(server.port()));
      ASSERT_TRUE(idle.back()->connected());
    }
    for (int i = 0; i < 20; ++i) ASSERT_EQ(fetch({.url = server.url("/ok")}).status, 200);
    EXPECT_EQ(trickler.readAll(), "");  // closed after the header limit, without an answer
    trickle.join();
    idle.clear();
  }
  Footprint::expectBackTo(before);
}

// Lines logged while it lives.
class LogCapture {
 public:
  LogCapture() {
    log::setSink([this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    });
  }
  ~LogCapture() { log::setSink(nullptr); }
  int64_t count(std::string_view needle) {
    std::lock_guard lock(mu_);
    return std::count_if(lines_.begin(), lines_.end(),
                         [&](const std::string& l) { return l.find(needle) != std::string::npos; });
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

TEST(Robustness, ConnectionsPastTheLimitAreAnswered503AndTheServerGoesOn) {
  const Footprint before;
  LogCapture logged;
  {
    TestServer server(echoSize, {.header_timeout = 5s, .max_connections = 8});
    // Eight clients that each had an answer and now hold their connection open.
    std::vector<std::unique_ptr<RawConn>> held;
    for (int i = 0; i < 8; ++i) {
      held.push_back(std::make_unique<RawConn>(server.port()));
      ASSERT_TRUE(held.back()->send("GET /ok HTTP/1.1\r\nHost: x\r\n\r\n"));
      ASSERT_EQ(statusLine(held.back()->readUntil("\r\n\r\n0\n")), "HTTP/1.1 200 OK");
    }
    const std::string body(1 << 20, 'x');
    for (int i = 0; i < 20; ++i) {
      SCOPED_TRACE(i);
      RawConn extra(server.port());
      // Half of them are still sending a body when the refusal comes: they read it, not a reset.
      if (i % 2 == 1) {
        EXPECT_TRUE(extra.send("POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) +
                               "\r\n\r\n" + body));
      }
      const std::string answer = extra.readAll();
      EXPECT_EQ(statusLine(answer), "HTTP/1.1 503 Service Unavailable");
      EXPECT_NE(answer.find(
                    "{\"error\":{\"message\":\"服务繁忙:同时连接数已达上限 8,请稍后重试\",\"type\":\"server_busy\"}}"),
                std::string::npos)
          << answer;
    }
    EXPECT_EQ(logged.count("同时连接数已达上限 8"), 1);  // once for the burst
    held.clear();
    // Served again once the held connections have ended.
    long status = 0;
    for (int i = 0; i < 500 && status != 200; ++i) {
      status = fetch({.url = server.url("/ok")}).status;
      if (status != 200) std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(status, 200);
  }
  Footprint::expectBackTo(before);
}

// A client that declares a body and never sends it is answered and closed within the body's deadline (handler
// reading) or the linger time (handler that answered without reading), instead of holding its thread for ever.
TEST(Robustness, ADeclaredBodyThatNeverComesEndsTheConnectionAfterItsDeadline) {
  const Footprint before;
  {
    struct Case {
      const char* name;
      Handler handler;
      const char* want;  // the status line
    };
    const Case cases[] = {
        {"handler_reads_the_body", echoSize, "HTTP/1.1 400 Bad Request"},
        {"handler_answers_first", [](ResponseWriter& w, Request&) { writeError(w, 401, "no key", "x"); },
         "HTTP/1.1 401 Unauthorized"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      TestServer server(c.handler, {.body_timeout = 200ms, .linger_time = 200ms});
      RawConn client(server.port());
      ASSERT_TRUE(client.send("POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nabc"));
      EXPECT_EQ(statusLine(client.readAll()), c.want);
      EXPECT_TRUE(client.closedByPeer()) << "the connection is still held";
    }
  }
  Footprint::expectBackTo(before);
}

}  // namespace
}  // namespace corvane::http
