// What the relay costs per call next to nginx proxy_pass, in one run: a C epoll mock upstream (load/mock_upstream.c)
// and a C keep-alive client (load/load_client.c) call the mock directly, through nginx and through the real program,
// alternating target by target within each round so that the noise of a shared machine hits all three alike. CPU per
// call is the user+system time of the relay's process (nginx: its workers) over the calls of a run, from /proc.
//
// Run: build/bench/corvane_overhead_bench [--rounds 3] [--binary PATH] [--baseline PATH] [--keep]
// --baseline adds a second build of the program (say, of main) as another target in the same rounds; --privacy adds
// the program with privacy protection on (every detector, the hint, a configured secret) on the same calls.
// Everything runs on loopback; every run is bounded in calls and seconds.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench_support.hpp"
#include "conversation.hpp"

using namespace corvane;
using namespace corvane::bench;

namespace {

// Every client call posts to this path. The mock answers the same way whatever the path is.
const char* const kPath = "/v1/chat/completions";

// One client run, filled from the single key=value line the load client prints. Latencies are in
// microseconds.
struct Run {
  double calls = 0, errors = 0, rps = 0, p50 = 0, p99 = 0, ttfb50 = 0, ttfb99 = 0;
  double cpu_us = -1;  // per call, of the measured processes; -1 when there are none
};

// A port to load, plus the processes whose CPU time is charged to its calls. The direct target has
// none, so its cpu_us stays -1.
struct Target {
  std::string name;
  uint16_t port = 0;
  std::vector<pid_t> cpu_pids;  // whose CPU the calls cost
};

// Negative readings are clamped to zero, so a process whose CPU cannot be read adds nothing
// instead of subtracting.
double cpuOf(const std::vector<pid_t>& pids) {
  double s = 0;
  for (pid_t p : pids) s += std::max(0.0, cpuSeconds(p));
  return s;
}

// Finds the line that starts with `field` and parses the number after the label, skipping leading
// spaces. For example, "VmRSS:   12345 kB" gives 12345 (KiB). Returns 0 when the field or the file
// is missing.
int64_t statusKiB(pid_t pid, const char* field) {
  std::ifstream in(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::stoll(line.substr(std::strlen(field)));
  }
  return 0;
}

// Scans the numeric entries of /proc and keeps those whose parent pid in stat equals `parent`.
// Only direct children are found, not grandchildren.
std::vector<pid_t> childrenOf(pid_t parent) {
  std::vector<pid_t> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name sits in parentheses and may itself contain spaces or ')'. Parsing therefore
    // starts after the last ')', where the state and then the parent pid follow.
    const size_t paren = stat.rfind(')');
    if (paren == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(stat.c_str() + paren + 2, "%c %d", &state, &ppid) == 2 && ppid == parent) {
      out.push_back(std::stoi(name));
    }
  }
  return out;
}

// Blocks until the client exits, and reads CPU just before the spawn and just after the wait. The
// difference therefore covers the whole client run, including its connects.
Run runClient(const fs::path& client, const fs::path& dir, const Target& t, const fs::path& body, int conns, long calls,
              double seconds, bool fresh = false) {
  const fs::path out = dir / "client.out";
  const double cpu0 = cpuOf(t.cpu_pids);
  std::vector<std::string> args{
      client.string(),       std::to_string(t.port),    kPath, body.string(), std::to_string(conns),
      std::to_string(calls), fmt::format("{}", seconds)};
  if (fresh) args.emplace_back("fresh");
  Child c = spawn(args, {}, out.string());
  int status = 0;
  ::waitpid(c.pid, &status, 0);
  const double cpu1 = cpuOf(t.cpu_pids);
  std::ifstream in(out);
  std::string line;
  std::getline(in, line);
  std::map<std::string, double> kv;
  // Splits the line on spaces into key=value pairs. For the last pair, `sp` is npos, so substr
  // takes the rest of the line. "calls=3000 errors=0" gives calls=3000 and errors=0.
  for (size_t i = 0; i < line.size();) {
    const size_t eq = line.find('=', i), sp = line.find(' ', i);
    if (eq == std::string::npos) break;
    kv[line.substr(i, eq - i)] = std::atof(line.substr(eq + 1, sp - eq - 1).c_str());
    i = sp == std::string::npos ? line.size() : sp + 1;
  }
  // Aggregate order follows Run's fields. Keys missing from the output read as 0 through
  // map::operator[], and cpu_us keeps its -1.
  Run r{kv["calls"], kv["errors"], kv["rps"], kv["p50"], kv["p99"], kv["ttfb_p50"], kv["ttfb_p99"]};
  if (r.calls <= 0) std::fprintf(stderr, "%s: no answers (%s)\n", t.name.c_str(), line.c_str());
  if (r.errors > 0) std::fprintf(stderr, "%s: %.0f failed calls\n", t.name.c_str(), r.errors);
  // CPU per call in microseconds: 0.09 s of CPU over 3000 calls gives 30 µs.
  if (!t.cpu_pids.empty() && r.calls > 0) r.cpu_us = (cpu1 - cpu0) * 1e6 / r.calls;
  return r;
}

