// The real program, started as a user starts it: a temporary data directory, its own runtime directory (the
// single-instance lock lives there), loopback ports only.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "desktop/instance_proof.hpp"
#include "http/helpers.hpp"
#include "support/http_client.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::fetch;
using testing::readText;
using testing::TempDir;
using testing::writeText;

// Holds a loopback port the way an unrelated program would; port 0 takes a free one.
class PortHolder {
 public:
  explicit PortHolder(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 1) == 0;
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~PortHolder() { ::close(fd_); }
  bool ok() const { return ok_; }
  uint16_t port() const { return port_; }

 private:
  int fd_;
  bool ok_ = false;
  uint16_t port_ = 0;
};

class Program {
 public:
  using Env = std::vector<std::pair<std::string, std::string>>;
  Program(const TempDir& home, std::vector<std::string> args, Env env = {}) : home_(home) {
    const std::string out = (home.path() / "stdout.txt").string();
    std::filesystem::remove(out);  // an earlier run's address must not be read as this one's
    pid_ = ::fork();
    if (pid_ == 0) {
      int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::setenv("XDG_RUNTIME_DIR", home.path().c_str(), 1);
      ::setenv("XDG_CONFIG_HOME", (home.path() / "xdg").c_str(), 1);
      ::unsetenv("CORVANE_DATA_DIR");
      for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
      std::vector<char*> argv{const_cast<char*>(CORVANE_BINARY)};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(CORVANE_BINARY, argv.data());
      ::_exit(127);
    }
  }
  ~Program() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  std::string output() const { return readText(home_.path() / "stdout.txt"); }

  // The console address the program printed, once it serves (or "" when it ended first).
  std::string waitForAddress() {
    const std::regex addr(R"(管理页: (http://127\.0\.0\.1:\d+)/)");
    for (int i = 0; i < 200; ++i) {
      std::smatch m;
      const std::string out = output();
      if (std::regex_search(out, m, addr)) return m[1];
      if (exitedNow()) return "";
      std::this_thread::sleep_for(25ms);
    }
    return "";
  }

  // Waits for the process to end; the exit status, or -1 when it did not end in time.
  int wait(std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (exitedNow()) return code_;
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }

  void signal(int sig) { ::kill(pid_, sig); }

 private:
  bool exitedNow() {
    if (exited_) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
    exited_ = true;
    code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
  }

  const TempDir& home_;
  pid_t pid_ = -1;
  bool exited_ = false;
  int code_ = -1;
};

class SpineTest : public ::testing::Test {
 protected:
  std::filesystem::path data() const { return home_ / "data"; }
  std::string log() const { return readText(data() / "corvane.log"); }
  std::vector<std::string> args() const { return {"--data-dir", data().string()}; }
  void writeConfig(const std::string& text) { writeText(data() / "config.json", text); }
  // One channel serving model "m"; the access key is "k".
  void writeChannelConfig(const testing::TestServer& channel) {
    writeConfig(R"({"access_key":"k","channels":[{"id":"c","name":"c","base_url":"http://)" + channel.hostport() +
                R"(","api_key":"sk","models":["m"],"enabled":true}]})");
  }
  // The /api/logs answer of the program serving at `addr`.
  json::value apiLogs(const std::string& addr) const {
    auto v = json::parse(fetch({.url = addr + "/api/logs", .headers = {"x-api-key: k"}}).body);
    EXPECT_TRUE(v.ok());
    return v.ok() ? *v : json::value();
  }

  TempDir home_;
};

