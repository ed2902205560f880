// The management API against the real program with 200 channels: how long GET /api/status and GET /api/channels
// take, and whether saving channels in a loop slows the calls relayed meanwhile (a save writes config.json and
// publishes a new configuration; relayed calls must not wait for it).
//
// Run: cmake --preset bench && cmake --build --preset bench && build/bench/corvane_api_bench [--seconds 5]
// Everything runs on loopback and ends by itself.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <fmt/format.h>

#include "bench_support.hpp"
#include "core/json.hpp"

using namespace corvane::bench;
using Clock = std::chrono::steady_clock;

namespace {

// Appends each chunk curl hands over (s × n bytes) to the std::string given as CURLOPT_WRITEDATA
// and returns the whole count, since returning less would make curl fail the transfer.
size_t collect(char* data, size_t s, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, s * n);
  return s * n;
}

// One keep-alive client connection.
class Client {
 public:
  // One easy handle is kept for all calls so that curl reuses its connection to the program; the
  // headers and write target set here hold for every call.
  explicit Client(uint16_t port) : base_(fmt::format("http://127.0.0.1:{}", port)), h_(curl_easy_init()) {
    headers_ = curl_slist_append(nullptr, "Content-Type: application/json");
    // An empty "Expect:" drops the 100-continue header curl may add to POST bodies, which would
    // cost an extra round trip on timed calls.
    headers_ = curl_slist_append(headers_, "Expect:");
    // An empty proxy keeps any proxy from the environment off these loopback calls.
    curl_easy_setopt(h_, CURLOPT_PROXY, "");
    curl_easy_setopt(h_, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(h_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(h_, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h_, CURLOPT_WRITEDATA, &body_);
  }
  ~Client() {
    curl_slist_free_all(headers_);
    curl_easy_cleanup(h_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The status, or 0 when the exchange failed; the answer is in body().
  long call(const char* method, const std::string& path, const std::string& payload = {}) {
    // Cleared before each exchange because collect only appends.
    body_.clear();
    const std::string url = base_ + path;
    curl_easy_setopt(h_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h_, CURLOPT_CUSTOMREQUEST, method);
    if (std::string_view(method) == "GET") {
      // HTTPGET turns the handle back to a plain GET after an earlier PUT or POST on the same
      // handle set a body.
      curl_easy_setopt(h_, CURLOPT_HTTPGET, 1L);
    } else {
      curl_easy_setopt(h_, CURLOPT_POSTFIELDS, payload.data());
      curl_easy_setopt(h_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
    }
    // Any transport error counts as status 0, which every caller here treats as a failed call.
    if (curl_easy_perform(h_) != CURLE_OK) return 0;
    long code = 0;
    curl_easy_getinfo(h_, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }
  const std::string& body() const { return body_; }

 private:
  std::string base_;
  CURL* h_;
  curl_slist* headers_ = nullptr;
  std::string body_;
};

struct Latency {
  double p50_us = 0, p99_us = 0, max_us = 0;
  size_t n = 0;
};

// Takes the samples by value and sorts them. With 2000 samples p50 is index 1000 and p99 index
// min(1999, 1980) = 1980; with one sample both are index 0.
Latency summarize(std::vector<double> us) {
  Latency l;
  l.n = us.size();
  if (us.empty()) return l;
  std::sort(us.begin(), us.end());
  l.p50_us = us[us.size() / 2];
  l.p99_us = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  l.max_us = us.back();
  return l;
}

// Times `n` calls of `fn` (which returns whether the call succeeded).
template <class Fn>
Latency timeCalls(int n, Fn fn) {
  std::vector<double> us;
  us.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const auto t0 = Clock::now();
    // Failed calls are not timed, so Latency::n counts only the calls that succeeded.
    if (!fn()) continue;
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  return summarize(std::move(us));
}

// Relayed calls at concurrency 1 for `seconds`.
Latency relayFor(Client& c, int seconds) {
  std::vector<double> us;
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < end) {
    const auto t0 = Clock::now();
    // Only answers with status 200 enter the sample; the loop still ends at the deadline.
    if (c.call("POST", "/v1/chat/completions", kSmallRequest) != 200) continue;
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  return summarize(std::move(us));
}

void print(const char* what, const Latency& l) {
  std::printf("| %s | %zu | %.0f µs | %.0f µs | %.0f µs |\n", what, l.n, l.p50_us, l.p99_us, l.max_us);
}

}  // namespace

int main(int argc, char** argv) {
  // Ignored so that writing to a socket the peer has closed does not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  int seconds = 5;
  // Arguments are read in pairs; an unreadable number gives 0 from atoi and is clamped up to 1
  // second.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--seconds") seconds = std::clamp(std::atoi(argv[i + 1]), 1, 600);
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  // Named after the process id so that runs side by side get separate data directories.
  const fs::path dir = fs::temp_directory_path() / fmt::format("corvane-api-bench-{}", ::getpid());
  Mock mock;
  mock.start();
  const uint16_t port = freePort();
  Child program = startProgram(dir, port, mock.port(), "");
  if (program.pid < 0) return 1;

  Client admin(port);
  std::vector<std::string> ids;
  // Adds 199 channels; with the one channel startProgram writes into config.json, the program
  // holds 200.
  for (int i = 1; i < 200; ++i) {
    const std::string channel =
        fmt::format(R"({{"name":"ch-{:03}","base_url":"https://api{}.example.com/v1","api_key":"sk-{:032}","models":)"
                    R"(["model-{}-a","model-{}-b","gpt-4o"],"priority":{}}})",
                    i, i, i, i, i, i % 7);
    if (admin.call("POST", "/api/channels", channel) != 200) {
      std::fprintf(stderr, "creating a channel failed: %s\n", admin.body().c_str());
      program.stop();
      return 1;
    }
    auto v = corvane::json::parse(admin.body());
    if (v.ok() && v->is_object()) {
      if (const auto* id = v->get_object().if_contains("id"); id && id->is_string()) ids.emplace_back(id->get_string());
    }
  }
  std::printf("api bench: 200 channels, %d s per relay phase\n\n", seconds);
  std::printf("| what | calls | p50 | p99 | max |\n|---|---|---|---|---|\n");
  print("GET /api/status", timeCalls(2000, [&] { return admin.call("GET", "/api/status") == 200; }));
  print("GET /api/channels", timeCalls(2000, [&] { return admin.call("GET", "/api/channels") == 200; }));
  // The mutable counter walks the collected ids in turn, so each PUT saves a different channel
  // until the list wraps.
  print("PUT /api/channels/{id}", timeCalls(500, [&, i = size_t{0}]() mutable {
          return admin.call("PUT", "/api/channels/" + ids[i++ % ids.size()], R"({"note":"timed"})") == 200;
        }));

  Client relay(port);
  (void)relay.call("POST", "/v1/chat/completions", kSmallRequest);  // connections warm
  print("relay, c=1, quiet", relayFor(relay, seconds));
  std::atomic<bool> saving{true};
  std::atomic<int64_t> saves{0};
  // The saver uses its own client, hence its own connection, and checks the flag before each save,
  // so it stops within one call of the store below.
  std::thread saver([&] {
    Client c(port);
    for (size_t i = 0; saving.load(); ++i) {
      if (c.call("PUT", "/api/channels/" + ids[i % ids.size()], fmt::format(R"({{"note":"n{}"}})", i)) == 200) {
        ++saves;
      }
    }
  });
  const Latency busy = relayFor(relay, seconds);
  // Stopped and joined before printing so the count of saves is final.
  saving.store(false);
  saver.join();
  print("relay, c=1, while channels are saved in a loop", busy);
  std::printf("\nchannel saves during the second phase: %lld (%.0f/s)\n", static_cast<long long>(saves.load()),
              static_cast<double>(saves.load()) / seconds);

  // The program is stopped before the mock it relays to, then its directory is removed.
  program.stop();
  mock.stop();
  fs::remove_all(dir);
  curl_global_cleanup();
  return 0;
}
