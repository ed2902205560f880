// Soak test for the relay: keep-alive clients (32 unless told) call the real program as fast as they can for a
// long time (10 minutes unless told) against a fast mock upstream, and each 5-second window reports the calls
// answered per second, the longest time without any answer, failures and non-200 answers, the program's resident
// memory and its CPU time per call. The verdict lines at the end: throughput flat, no gap over 200 ms, memory flat.
//
// Run: cmake --preset bench && cmake --build --preset bench && build/bench/corvane_soak_bench [--seconds 600]
//      [--clients 32] [--stream-every N: every Nth call of a client is a stream of 200 events] [--binary PATH]
// Everything runs on loopback; the clients stop at the end of the time given (a call gives up after 30 s).

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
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

constexpr auto kWindow = std::chrono::seconds(5);
constexpr int64_t kWindowUs = 5'000'000;
constexpr int64_t kGapLimitMs = 200;

struct Options {
  int seconds = 600;
  int clients = 32;
  int stream_every = 0;
  std::string binary = CORVANE_BINARY;
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--seconds") o.seconds = std::max(10, std::atoi(value.c_str()));
    if (flag == "--clients") o.clients = std::clamp(std::atoi(value.c_str()), 1, 256);
    if (flag == "--stream-every") o.stream_every = std::max(0, std::atoi(value.c_str()));
    if (flag == "--binary") o.binary = value;
  }
  return o;
}

// What the program's process looked like at the end of a window.
struct Probe {
  int64_t rss_kib = -1;
  double cpu_s = -1;
  int64_t failures = 0, non200 = 0;  // running totals
};

size_t discard(char*, size_t s, size_t n, void*) {
  return s * n;
}