// Takes the upper middle element for an even count, so {1,2,3,4} gives 3. An empty list gives 0.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One load shape: which body, how many connections, and the call and time limits. The client stops
// at whichever limit comes first.
struct Scenario {
  const char* key;
  fs::path body;
  int conns;
  long calls;
  double seconds;
  bool fresh = false;  // a new connection per call
};

}  // namespace

int main(int argc, char** argv) {
  // A write to a closed pipe or socket then fails with an error instead of ending the benchmark
  // with a signal.
  std::signal(SIGPIPE, SIG_IGN);
  int rounds = 3;
  std::string binary = CORVANE_BINARY, baseline;
  bool keep = false, privacy = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Rounds are clamped to at least 1, so a bad or zero value still runs once.
    if (a == "--rounds" && i + 1 < argc)
      rounds = std::max(1, std::atoi(argv[++i]));
    else if (a == "--binary" && i + 1 < argc)
      binary = argv[++i];
    else if (a == "--baseline" && i + 1 < argc)
      baseline = argv[++i];
    else if (a == "--keep")
      keep = true;
    else if (a == "--privacy")
      privacy = true;
    else {
      std::fprintf(stderr, "usage: %s [--rounds N] [--binary PATH] [--baseline PATH] [--privacy] [--keep]\n", argv[0]);
      return 2;
    }
  }
  // The mock and load client are expected next to this executable.
  const fs::path tools = fs::path(argv[0]).parent_path();
  const fs::path mock_bin = tools / "corvane_mock_upstream", client_bin = tools / "corvane_load_client";
  const fs::path dir = fs::temp_directory_path() / fmt::format("corvane-overhead-{}", ::getpid());
  fs::create_directories(dir);

  // Built from whole turns until it reaches at least 1 MiB, so its exact size is printed later,
  // not assumed.
  const std::string big = codingConversation(1 << 20);
  std::ofstream(dir / "small.json") << kSmallChat;
  std::ofstream(dir / "big.json") << big;
  std::ofstream(dir / "stream.json")
      << R"({"model":"stream200","stream":true,"messages":[{"role":"user","content":"Count to two hundred."}]})";

  const uint16_t mock_port = freePort();
  // The fixed 200 ms wait below is the only thing that gives the mock time to listen before
  // anything connects to it.
  Child mock = spawn({mock_bin.string(), std::to_string(mock_port)}, {}, (dir / "mock.out").string());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  // The program as built (and a baseline build, when given), each in its own data directory, as shipped.
  struct Relay {
    std::string name;
    Child child;
    int64_t rss_start = 0;
  };
  std::vector<Relay> relays;
  std::vector<Target> targets{{"direct", mock_port, {}}};
  // Privacy protection with every detector, the hint and a configured secret: what it adds to the same calls.
  const std::string guarded =
      R"(,"privacy":{"enabled":true,"auto":{"enabled":true},"items":[{"name":"db","value":"hunter2-secret",)"
      R"("type":"other","replace_mode":"manual","replacement":"PWD_X1","enabled":true}]})";
  // An empty path skips the program, so baseline runs only with --baseline and privacy only with
  // --privacy. The privacy program is the same binary with the extra settings.
  const struct {
    std::string name, path, extra;
  } programs[] = {{"corvane", binary, ""}, {"baseline", baseline, ""}, {"privacy", privacy ? binary : "", guarded}};
  for (const auto& [name, path, extra] : programs) {
    if (path.empty()) continue;
    const uint16_t port = freePort();
    // Each program gets its own data directory under dir/name and points at the mock. A failed
    // start ends the benchmark.
    Child c = startProgram(dir / name, port, mock_port, extra, path);
    if (c.pid < 0) return 1;
    // CPU is charged to the relay's own pid only.
    targets.push_back({name, port, {c.pid}});
    relays.push_back({name, c});
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Resident size shortly after start, compared later with the idle size after the run.
  for (auto& r : relays) r.rss_start = statusKiB(r.child.pid, "VmRSS:");

  Child nginx;
  // The nginx target is inserted at index 1, right after direct. The table code relies on that
  // position to detect nginx.
  if (fs::exists("/usr/sbin/nginx")) {
    const uint16_t nport = freePort();
    fs::create_directories(dir / "nginx");
    std::ofstream(dir / "nginx/nginx.conf") << nginxConf(dir / "nginx", nport, mock_port);
    nginx = spawn({"/usr/sbin/nginx", "-c", (dir / "nginx/nginx.conf").string(), "-p", (dir / "nginx").string()}, {},
                  (dir / "nginx.out").string());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The children are read once, after the 500 ms wait, so they are nginx's workers. The master's
    // CPU is not counted.
    targets.insert(targets.begin() + 1, Target{"nginx", nport, childrenOf(nginx.pid)});
  } else {
    std::fprintf(stderr, "nginx is not installed (apt-get install nginx-light): no proxy_pass comparison\n");
  }

  // A call limit of 100000000 means the small32 and small256 runs are in practice bounded by their
  // seconds.
  const std::vector<Scenario> scenarios{
      {"small1", dir / "small.json", 1, 3000, 5},
      {"small32", dir / "small.json", 32, 100000000, 4},
      {"small256", dir / "small.json", 256, 100000000, 4},
      {"big", dir / "big.json", 1, 150, 6},
      {"stream", dir / "stream.json", 1, 300, 6},
      // Many clients open a connection per call (scripts, Python requests without a pool, tools that close after
      // each turn): what a connection's setup costs before the first event.
      {"fresh", dir / "stream.json", 1, 300, 6, true},
  };
  // Warm-up results are discarded. They only open connections and run each target's first calls
  // before anything is measured.
  for (const auto& t : targets) {  // warm-up: connections, caches, the relay's first calls
    (void)runClient(client_bin, dir, t, dir / "small.json", 4, 2000, 3);
    (void)runClient(client_bin, dir, t, dir / "big.json", 1, 10, 3);
  }

  // results[scenario][target] = one Run per round
  std::map<std::string, std::map<std::string, std::vector<Run>>> results;
  // Targets alternate inside each scenario of each round, so slow periods of the machine spread
  // over all targets instead of one.
  for (int round = 0; round < rounds; ++round) {
    std::fprintf(stderr, "round %d/%d\n", round + 1, rounds);
    for (const auto& s : scenarios) {
      for (const auto& t : targets) {
        results[s.key][t.name].push_back(runClient(client_bin, dir, t, s.body, s.conns, s.calls, s.seconds, s.fresh));
      }
    }
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));
  int64_t nginx_peak = 0;
  if (nginx.pid > 0) {
    // VmHWM is a high-water mark. The nginx figure sums the peaks of master and workers, each
    // taken separately.
    nginx_peak = statusKiB(nginx.pid, "VmHWM:");
    for (pid_t w : childrenOf(nginx.pid)) nginx_peak += statusKiB(w, "VmHWM:");
  }

  // Looks results up through map::operator[], so a scenario or target with no runs gives an empty
  // list and a median of 0.
  auto med = [&](const char* s, const std::string& t, double Run::*field) {
    std::vector<double> v;
    for (const Run& r : results[s][t]) v.push_back(r.*field);
    return median(v);
  };
  // Relies on nginx, when present, having been inserted at index 1.
  const bool has_nginx = targets[1].name == "nginx";
  // Formats a/b as 90/30 gives "3.0×", and gives "—" when the denominator is not positive.
  auto ratio = [](double a, double b) { return b > 0 ? fmt::format("{:.1f}×", a / b) : std::string("—"); };
  // 1500 gives "1.50 ms" and 850 gives "850 µs".
  auto us = [](double v) { return v >= 1000 ? fmt::format("{:.2f} ms", v / 1000) : fmt::format("{:.0f} µs", v); };
  // Without nginx, the columns headed nginx are filled from the direct target.
  const std::string n = has_nginx ? "nginx" : "direct";
  // Direct TTFB on the stream scenario is the zero point for every "added TTFB" figure below.
  const double ttfb_d = med("stream", "direct", &Run::ttfb50), ttfb99_d = med("stream", "direct", &Run::ttfb99);

  std::printf("\n%d rounds, medians; body sizes: small %zu B, long conversation %zu B\n", rounds, kSmallChat.size(),
              big.size());
  for (const Relay& relay : relays) {
    const std::string& c = relay.name;
    // Privacy results get their own table further down.
    if (c == "privacy") continue;
    // Read after the run and the 3-second pause: the current size as the idle figure, the
    // high-water mark as the peak.
    const int64_t rss_idle = statusKiB(relay.child.pid, "VmRSS:"), rss_peak = statusKiB(relay.child.pid, "VmHWM:");
    std::printf("\n%s: %s\n\n", c.c_str(), c == "corvane" ? binary.c_str() : baseline.c_str());
    std::printf("| per call | direct to mock | nginx proxy_pass | %s | %s / nginx |\n|---|---|---|---|---|\n",
                c.c_str(), c.c_str());
    std::printf("| small chat, c=1: p50 / p99 | %s / %s | %s / %s | %s / %s | %s / %s |\n",
                us(med("small1", "direct", &Run::p50)).c_str(), us(med("small1", "direct", &Run::p99)).c_str(),
                us(med("small1", n, &Run::p50)).c_str(), us(med("small1", n, &Run::p99)).c_str(),
                us(med("small1", c, &Run::p50)).c_str(), us(med("small1", c, &Run::p99)).c_str(),
                ratio(med("small1", c, &Run::p50), med("small1", n, &Run::p50)).c_str(),
                ratio(med("small1", c, &Run::p99), med("small1", n, &Run::p99)).c_str());
    // max(1.0, …) keeps a run with no answers from dividing by zero.
    std::printf("| small chat, c=32: throughput | %.1f k/s | %.1f k/s | %.1f k/s | %.2f× |\n",
                med("small32", "direct", &Run::rps) / 1000, med("small32", n, &Run::rps) / 1000,
                med("small32", c, &Run::rps) / 1000,
                med("small32", c, &Run::rps) / std::max(1.0, med("small32", n, &Run::rps)));
    // Many more clients than cores: what a connection model costs when most connections wait.
    std::printf(
        "| small chat, c=256: throughput, CPU per call | %.1f k/s | %.1f k/s, %.0f µs | %.1f k/s, %.0f µs | "
        "%.2f×, %s |\n",
        med("small256", "direct", &Run::rps) / 1000, med("small256", n, &Run::rps) / 1000,
        med("small256", n, &Run::cpu_us), med("small256", c, &Run::rps) / 1000, med("small256", c, &Run::cpu_us),
        med("small256", c, &Run::rps) / std::max(1.0, med("small256", n, &Run::rps)),
        ratio(med("small256", c, &Run::cpu_us), med("small256", n, &Run::cpu_us)).c_str());
    std::printf("| CPU per small call (user+system), c=1 / c=32 | — | %.0f / %.0f µs | %.0f / %.0f µs | %s / %s |\n",
                med("small1", n, &Run::cpu_us), med("small32", n, &Run::cpu_us), med("small1", c, &Run::cpu_us),
                med("small32", c, &Run::cpu_us),
                ratio(med("small1", c, &Run::cpu_us), med("small1", n, &Run::cpu_us)).c_str(),
                ratio(med("small32", c, &Run::cpu_us), med("small32", n, &Run::cpu_us)).c_str());
    std::printf("| 1 MiB chat body (a long coding conversation): p50, CPU | %s | %s, %s CPU | %s, %s CPU | %s, %s |\n",
                us(med("big", "direct", &Run::p50)).c_str(), us(med("big", n, &Run::p50)).c_str(),
                us(med("big", n, &Run::cpu_us)).c_str(), us(med("big", c, &Run::p50)).c_str(),
                us(med("big", c, &Run::cpu_us)).c_str(),
                ratio(med("big", c, &Run::p50), med("big", n, &Run::p50)).c_str(),
                ratio(med("big", c, &Run::cpu_us), med("big", n, &Run::cpu_us)).c_str());
    // Added TTFB is each target's median minus direct's. The ratio then compares the relay's
    // addition with nginx's addition.
    std::printf(
        "| stream of 200 events: added TTFB p50 (p99), CPU per stream | — | %+.0f (%+.0f) µs, %s | %+.0f (%+.0f) µs, "
        "%s | %s, %s |\n",
        med("stream", n, &Run::ttfb50) - ttfb_d, med("stream", n, &Run::ttfb99) - ttfb99_d,
        us(med("stream", n, &Run::cpu_us)).c_str(), med("stream", c, &Run::ttfb50) - ttfb_d,
        med("stream", c, &Run::ttfb99) - ttfb99_d, us(med("stream", c, &Run::cpu_us)).c_str(),
        ratio(med("stream", c, &Run::ttfb50) - ttfb_d, med("stream", n, &Run::ttfb50) - ttfb_d).c_str(),
        ratio(med("stream", c, &Run::cpu_us), med("stream", n, &Run::cpu_us)).c_str());
    // With a new connection per call, TTFB starts before the connect. The direct figure is printed
    // as an absolute value and subtracted from the others.
    const double fresh_d = med("fresh", "direct", &Run::ttfb50);
    std::printf(
        "| stream of 200 events, a new connection per call: added TTFB p50 (p99), CPU per stream | %.0f µs | %+.0f "
        "(%+.0f) µs, %s | %+.0f (%+.0f) µs, %s | %s, %s |\n",
        fresh_d, med("fresh", n, &Run::ttfb50) - fresh_d,
        med("fresh", n, &Run::ttfb99) - med("fresh", "direct", &Run::ttfb99), us(med("fresh", n, &Run::cpu_us)).c_str(),
        med("fresh", c, &Run::ttfb50) - fresh_d, med("fresh", c, &Run::ttfb99) - med("fresh", "direct", &Run::ttfb99),
        us(med("fresh", c, &Run::cpu_us)).c_str(),
        ratio(med("fresh", c, &Run::ttfb50) - fresh_d, med("fresh", n, &Run::ttfb50) - fresh_d).c_str(),
        ratio(med("fresh", c, &Run::cpu_us), med("fresh", n, &Run::cpu_us)).c_str());
    std::printf("| peak RSS over the run (nginx: master and workers) | — | %.1f MiB | %.1f MiB | |\n",
                static_cast<double>(nginx_peak) / 1024, static_cast<double>(rss_peak) / 1024);
    std::printf("| idle RSS: after start / after the run | — | | %.1f / %.1f MiB | |\n",
                static_cast<double>(relay.rss_start) / 1024, static_cast<double>(rss_idle) / 1024);
    std::printf("| stream of 200 events, whole: p50 | %s | %s | %s | |\n",
                us(med("stream", "direct", &Run::p50)).c_str(), us(med("stream", n, &Run::p50)).c_str(),
                us(med("stream", c, &Run::p50)).c_str());

    std::printf("\n| goal (%s) | measured | target |\n|---|---|---|\n", c.c_str());
    // Each goal row compares a measured value with a fixed target. max(1e-9, …) only avoids a
    // division by zero.
    std::printf("| CPU per small call / nginx's (c=1) | %.2f× | ≤ 2× |\n",
                med("small1", c, &Run::cpu_us) / std::max(1e-9, med("small1", n, &Run::cpu_us)));
    std::printf("| c=32 throughput / nginx's | %.2f× | ≥ 0.8× |\n",
                med("small32", c, &Run::rps) / std::max(1.0, med("small32", n, &Run::rps)));
    std::printf("| c=1 added p50 / p99 | %.0f / %.0f µs | ≤ 60 / 150 µs |\n",
                med("small1", c, &Run::p50) - med("small1", "direct", &Run::p50),
                med("small1", c, &Run::p99) - med("small1", "direct", &Run::p99));
    std::printf("| 1 MiB body: added p50, CPU | %s, %s | ≤ 1.5 ms, ≤ 2 ms |\n",
                us(med("big", c, &Run::p50) - med("big", "direct", &Run::p50)).c_str(),
                us(med("big", c, &Run::cpu_us)).c_str());
    std::printf("| streaming CPU / nginx's, added TTFB p99 | %.2f×, %.0f µs | ≤ 2×, ≤ 300 µs |\n",
                med("stream", c, &Run::cpu_us) / std::max(1e-9, med("stream", n, &Run::cpu_us)),
                med("stream", c, &Run::ttfb99) - ttfb99_d);
    std::printf("| a new connection per stream: added TTFB p50, CPU / nginx's | %.0f µs, %.2f× | ≤ 150 µs, ≤ 2× |\n",
                med("fresh", c, &Run::ttfb50) - fresh_d,
                med("fresh", c, &Run::cpu_us) / std::max(1e-9, med("fresh", n, &Run::cpu_us)));
    std::printf("| peak RSS, idle RSS | %.1f MiB, %.1f MiB | ≤ 64 MiB, ≤ 15 MiB |\n",
                static_cast<double>(rss_peak) / 1024, static_cast<double>(rss_idle) / 1024);
  }

  // The build and its baseline on the same calls: what a change adds, over going to the mock directly.
  if (!baseline.empty()) {
    std::printf("\n| over direct to mock | baseline | corvane | difference |\n|---|---|---|---|\n");
    // What a target adds over calling the mock directly, as a difference of medians.
    auto added = [&](const char* s, const char* t, double Run::*field) {
      return med(s, t, field) - med(s, "direct", field);
    };
    for (const auto& [s, label] :
         {std::pair{"small1", "small chat, c=1"}, std::pair{"big", "1 MiB conversation"},
          std::pair{"stream", "stream of 200 events"}, std::pair{"fresh", "stream, a new connection per call"}}) {
      for (const auto& [field, what] :
           {std::pair{&Run::ttfb50, "added TTFB p50"}, std::pair{&Run::ttfb99, "added TTFB p99"},
            std::pair{&Run::p50, "added p50"}, std::pair{&Run::p99, "added p99"}}) {
        // Positive values are added microseconds. The last column shows how much more the build
        // adds than the baseline.
        const double b = added(s, "baseline", field), c = added(s, "corvane", field);
        std::printf("| %s: %s | %+.0f µs | %+.0f µs | %+.0f µs |\n", label, what, b, c, c - b);
      }
      const double b = med(s, "baseline", &Run::cpu_us), c = med(s, "corvane", &Run::cpu_us);
      std::printf("| %s: CPU per call | %.0f µs | %.0f µs | %+.0f µs |\n", label, b, c, c - b);
    }
  }

  if (privacy) {
    // Both columns use the same binary, so the ratio isolates what the privacy settings cost on
    // the same calls.
    std::printf("\n| privacy protection (the same calls) | off | on | on / off |\n|---|---|---|---|\n");
    for (const auto& [s, label] :
         {std::pair{"small1", "small chat, c=1"}, std::pair{"big", "1 MiB conversation"},
          std::pair{"stream", "stream of 200 events"}, std::pair{"fresh", "stream, a new connection per call"}}) {
      std::printf("| %s: p50 | %s | %s | %.2f× |\n", label, us(med(s, "corvane", &Run::p50)).c_str(),
                  us(med(s, "privacy", &Run::p50)).c_str(),
                  med(s, "privacy", &Run::p50) / std::max(1e-9, med(s, "corvane", &Run::p50)));
      std::printf("| %s: CPU per call | %s | %s | %.2f× |\n", label, us(med(s, "corvane", &Run::cpu_us)).c_str(),
                  us(med(s, "privacy", &Run::cpu_us)).c_str(),
                  med(s, "privacy", &Run::cpu_us) / std::max(1e-9, med(s, "corvane", &Run::cpu_us)));
    }
  }

  // Raw values per round, to show spread behind the medians. The direct target shows -1 for CPU.
  std::printf("\nper round (p50 µs, TTFB p50 µs, CPU µs/call):\n");
  for (const auto& s : scenarios) {
    for (const auto& t : targets) {
      std::printf("  %s/%s:", s.key, t.name.c_str());
      for (const Run& r : results[s.key][t.name]) std::printf(" %.0f,%.0f,%.0f", r.p50, r.ttfb50, r.cpu_us);
      std::printf("\n");
    }
  }

  // Stopped front first: nginx, then the relays, then the mock they call.
  nginx.stop();
  for (auto& r : relays) r.child.stop();
  mock.stop();
  // With --keep, the directory with the bodies, configs and outputs is left in place for
  // inspection.
  if (!keep) fs::remove_all(dir);
  return 0;
}