TEST_F(SpineTest, FirstRunCreatesAKeyThatLaterRunsReuse) {
  std::string key;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    Program p(home_, args());
    const std::string addr = p.waitForAddress();
    ASSERT_NE(addr, "") << p.output();
    auto cfg = json::parse(readText(data() / "config.json"));
    ASSERT_TRUE(cfg.ok());
    const std::string k(cfg->at("access_key").as_string());
    EXPECT_TRUE(std::regex_match(k, std::regex("cv-[0-9a-zA-Z]{40}"))) << k;
    if (run == 0) key = k;
    EXPECT_EQ(k, key);
    struct stat st {};
    ASSERT_EQ(::stat((data() / "config.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600);

    auto health = fetch({.url = addr + "/healthz"});
    EXPECT_EQ(health.status, 200);
    EXPECT_TRUE(std::regex_match(health.body, std::regex(R"(\{"status":"ok","uptime":\d+,"version":"0\.11\.0"\}\n)")))
        << health.body;
    EXPECT_EQ(fetch({.method = "HEAD", .url = addr + "/healthz"}).status, 200);
    EXPECT_EQ(fetch({.url = addr + "/api/status"}).status, 401);
    EXPECT_EQ(fetch({.url = addr + "/api/status", .headers = {"Authorization: Bearer " + key}}).status, 200);
    auto options = fetch({.method = "OPTIONS", .url = addr + "/v1/chat/completions", .headers = {"x-api-key: " + key}});
    EXPECT_EQ(options.status, 404);
    EXPECT_EQ(options.body, "{\"error\":{\"message\":\"接口不存在: /v1/chat/completions\",\"type\":\"not_found\"}}\n");

    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(), 0);
  }
  const std::string text = log();
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \[desktop\] 启动,exe=\S+ data=)" +
                                                 data().string() + " config=" + (data() / "config.json").string() +
                                                 " log=" + (data() / "corvane.log").string() + "\n")))
      << text;
  EXPECT_NE(text.find("启动中转服务"), std::string::npos);
  EXPECT_NE(text.find("[desktop] 本进程服务已停止"), std::string::npos);
}

TEST_F(SpineTest, PortHeldByAnotherProgramIsSkipped) {
  // The held port comes from the kernel, and the next one must be free now: ports picked any other way can be
  // taken by the outgoing connections of tests running beside this one.
  std::optional<PortHolder> other;
  for (int i = 0; i < 50 && !other; ++i) {
    other.emplace(0);
    if (!other->ok() || !PortHolder(other->port() + 1).ok()) other.reset();
  }
  ASSERT_TRUE(other.has_value());
  const uint16_t port = other->port();
  writeConfig("{\"port\": " + std::to_string(port) + ", \"access_key\": \"k\"}");
  {
    Program p(home_, args());
    EXPECT_EQ(p.waitForAddress(), "http://127.0.0.1:" + std::to_string(port + 1)) << p.output();
    EXPECT_NE(log().find("[desktop] " + std::to_string(port) + " 被其他程序占用("), std::string::npos) << log();
    EXPECT_NE(log().find("),顺延"), std::string::npos);
  }
  other.reset();
  Program again(home_, args());  // the port is free again: back to it
  EXPECT_EQ(again.waitForAddress(), "http://127.0.0.1:" + std::to_string(port));
}

TEST_F(SpineTest, AttachesToACopyOnThePortThatProvesItHoldsTheKey) {
  // A copy of the program with the same access key: it answers the proof for its own address.
  auto origin = std::make_shared<std::string>();
  testing::TestServer ours([origin](http::ResponseWriter& w, http::Request& r) {
    desktop::withInstanceProof(
        [](http::ResponseWriter& page, http::Request&) { (void)page.write("<title>Corvane</title>"); }, *origin,
        [] { return std::string("cv-spineKey"); })(w, r);
  });
  *origin = "http://" + ours.hostport();
  writeConfig("{\"port\": " + std::to_string(ours.port()) + ", \"access_key\": \"cv-spineKey\"}");
  Program p(home_, args());
  EXPECT_EQ(p.wait(), 0) << p.output();
  EXPECT_NE(p.output().find("http://" + ours.hostport()), std::string::npos);
  EXPECT_NE(log().find("[desktop] " + std::to_string(ours.port()) + " 端口已有本服务在运行,直连该实例"),
            std::string::npos);
}

