// Load harness for the relay: added latency and throughput of the real program against a direct call to the same
// mock upstream (and against Debian's nginx proxy_pass when it is installed), streaming time to first byte,
// the cost of a 1 MiB body, upstream connection reuse, resident memory idle and under 64 streams, what privacy
// protection adds to the same calls, and what passive verification adds to a long conversation.
//
// Run: cmake --preset bench && cmake --build --preset bench && build/bench/corvane_relay_bench
// Everything runs on loopback; request loops are bounded in count and time.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <fmt/format.h>

#include "bench_support.hpp"

using namespace corvane;
using namespace corvane::bench;
using Clock = std::chrono::steady_clock;

namespace {

// ---- the load client ----

struct Sample {
  // Latencies in microseconds, one per successful call; load sorts them ascending before
  // returning, and pct depends on that order.
  std::vector<double> us;  // per request
  // Wall time from the start of load until every client thread has joined, so rps counts only
  // successful calls but divides by the time that failed calls also used.
  double seconds = 0;
};

// Shared between the request loop and markFirst through CURLOPT_WRITEDATA; the loop resets it
// before each call.
struct FirstByte {
  Clock::time_point sent;
  // -1 means no body byte has arrived yet; if a response has no body it stays -1 and that value is
  // recorded as the sample.
  double first_us = -1;
};

// Returning the full size s * n tells curl the data was consumed; a smaller return would make curl
// fail the transfer with a write error.
size_t discard(char*, size_t s, size_t n, void*) {
  return s * n;
}
// Records only the first chunk's time; later chunks of a streamed answer find first_us already set
// and leave it alone.
size_t markFirst(char*, size_t s, size_t n, void* u) {
  auto* f = static_cast<FirstByte*>(u);
  if (f->first_us < 0) f->first_us = std::chrono::duration<double, std::micro>(Clock::now() - f->sent).count();
  return s * n;
}

// `threads` clients, each with one keep-alive connection, each making `per_thread` calls or stopping at `limit`.
Sample load(const std::string& url, const std::string& body, int threads, int per_thread,
            std::chrono::milliseconds limit, bool first_byte = false) {
  // One vector per thread, so threads never write to a shared container and need no lock; they are
  // merged after the joins.
  std::vector<std::vector<double>> per(threads);
  const auto start = Clock::now();
  // The deadline is checked only before each call starts, so a call already in flight finishes and
  // the run can exceed limit by up to one call per thread.
  const auto deadline = start + limit;
  std::vector<std::thread> ts;
  for (int t = 0; t < threads; ++t) {
    // Captures url, body, per and deadline by reference; this holds because every thread is joined
    // before load returns.
    ts.emplace_back([&, t] {
      CURL* h = curl_easy_init();
      curl_slist* hdrs = curl_slist_append(nullptr, "Content-Type: application/json");
      // An empty "Expect:" header stops curl from sending Expect: 100-continue on large POST
      // bodies, which would otherwise add a wait before the 1 MiB body is sent.
      hdrs = curl_slist_append(hdrs, "Expect:");
      curl_easy_setopt(h, CURLOPT_URL, url.c_str());
      // An empty proxy string makes curl ignore proxy environment variables, so the loopback calls
      // go straight to the port.
      curl_easy_setopt(h, CURLOPT_PROXY, "");
      curl_easy_setopt(h, CURLOPT_HTTPHEADER, hdrs);
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(h, CURLOPT_TCP_NODELAY, 1L);
      FirstByte fb;
      // fb is passed in both modes; discard simply ignores it.
      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, first_byte ? markFirst : discard);
      curl_easy_setopt(h, CURLOPT_WRITEDATA, &fb);
      // Reusing one easy handle for every call lets curl keep the same connection alive between
      // calls.
      for (int i = 0; i < per_thread && Clock::now() < deadline; ++i) {
        fb = {Clock::now(), -1};
        // A failed call leaves no sample, so a thread may record fewer than per_thread values.
        if (curl_easy_perform(h) != CURLE_OK) continue;
        // In first-byte mode the sample is the time to the first body chunk; otherwise it is the
        // time until the whole answer has been read.
        per[t].push_back(first_byte ? fb.first_us
                                    : std::chrono::duration<double, std::micro>(Clock::now() - fb.sent).count());
      }
      curl_slist_free_all(hdrs);
      curl_easy_cleanup(h);
    });
  }
  for (auto& t : ts) t.join();
  Sample s;
  s.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (auto& v : per) s.us.insert(s.us.end(), v.begin(), v.end());
  // Sorted once here so each pct lookup is a single index.
  std::sort(s.us.begin(), s.us.end());
  return s;
}