// One keep-alive client: calls until `deadline`, noting when each 200 answer was complete (µs since `start`).
void client(const std::string& url, const Options& o, Clock::time_point start, Clock::time_point deadline,
            std::vector<int64_t>& answered, std::atomic<int64_t>& failures, std::atomic<int64_t>& non200) {
  static const std::string kStream = R"({"model":"stream200","stream":true,"messages":[]})";
  CURL* h = curl_easy_init();
  curl_slist* hdrs = curl_slist_append(nullptr, "Content-Type: application/json");
  hdrs = curl_slist_append(hdrs, "Expect:");
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, hdrs);
  curl_easy_setopt(h, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 30000L);  // a client gives up
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
  for (int64_t i = 1; Clock::now() < deadline; ++i) {
    const std::string& body = o.stream_every > 0 && i % o.stream_every == 0 ? kStream : kSmallRequest;
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    if (curl_easy_perform(h) != CURLE_OK) {
      failures.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    long code = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    if (code != 200) {
      non200.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    answered.push_back(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
  }
  curl_slist_free_all(hdrs);
  curl_easy_cleanup(h);
}

// SIGTERM, then SIGKILL when the program has not ended within a minute; returns how long it took to end.
double stopProgram(Child& c) {
  const auto asked = Clock::now();
  ::kill(c.pid, SIGTERM);
  while (::waitpid(c.pid, nullptr, WNOHANG) == 0) {
    if (Clock::now() - asked > std::chrono::minutes(1)) {
      ::kill(c.pid, SIGKILL);
      ::waitpid(c.pid, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  c.pid = -1;
  return std::chrono::duration<double>(Clock::now() - asked).count();
}

size_t collect(char* data, size_t s, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, s * n);
  return s * n;
}

// A number in the program's answer to GET `path`, found by its keys from the top; -1 when there is none.
int64_t apiNumber(uint16_t port, const std::string& path, std::initializer_list<std::string_view> keys) {
  std::string body;
  CURL* h = curl_easy_init();
  const std::string url = fmt::format("http://127.0.0.1:{}{}", port, path);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 10000L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  const bool ok = curl_easy_perform(h) == CURLE_OK;
  curl_easy_cleanup(h);
  auto v = corvane::json::parse(body);
  if (!ok || !v.ok()) return -1;
  const corvane::json::value* at = &*v;
  for (auto key : keys) {
    at = at->is_object() ? at->get_object().if_contains(key) : nullptr;
    if (!at) return -1;
  }
  return corvane::json::exactInt(*at).value_or(-1);
}

double mib(int64_t kib) {
  return static_cast<double>(kib) / 1024;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  const Options o = parse(argc, argv);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const fs::path dir = fs::temp_directory_path() / fmt::format("corvane-soak-{}", ::getpid());

  Mock mock;
  mock.start();
  const uint16_t port = freePort();
  Child program = startProgram(dir, port, mock.port(), "", o.binary);
  if (program.pid < 0) return 1;
  const std::string url = fmt::format("http://127.0.0.1:{}/v1/chat/completions", port);
  std::printf("soak: %d clients for %d s against %s (pid %d)%s\n", o.clients, o.seconds, o.binary.c_str(), program.pid,
              o.stream_every > 0 ? fmt::format(", every {}th call a stream", o.stream_every).c_str() : "");

  const int windows = o.seconds / 5;
  const auto start = Clock::now();
  const auto deadline = start + kWindow * windows;
  std::vector<std::vector<int64_t>> answered(static_cast<size_t>(o.clients));
  std::atomic<int64_t> failures{0}, non200{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < o.clients; ++t) {
    answered[static_cast<size_t>(t)].reserve(static_cast<size_t>(o.seconds) * 1000);
    clients.emplace_back([&, t] { client(url, o, start, deadline, answered[static_cast<size_t>(t)], failures, non200); });
  }

  // The program's memory and CPU at the end of each window, and a progress line.
  std::vector<Probe> probes;
  const double cpu_start = cpuSeconds(program.pid);
  for (int w = 1; w <= windows; ++w) {
    std::this_thread::sleep_until(start + kWindow * w);
    probes.push_back({rssKiB(program.pid), cpuSeconds(program.pid), failures.load(), non200.load()});
    std::fprintf(stderr, "  %4d s: RSS %.1f MiB, failures %lld, non-200 %lld\n", w * 5, mib(probes.back().rss_kib),
                 static_cast<long long>(probes.back().failures), static_cast<long long>(probes.back().non200));
  }
  for (auto& c : clients) c.join();

  std::vector<int64_t> all;
  for (auto& v : answered) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  const int64_t end_us = kWindowUs * windows;

  // Per window: answers, and the longest stretch without one that overlaps it.
  std::vector<int64_t> count(static_cast<size_t>(windows)), gap(static_cast<size_t>(windows));
  int64_t longest = 0, longest_at = 0, prev = 0;
  auto noteGap = [&](int64_t from, int64_t to) {
    const int64_t last = std::min<int64_t>(std::max<int64_t>(to - 1, from) / kWindowUs, windows - 1);
    for (int64_t w = from / kWindowUs; w <= last; ++w) {
      gap[static_cast<size_t>(w)] = std::max(gap[static_cast<size_t>(w)], to - from);
    }
    if (to - from > longest) longest = to - from, longest_at = from;
  };
  for (int64_t t : all) {
    if (t >= end_us) break;
    ++count[static_cast<size_t>(t / kWindowUs)];
    noteGap(prev, t);
    prev = t;
  }
  noteGap(prev, end_us);

  std::printf("\n| window | calls/s | longest gap | failures | non-200 | RSS | CPU per call |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  double cpu_before = cpu_start;
  int64_t fail_before = 0, non200_before = 0;
  for (int w = 0; w < windows; ++w) {
    const auto& p = probes[static_cast<size_t>(w)];
    const int64_t n = count[static_cast<size_t>(w)];
    std::printf("| %d-%d s | %.0f | %.0f ms | %lld | %lld | %.1f MiB | %s |\n", w * 5, w * 5 + 5,
                static_cast<double>(n) / 5, static_cast<double>(gap[static_cast<size_t>(w)]) / 1000,
                static_cast<long long>(p.failures - fail_before), static_cast<long long>(p.non200 - non200_before),
                mib(p.rss_kib), n > 0 ? fmt::format("{:.0f} µs", (p.cpu_s - cpu_before) * 1e6 / n).c_str() : "-");
    cpu_before = p.cpu_s;
    fail_before = p.failures;
    non200_before = p.non200;
  }

  // The verdicts leave out the first window (warm-up).
  std::vector<double> rates;
  for (int w = 1; w < windows; ++w) rates.push_back(static_cast<double>(count[static_cast<size_t>(w)]) / 5);
  auto mean = [](auto from, auto to) {
    return from == to ? 0.0 : std::accumulate(from, to, 0.0) / static_cast<double>(to - from);
  };
  const auto third = static_cast<std::ptrdiff_t>(rates.size() / 3);
  const double first = mean(rates.begin(), rates.begin() + third), last = mean(rates.end() - third, rates.end());
  const double lowest = rates.empty() ? 0 : *std::min_element(rates.begin(), rates.end());
  const bool flat = !rates.empty() && lowest >= 0.5 * first && last >= 0.8 * first;
  int64_t rss_early = 0, rss_late = 0;  // the highest in the first quarter, and after it
  for (int w = 1; w < windows; ++w) {
    int64_t& top = w <= windows / 4 ? rss_early : rss_late;
    top = std::max(top, probes[static_cast<size_t>(w)].rss_kib);
  }
  const bool rss_flat = rss_late <= rss_early + rss_early / 10 + 8 * 1024;
  const double cpu_total = probes.back().cpu_s - cpu_start;
  // Every call the clients made is in the statistics, however far the recorder fell behind.
  const int64_t counted = apiNumber(port, "/api/stats", {"today", "requests"});
  const double stop_s = stopProgram(program);

  std::printf("\ncalls answered: %zu (%.0f/s), failures %lld, non-200 %lld, CPU %.1f µs per call, stop took %.1f s\n",
              all.size(), static_cast<double>(all.size()) / o.seconds, static_cast<long long>(failures.load()),
              static_cast<long long>(non200.load()), all.empty() ? 0 : cpu_total * 1e6 / static_cast<double>(all.size()),
              stop_s);
  std::printf("throughput flat: %s (first third %.0f/s, last third %.0f/s, lowest window %.0f/s)\n",
              flat ? "yes" : "NO", first, last, lowest);
  std::printf("no gap over %lld ms: %s (longest %.0f ms, from %.1f s)\n", static_cast<long long>(kGapLimitMs),
              longest <= kGapLimitMs * 1000 ? "yes" : "NO", static_cast<double>(longest) / 1000,
              static_cast<double>(longest_at) / 1e6);
  std::printf("RSS flat: %s (first quarter up to %.1f MiB, later up to %.1f MiB)\n", rss_flat ? "yes" : "NO",
              mib(rss_early), mib(rss_late));
  const int64_t made = static_cast<int64_t>(all.size()) + failures.load() + non200.load();
  std::printf("statistics exact: %s (%lld calls counted, %lld made)\n", counted == made ? "yes" : "NO",
              static_cast<long long>(counted), static_cast<long long>(made));
  std::ifstream log(dir / "data/corvane.log");
  for (std::string line; std::getline(log, line);) {
    if (line.find("记录队列已满") != std::string::npos) std::printf("program log: %s\n", line.c_str());
  }

  mock.stop();
  fs::remove_all(dir);
  curl_global_cleanup();
  return 0;
}
