#pragma once
// What the load benchmarks share: a fast mock upstream on loopback (a short JSON answer, or a stream of 200 events
// for the models "stream200" and "slowstream"), and starting the real program against it in its own directory.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <fmt/format.h>

#include "http/helpers.hpp"
#include "http/server.hpp"

namespace corvane::bench {

namespace fs = std::filesystem;

inline const std::string kSmallAnswer =
    R"({"id":"c","object":"chat.completion","model":"small","choices":[{"index":0,"message":{"role":"assistant",)"
    R"("content":"Hello there, this is a short answer."},"finish_reason":"stop"}],"usage":{"prompt_tokens":12,)"
    R"("completion_tokens":9,"total_tokens":21}})";
inline const std::string kSmallRequest =
    R"({"model":"small","messages":[{"role":"user","content":"Say hello in one short sentence."}]})";

// ---- the mock upstream ----

struct Mock {
  http::Server server{{}};
  std::thread thread;
  std::mutex mu;
  std::set<std::string> peers;

  void start() {
    (void)server.listen("127.0.0.1", 0);
    thread = std::thread([this] {
      (void)server.serve([this](http::ResponseWriter& w, http::Request& r) {
        auto body = http::readBodyLimited(r, 64 << 20);
        {
          std::lock_guard lock(mu);
          peers.insert(r.remote);
        }
        const std::string& b = *body;
        w.header().set("Content-Type",
                       b.find("\"stream\":true") != std::string::npos ? "text/event-stream" : "application/json");
        if (b.find("\"model\":\"stream200\"") != std::string::npos ||
            b.find("\"model\":\"slowstream\"") != std::string::npos) {
          const bool slow = b.find("slowstream") != std::string::npos;
          for (int i = 0; i < 200 && !r.isCancelled(); ++i) {
            (void)w.write(R"(data: {"choices":[{"index":0,"delta":{"content":"tok "}}]})"
                          "\n\n");
            (void)w.flush();
            if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
          (void)w.write("data: [DONE]\n\n");
          return;
        }
        (void)w.write(kSmallAnswer);
      });
    });
  }
  uint16_t port() const { return server.port(); }
  void stop() {
    server.shutdown(std::chrono::milliseconds(100));
    thread.join();
  }
};

// ---- processes ----

// nginx keeps bodies up to 2 MiB in memory, as the relay does (by default it writes them to a temporary file).
inline std::string nginxConf(const fs::path& dir, uint16_t listen, uint16_t upstream) {
  return fmt::format(R"(worker_processes 2;
{}daemon off;
master_process on;
pid {}/nginx.pid;
error_log {}/error.log;
events {{ worker_connections 4096; }}
http {{
  access_log off;
  client_body_temp_path {}/body;
  proxy_temp_path {}/proxy;
  client_max_body_size 64m;
  client_body_buffer_size 2m;
  upstream mock {{ server 127.0.0.1:{}; keepalive 64; }}
  server {{
    listen 127.0.0.1:{};
    location / {{
      proxy_pass http://mock;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_buffering off;
    }}
  }}
}}
)",
                     ::getuid() == 0 ? "user root;\n" : "", dir.string(), dir.string(), dir.string(), dir.string(),
                     upstream, listen);
}

inline uint16_t freePort() {
  http::Server s{{}};
  (void)s.listen("127.0.0.1", 0);
  return s.port();
}

struct Child {
  pid_t pid = -1;
  void stop() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
      pid = -1;
    }
  }
};

inline Child spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& out) {
  Child c;
  c.pid = ::fork();
  if (c.pid == 0) {
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return c;
}

inline bool waitForPort(uint16_t port) {
  for (int i = 0; i < 200; ++i) {
    CURL* h = curl_easy_init();
    const std::string url = fmt::format("http://127.0.0.1:{}/healthz", port);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    const bool ok = curl_easy_perform(h) == CURLE_OK;
    curl_easy_cleanup(h);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

inline int64_t rssKiB(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6));
  }
  return -1;
}

// CPU seconds (user + system) the process has used, or -1.
inline double cpuSeconds(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t paren = stat.rfind(')');  // the command name may hold blanks
  if (paren == std::string::npos) return -1;
  std::istringstream fields(stat.substr(paren + 2));
  std::string skip;
  for (int i = 3; i < 14; ++i) fields >> skip;  // fields 3..13
  long long utime = 0, stime = 0;
  if (!(fields >> utime >> stime)) return -1;
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The program with its own data and runtime directories under `dir`, serving on `port`; `extra` is added to
// config.json; `binary` is the program to start (the one built beside the benchmarks unless given).
inline Child startProgram(const fs::path& dir, uint16_t port, uint16_t upstream, const std::string& extra,
                          const std::string& binary = CORVANE_BINARY) {
  fs::create_directories(dir / "data");
  // The program keeps its single-instance lock in XDG_RUNTIME_DIR only when that is private to the user; otherwise
  // it falls back to one shared per user, and a second program (a baseline, or one already running) would refuse
  // to start.
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
  std::ofstream(dir / "data/config.json") << fmt::format(
      R"({{"port":{},"access_key":"","channels":[{{"id":"mock","name":"mock","base_url":"http://127.0.0.1:{}",)"
      R"("api_key":"sk","models":["small","stream200","slowstream"],"enabled":true}}]{}}})",
      port, upstream, extra);
  Child c = spawn({binary, "--data-dir", (dir / "data").string()}, {"XDG_RUNTIME_DIR=" + dir.string()},
                  (dir / "corvane.out").string());
  if (!waitForPort(port)) {
    std::fprintf(stderr, "the program did not start; see %s\n", (dir / "corvane.out").c_str());
    c.stop();
  }
  return c;
}

}  // namespace corvane::bench