// Nearest-rank percentile: index floor(p * n), clamped to n - 1. For 5000 samples, p = 0.99 picks
// index 4950 and p = 0.5 picks 2500; with one sample both pick index 0. An empty sample yields 0.
double pct(const Sample& s, double p) {
  if (s.us.empty()) return 0;
  return s.us[std::min(s.us.size() - 1, static_cast<size_t>(p * static_cast<double>(s.us.size())))];
}
double rps(const Sample& s) {
  return s.seconds > 0 ? static_cast<double>(s.us.size()) / s.seconds : 0;
}

}  // namespace

int main() {
  // Ignoring SIGPIPE makes a write to a socket closed by the peer return an error instead of
  // ending the harness.
  std::signal(SIGPIPE, SIG_IGN);
  // Called once, before any client thread starts its own curl handle.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const fs::path dir = fs::temp_directory_path() / fmt::format("corvane-bench-{}", ::getpid());

  Mock mock;
  mock.start();
  const uint16_t port = freePort();
  Child corvane = startProgram(dir / "off", port, mock.port(), "");
  // A negative pid means the program did not start; the harness exits with status 1.
  if (corvane.pid < 0) return 1;
  const std::string direct = fmt::format("http://127.0.0.1:{}/v1/chat/completions", mock.port());
  const std::string relay = fmt::format("http://127.0.0.1:{}/v1/chat/completions", port);
  // Waits 300 ms before reading the starting resident memory and sending the first calls.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const int64_t rss_start = rssKiB(corvane.pid);

  (void)load(relay, kSmallRequest, 4, 500, std::chrono::seconds(5));  // warm-up
  (void)load(direct, kSmallRequest, 4, 500, std::chrono::seconds(5));
  const int64_t rss_idle = rssKiB(corvane.pid);

  std::printf("| measurement | direct | relay | added |\n|---|---|---|---|\n");
  // The added column is relay minus direct, printed with an explicit sign.
  auto row = [](const char* name, double d, double r, const char* unit) {
    std::printf("| %s | %.1f %s | %.1f %s | %+.1f %s |\n", name, d, unit, r, unit, r - d, unit);
  };

  const auto d1 = load(direct, kSmallRequest, 1, 5000, std::chrono::seconds(20));
  const auto r1 = load(relay, kSmallRequest, 1, 5000, std::chrono::seconds(20));
  row("small chat, c=1, median", pct(d1, 0.5), pct(r1, 0.5), "µs");
  row("small chat, c=1, p99", pct(d1, 0.99), pct(r1, 0.99), "µs");

  // With a per-thread count this large, the 5 s limit is what actually ends the run.
  const auto d32 = load(direct, kSmallRequest, 32, 1000000, std::chrono::seconds(5));
  const auto r32 = load(relay, kSmallRequest, 32, 1000000, std::chrono::seconds(5));
  row("small chat, c=32, median", pct(d32, 0.5), pct(r32, 0.5), "µs");
  row("small chat, c=32, p99", pct(d32, 0.99), pct(r32, 0.99), "µs");
  row("small chat, c=32, throughput", rps(d32), rps(r32), "req/s");

  const std::string stream_req = R"({"model":"stream200","stream":true,"messages":[]})";
  // The same stream request timed up to its first body byte, then timed in full below.
  const auto ds = load(direct, stream_req, 1, 500, std::chrono::seconds(20), /*first_byte=*/true);
  const auto rs = load(relay, stream_req, 1, 500, std::chrono::seconds(20), true);
  row("stream of 200 events, time to first byte, median", pct(ds, 0.5), pct(rs, 0.5), "µs");
  row("stream of 200 events, time to first byte, p99", pct(ds, 0.99), pct(rs, 0.99), "µs");
  const auto dsw = load(direct, stream_req, 1, 300, std::chrono::seconds(20));
  const auto rsw = load(relay, stream_req, 1, 300, std::chrono::seconds(20));
  row("stream of 200 events, whole, median", pct(dsw, 0.5), pct(rsw, 0.5), "µs");

  std::string big = R"({"model":"small","messages":[{"role":"user","content":")";
  // The filler length leaves room for the 4-character suffix, so the body is exactly 1 << 20
  // bytes.
  big += std::string((1 << 20) - big.size() - 4, 'x') + "\"}]}";
  const auto db = load(direct, big, 1, 300, std::chrono::seconds(20));
  const auto rb = load(relay, big, 1, 300, std::chrono::seconds(20));
  row("1 MiB request body, median", pct(db, 0.5), pct(rb, 0.5), "µs");
  row("1 MiB request body, p99", pct(db, 0.99), pct(rb, 0.99), "µs");

  {
    // Clears mock.peers under the mock's lock, so the count taken after the 100 sequential relayed
    // calls covers only those calls.
    std::lock_guard lock(mock.mu);
    mock.peers.clear();
  }
  (void)load(relay, kSmallRequest, 1, 100, std::chrono::seconds(10));
  size_t conns;
  {
    std::lock_guard lock(mock.mu);
    conns = mock.peers.size();
  }

  // 64 concurrent slow streams (200 events, 10 ms apart): resident memory at its peak.
  std::atomic<bool> streaming{true};
  // Written only by the sampler thread; main reads it after sampler.join(), and the join orders
  // the two.
  int64_t rss_peak = 0;
  // Polls every 20 ms, so a peak shorter than one interval can be missed.
  std::thread sampler([&] {
    while (streaming) {
      rss_peak = std::max(rss_peak, rssKiB(corvane.pid));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  // 64 clients making one slow streamed call each, bounded by 30 s.
  const auto slow = load(relay, R"({"model":"slowstream","stream":true})", 64, 1, std::chrono::seconds(30));
  // Set only after load returns, so sampling covers the whole streaming period; the sampler exits
  // within one 20 ms sleep.
  streaming = false;
  sampler.join();

  std::printf("\n| other | value |\n|---|---|\n");
  std::printf("| upstream connections for 100 sequential relayed calls | %zu |\n", conns);
  std::printf("| resident memory at start | %.1f MiB |\n", static_cast<double>(rss_start) / 1024);
  std::printf("| resident memory idle after warm-up | %.1f MiB |\n", static_cast<double>(rss_idle) / 1024);
  std::printf("| resident memory peak, 64 concurrent streams (%zu completed) | %.1f MiB |\n", slow.us.size(),
              static_cast<double>(rss_peak) / 1024);

  // The same calls, carrying a configured secret and an address, through a second copy with privacy protection on
  // (every detector, the hint): what redaction and restoration add.
  {
    const uint16_t pport = freePort();
    // The fourth argument is a configuration fragment beginning with a comma; the first copy was
    // started with an empty one.
    Child guarded = startProgram(dir / "on", pport, mock.port(),
                                 R"(,"privacy":{"enabled":true,"auto":{"enabled":true},"items":[{"name":"db",)"
                                 R"("value":"hunter2-secret","type":"other","replace_mode":"manual",)"
                                 R"("replacement":"PWD_X1","enabled":true}]})");
    // The privacy rows are skipped entirely when the second copy does not start.
    if (guarded.pid > 0) {
      const std::string on = fmt::format("http://127.0.0.1:{}/v1/chat/completions", pport);
      const std::string chat =
          R"({"model":"small","messages":[{"role":"user","content":"Log in to 10.2.3.4 with hunter2-secret."}]})";
      const std::string stream =
          R"({"model":"stream200","stream":true,"messages":[{"role":"user","content":"Use 10.2.3.4."}]})";
      // Repeats the sentence until the body passes 1 << 20 bytes, so it ends up slightly larger
      // than 1 MiB.
      std::string big = R"({"model":"small","messages":[{"role":"user","content":")";
      while (big.size() < (1 << 20)) big += "The service at 10.2.3.4 uses hunter2-secret. Keep it running. ";
      big += "\"}]}";
      (void)load(on, chat, 4, 500, std::chrono::seconds(5));  // warm-up
      std::printf("\n| privacy protection | off | on | added |\n|---|---|---|---|\n");
      // The off column reuses the first copy, so both columns send the same requests to the same
      // mock.
      const auto c_off = load(relay, chat, 1, 5000, std::chrono::seconds(20));
      const auto c_on = load(on, chat, 1, 5000, std::chrono::seconds(20));
      row("small chat with a secret and an address, c=1, median", pct(c_off, 0.5), pct(c_on, 0.5), "µs");
      row("small chat with a secret and an address, c=1, p99", pct(c_off, 0.99), pct(c_on, 0.99), "µs");
      const auto s_off = load(relay, stream, 1, 300, std::chrono::seconds(20));
      const auto s_on = load(on, stream, 1, 300, std::chrono::seconds(20));
      row("stream of 200 events, restored event by event, whole, median", pct(s_off, 0.5), pct(s_on, 0.5), "µs");
      const auto b_off = load(relay, big, 1, 200, std::chrono::seconds(20));
      const auto b_on = load(on, big, 1, 200, std::chrono::seconds(20));
      row("1 MiB body, a secret and an address in every 64 bytes, median", pct(b_off, 0.5), pct(b_on, 0.5), "µs");
      guarded.stop();
    }
  }

  // Passive verification reads the whole relayed body once more (its prompt characters and hash) and updates the
  // pair's entry: a second copy with it off, measured in alternating rounds so that drift hits both alike.
  {
    const uint16_t vport = freePort();
    Child unverified = startProgram(dir / "unverified", vport, mock.port(), R"(,"verify":{"passive":false})");
    if (unverified.pid > 0) {
      const std::string off = fmt::format("http://127.0.0.1:{}/v1/chat/completions", vport);
      // 60 turns alternating roles, with even i as user; each turn carries Chinese text, quotes, a
      // tab, newlines and backslashes.
      std::string convo = R"({"model":"small","messages":[)";
      for (int i = 0; i < 60; ++i) {
        if (i > 0) convo += ",";
        // Doubled braces are fmt escapes and come out as single braces in the text.
        convo += fmt::format(
            R"({{"role":"{}","content":"第 {} 轮:请看 "src/main.cpp" 的第 {} 行
	if (a < b && c) {{ return "x\\y"; }}
)"
            R"(这段代码为什么在 Windows 上报错?路径是 C:\Users\dev\project。"}})",
            i % 2 == 0 ? "user" : "assistant", i, i * 7);
      }
      convo += "]}";
      (void)load(off, convo, 4, 500, std::chrono::seconds(5));  // warm-up
      (void)load(relay, convo, 4, 500, std::chrono::seconds(5));
      Sample on_all, off_all;
      // Six rounds, each measuring on and then off, so drift over time affects both sides; samples
      // are appended and their seconds summed.
      for (int round = 0; round < 6; ++round) {
        // relay, the first copy started without a verify fragment, is counted as "on"; off is the
        // copy started with passive verification disabled.
        for (auto [url, into] : {std::pair{&relay, &on_all}, std::pair{&off, &off_all}}) {
          const auto s = load(*url, convo, 1, 1000, std::chrono::seconds(10));
          into->us.insert(into->us.end(), s.us.begin(), s.us.end());
          into->seconds += s.seconds;
        }
      }
      // Concatenated rounds are not in order, so each side is sorted again before pct.
      std::sort(on_all.us.begin(), on_all.us.end());
      std::sort(off_all.us.begin(), off_all.us.end());
      std::printf("\n| passive verification, %zu-byte conversation of 60 turns | off | on | added |\n|---|---|---|---|\n",
                  convo.size());
      row("c=1, median", pct(off_all, 0.5), pct(on_all, 0.5), "µs");
      row("c=1, p99", pct(off_all, 0.99), pct(on_all, 0.99), "µs");
      unverified.stop();
    }
  }

  // nginx proxy_pass in front of the same mock, when Debian's nginx is installed.
  if (fs::exists("/usr/sbin/nginx")) {
    const uint16_t nport = freePort();
    fs::create_directories(dir / "nginx");
    std::ofstream(dir / "nginx/nginx.conf") << nginxConf(dir / "nginx", nport, mock.port());
    // Starts nginx with the generated configuration and the temporary prefix, sending its output
    // to nginx.out.
    Child nginx = spawn({"/usr/sbin/nginx", "-c", (dir / "nginx/nginx.conf").string(), "-p", (dir / "nginx").string()},
                        {}, (dir / "nginx.out").string());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::string via = fmt::format("http://127.0.0.1:{}/v1/chat/completions", nport);
    (void)load(via, kSmallRequest, 4, 500, std::chrono::seconds(5));
    const auto n32 = load(via, kSmallRequest, 32, 1000000, std::chrono::seconds(5));
    const auto n1 = load(via, kSmallRequest, 1, 5000, std::chrono::seconds(20));
    nginx.stop();
    std::printf("\n| nginx proxy_pass | value |\n|---|---|\n");
    std::printf("| c=1 median / p99 | %.1f / %.1f µs |\n", pct(n1, 0.5), pct(n1, 0.99));
    std::printf("| c=32 throughput | %.0f req/s |\n", rps(n32));
    // Compares nginx against the relay's c=32 run measured earlier, not against a fresh run.
    std::printf("| relay throughput / nginx throughput at c=32 | %.0f %% |\n", 100 * rps(r32) / rps(n32));
  } else {
    std::printf("\nnginx: not installed (apt-get install nginx-light) — no proxy_pass comparison\n");
  }

  // The program is stopped before the mock it relays to, and the temporary directory is removed
  // last.
  corvane.stop();
  mock.stop();
  fs::remove_all(dir);
  curl_global_cleanup();
  return 0;
}