TEST_F(SpineTest, APageThatOnlyLooksLikeOursOnThePortIsPassedOver) {
  testing::TestServer look_alike([](http::ResponseWriter& w, http::Request&) {
    w.header().set("Content-Type", "text/html; charset=utf-8");
    (void)w.write("<!doctype html><title>Corvane · 本地模型中转客户端</title>");
  });
  writeConfig("{\"port\": " + std::to_string(look_alike.port()) + ", \"access_key\": \"cv-spineKey\"}");
  Program p(home_, args());
  const std::string addr = p.waitForAddress();
  ASSERT_NE(addr, "") << p.output();
  EXPECT_NE(addr, "http://" + look_alike.hostport());
  EXPECT_EQ(log().find("直连该实例"), std::string::npos) << log();
  EXPECT_NE(log().find("[desktop] " + std::to_string(look_alike.port()) + " 被其他程序占用("), std::string::npos)
      << log();
  p.signal(SIGINT);
  EXPECT_EQ(p.wait(), 0);
}

TEST_F(SpineTest, UnreadableConfigIsLoggedAndLeftForTheNextSave) {
  const std::string broken = "{\"port\": \"not a number\"";
  writeConfig(broken);
  Program p(home_, args());
  const std::string addr = p.waitForAddress();
  ASSERT_NE(addr, "") << p.output();
  EXPECT_EQ(fetch({.url = addr + "/healthz"}).status, 200);
  EXPECT_NE(log().find("[desktop] 配置读取失败(" + (data() / "config.json").string() + "),按默认端口探测: 解析配置"),
            std::string::npos)
      << log();
  p.signal(SIGINT);
  EXPECT_EQ(p.wait(), 0);
  EXPECT_EQ(readText(data() / "config.json"), broken);
}

TEST_F(SpineTest, StartsDespitePathsItCannotExamineAndDamagedFiles) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::vector<std::string> extra_args;
    Program::Env env;
  };
  const std::string long_name(300, 'x');
  const std::vector<Case> cases = {
      // The log cannot be opened in the data directory, and $TMPDIR is a file: the temporary log is in /tmp.
      {"tmpdir_not_a_directory",
       [&] {
         std::filesystem::create_directories(data() / "corvane.log");
         writeText(home_ / "not-a-dir", "");
       },
       {},
       {{"TMPDIR", (home_ / "not-a-dir").string()}}},
      {"config_name_too_long", [] {}, {"--config", (home_ / long_name / "config.json").string()}, {}},
      {"stats_counter_of_2_63",
       [&] {
         writeText(data() / "stats.json",
                   R"({"days":{"2099-01-01":{"by_channel":{"c":{"requests":9223372036854775808}}}}})");
       },
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(data());
    std::filesystem::create_directories(data());
    c.prepare();
    auto a = args();
    a.insert(a.end(), c.extra_args.begin(), c.extra_args.end());
    Program p(home_, a, c.env);
    const std::string addr = p.waitForAddress();
    ASSERT_NE(addr, "") << p.output();
    EXPECT_EQ(fetch({.url = addr + "/healthz"}).status, 200);
    p.signal(SIGINT);
    EXPECT_EQ(p.wait(), 0) << p.output();
  }
}

TEST_F(SpineTest, ASecondCopyIsRefused) {
  Program first(home_, args());
  ASSERT_NE(first.waitForAddress(), "");
  Program second(home_, args());
  EXPECT_EQ(second.wait(), 1);
  EXPECT_NE(second.output().find("Corvane 已经在运行中,请从系统托盘打开已有窗口。"), std::string::npos);
}

TEST_F(SpineTest, UnknownOptionPrintsUsage) {
  Program p(home_, {"--port", "1"});
  EXPECT_EQ(p.wait(), 2);
  EXPECT_NE(p.output().find("--data-dir"), std::string::npos) << p.output();
}

