#pragma once
// Passive verification: watches every channel x model pair for signs that the channel serves another model than
// the one asked for (echoed model name, fingerprints, characters per prompt token, token counts of repeated
// prompts, reasoning content) and merges in the results of probe runs. Thread-safe: one mutex guards the entries,
// the sample ring and the repeated-prompt maps; saves are serialised by a second one, taken first.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/thread_annotations.hpp"
#include "history/log_entry.hpp"
#include "verify/sample.hpp"
#include "verify/verify_key.hpp"

namespace corvane::verify {

inline constexpr size_t kRingSize = 500;

// The result of one probe run, as setProbeResult takes it.
struct ProbeResult {
  std::string channel_id;
  std::string channel;
  std::string model;
  std::string kind;
  Clock::time_point at;
  double score = 0;
  int64_t passed = 0;
  int64_t total = 0;  // questions that got an answer
  int64_t errors = 0;
  std::string run_id;
  std::map<std::string, int64_t> tokens;  // question text -> prompt tokens reported for it
};

struct ChannelModel {
  std::string channel_id;
  std::string channel;
  std::string model;
};

class VerifyEngine {
 public:
  using Now = std::function<Clock::time_point()>;
  // Whether an entry of this (channel id, channel name) is shown.
  using Keep = std::function<bool(const std::string& channel_id, const std::string& channel)>;

  explicit VerifyEngine(Now now = Clock::now) : now_(std::move(now)) {}

  // Runs every check on one answered call; the summary goes into the call's log entry. Cheap: a few map updates.
  history::LogVerify Record(const VerifySample& s) CORVANE_EXCLUDES(mu_);
  // Merges a probe run; returns the tokenizer alert it raised, or empty.
  std::string setProbeResult(const ProbeResult& r) CORVANE_EXCLUDES(mu_);
  // A probe run began on the pair at `at`, whatever comes of it: the pair's turn in activePairs is over. An
  // unscored run leaves no result, and without this the pair would be picked again at once, every time.
  void probeAttempted(const ChannelModel& pair, Clock::time_point at) CORVANE_EXCLUDES(mu_);
  // Pairs with a sample within `window`, the one whose turn is longest past first: by the later of the last
  // result and the last attempt of a probe run.
  std::vector<ChannelModel> activePairs(Clock::duration window) const CORVANE_EXCLUDES(mu_);
  // The status answer (without probe_targets, which its caller adds).
  json::object View(bool passive_on, bool probe_on, int64_t probe_min, const Keep& keep) const CORVANE_EXCLUDES(mu_);
  // Whether the channel x model pair stands "suspect" now.
  bool suspect(std::string_view channel_id, std::string_view model) const CORVANE_EXCLUDES(mu_);
  // The models the channel stands "suspect" for now, as first seen.
  std::vector<std::string> suspectModels(std::string_view channel_id) const CORVANE_EXCLUDES(mu_);
  // Newest first; n <= 0 means all kept.
  std::vector<VerifySample> RecentSamples(int64_t n) const CORVANE_EXCLUDES(mu_);
  // Empties the entry in place, keeping its names and probe baselines. False when there is none.
  bool Reset(const std::string& key) CORVANE_EXCLUDES(mu_);

  // Prunes entries idle for 90 days, then writes the file (0600) atomically. An empty path does nothing. The
  // engine's lock is held only while the entries are copied, not while they are encoded and written.
  Status save(const std::filesystem::path& path) CORVANE_EXCLUDES(save_mu_, mu_);
  // Runs in save on the saving thread, after the copy and before the encoding. Set before any save.
  void beforeEncodeForTest(std::function<void()> f) { before_encode_ = std::move(f); }

  // A copy of one entry, for tests and the probes; nullopt when absent.
  std::optional<verifyKey> entry(const std::string& key) const CORVANE_EXCLUDES(mu_);

 private:
  friend std::unique_ptr<VerifyEngine> loadVerifyState(const std::filesystem::path& path, Now now);

  verifyKey& keyLocked(const std::string& channel_id, const std::string& channel, const std::string& model,
                       const std::string& kind, Clock::time_point t) CORVANE_REQUIRES(mu_);
  void pruneLocked(Clock::time_point now) CORVANE_REQUIRES(mu_);

  const Now now_;
  mutable Mutex mu_;
  std::map<std::string, verifyKey> keys_ CORVANE_GUARDED_BY(mu_);
  std::vector<VerifySample> ring_ CORVANE_GUARDED_BY(mu_);  // kRingSize slots once the first sample came
  size_t ring_next_ CORVANE_GUARDED_BY(mu_) = 0;
  bool ring_full_ CORVANE_GUARDED_BY(mu_) = false;
  Mutex save_mu_;
  std::function<void()> before_encode_;
};

// "verify_state.json" beside the configuration file; empty for an empty configuration path.
std::filesystem::path verifyStateFilePath(const std::filesystem::path& cfg_path);

// The saved state. A missing file gives an empty engine; a damaged one too, with one log line, and the file stays
// until the next save replaces it. Old files are repaired: missing maps, a density baseline without its count,
// mismatches without a recent window.
std::unique_ptr<VerifyEngine> loadVerifyState(const std::filesystem::path& path, VerifyEngine::Now now = Clock::now);

}  // namespace corvane::verify
