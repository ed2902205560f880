#pragma once
// Active probes: a run puts the probe questions to one channel/model pair, one at a time and outside the relay
// (no failover, breaker, redaction or translation), grades the answers and hands the score and each question's
// prompt-token count to the verification engine. Runs are started by hand or by the automatic loop when the
// probes have been idle for the configured time; one at a time.

#include <atomic>
#include <chrono>
#include <string>

#include "config/records.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "relay/usage.hpp"
#include "upstream/relay_request.hpp"

namespace corvane {
class App;
}

namespace corvane::api {

struct ProbeAnswer {
  std::string reply;
  std::string upstream;
  std::string fp;
  relay::Usage usage;
  std::string err;  // set when the question got no answer
};

// One question, bounded by `limit` as a whole and ended early when `cancelled` rises.
ProbeAnswer probeOne(upstream::Relayer& relayer, const config::Channel& ch, const std::string& model,
                     const std::string& prompt, std::chrono::milliseconds limit, const std::atomic<bool>* cancelled);

// Every enabled channel's listed models (a name repeated in other case once), by channel name, then model.
json::array probeTargets(const config::Config& cfg);

// A run started by hand: its id, or why it cannot start (the texts the console shows).
Result<std::string> startProbe(App& app, const std::string& channel_id, const std::string& model);

// The automatic start, on each tick of the loop: due when probes are on with an interval, the last run finished
// at least that long ago and a call was relayed since start.
bool autoProbeDue(const config::Verify& v, std::chrono::system_clock::duration idle, int64_t requests);
void maybeAutoProbe(App& app);

}  // namespace corvane::api