TEST_F(SpineTest, CallHistorySurvivesAKillAndIgnoresTornFiles) {
  testing::TestServer channel([](http::ResponseWriter& w, http::Request&) {
    w.header().set("Content-Type", "application/json");
    (void)w.write(R"({"choices":[{"message":{"content":"hi"}}],"usage":{"prompt_tokens":2,"completion_tokens":1}})");
  });
  writeChannelConfig(channel);
  {
    Program p(home_, args());
    const std::string addr = p.waitForAddress();
    ASSERT_NE(addr, "") << p.output();
    for (int i = 0; i < 3; ++i) {
      auto res = fetch({.method = "POST",
                        .url = addr + "/v1/chat/completions",
                        .headers = {"x-api-key: k", "Content-Type: application/json"},
                        .body = R"({"model":"m"})"});
      EXPECT_EQ(res.status, 200);
    }
    // The history is written 3 s after the last call; then the process dies without any exit step.
    for (int i = 0; i < 100 && !std::filesystem::exists(data() / "logs/calls-000001.json"); ++i) {
      std::this_thread::sleep_for(100ms);
    }
    p.signal(SIGKILL);
    p.wait();
  }
  writeText(data() / "logs/calls-000002.json.tmp", "[{\"id\":\"torn");
  Program p(home_, args());
  const std::string addr = p.waitForAddress();
  ASSERT_NE(addr, "");
  const json::value logs = apiLogs(addr);
  EXPECT_EQ(logs.at("total").as_int64(), 3);
  EXPECT_EQ(logs.at("logs").as_array().size(), 3u);
  // A clean stop writes what is pending.
  EXPECT_EQ(fetch({.method = "POST",
                   .url = addr + "/v1/chat/completions",
                   .headers = {"x-api-key: k", "Content-Type: application/json"},
                   .body = R"({"model":"m"})"})
                .status,
            200);
  std::this_thread::sleep_for(200ms);
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(), 0);
  Program again(home_, args());
  const std::string addr2 = again.waitForAddress();
  EXPECT_EQ(apiLogs(addr2).at("total").as_int64(), 4);
}

// A call still running when the program is asked to stop finishes, and its record is saved with the rest.
TEST_F(SpineTest, ACallRunningAtTheStopIsSaved) {
  testing::TestServer channel([](http::ResponseWriter& w, http::Request&) {
    std::this_thread::sleep_for(800ms);
    w.header().set("Content-Type", "application/json");
    (void)w.write(R"({"choices":[{"message":{"content":"late"}}]})");
  });
  writeChannelConfig(channel);
  {
    Program p(home_, args());
    const std::string addr = p.waitForAddress();
    ASSERT_NE(addr, "") << p.output();
    int status = 0;
    std::thread call([&] {
      status = fetch({.method = "POST",
                      .url = addr + "/v1/chat/completions",
                      .headers = {"x-api-key: k", "Content-Type: application/json"},
                      .body = R"({"model":"m"})"})
                   .status;
    });
    std::this_thread::sleep_for(300ms);  // the call now waits on the channel
    p.signal(SIGTERM);
    call.join();
    EXPECT_EQ(status, 200);
    EXPECT_EQ(p.wait(), 0);
  }
  Program again(home_, args());
  const std::string addr = again.waitForAddress();
  EXPECT_EQ(apiLogs(addr).at("total").as_int64(), 1);
}

TEST_F(SpineTest, ConfigOptionMovesTheConfigButNotTheLog) {
  const auto cfg = home_ / "elsewhere/my.json";
  auto a = args();
  a.insert(a.end(), {"-config=" + cfg.string()});
  Program p(home_, a);
  ASSERT_NE(p.waitForAddress(), "");
  EXPECT_TRUE(std::filesystem::exists(cfg));
  EXPECT_FALSE(std::filesystem::exists(data() / "config.json"));
  EXPECT_TRUE(std::filesystem::exists(data() / "corvane.log"));
}

}  // namespace
}  // namespace corvane
