#pragma once
// The probe runs: the progress of runs in memory, the finished ones (the newest 200) in probe_history.json, and
// the flag that lets only one run go at a time. Thread-safe: one mutex for the state; saves are serialised by a
// second one, taken first, and the state lock is held only while encoding, so writing never blocks readers.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/thread_annotations.hpp"
#include "core/time.hpp"
#include "verify/probe_run.hpp"

namespace corvane::verify {

using Clock = std::chrono::system_clock;

inline constexpr size_t kProbeHistoryMax = 200;

struct probeJob {
  std::string ID;
  Clock::time_point Start;
  bool Done = false;
  std::optional<ProbeRun> Result;  // once finished
  std::string Err;
  std::string Channel;
  std::string Model;
  int64_t Current = 0;  // questions done
  int64_t Total = 0;
};

// The progress answer of the API.
json::value toJSON(const probeJob& job);

std::filesystem::path probeHistoryFilePath(const std::filesystem::path& cfg_path);

class probeStore {
 public:
  using Now = std::function<Clock::time_point()>;

  // Reads the history at `path` (empty: none is read or written). A missing file is an empty history; a damaged
  // one too, logged and left in place until the next save replaces it.
  static std::unique_ptr<probeStore> load(std::filesystem::path path, Now now = Clock::now);

  // Writes the history (0600, atomically).
  Status save() CORVANE_EXCLUDES(save_mu_, mu_);

  // Claims the one run slot for `id`; false while another run is in progress.
  bool tryStart(const std::string& id) CORVANE_EXCLUDES(mu_);
  void prepare(const std::string& id, const std::string& channel, const std::string& model, int64_t total)
      CORVANE_EXCLUDES(mu_);
  void advance(const std::string& id, int64_t current) CORVANE_EXCLUDES(mu_);
  // Frees the slot, keeps the run (the newest 200), purges jobs finished more than 10 minutes ago and saves; a
  // failed write is left to the next periodic save.
  void finish(const std::string& id, ProbeRun run, const std::string& err) CORVANE_EXCLUDES(save_mu_, mu_);
  // Frees the slot of a run that quitting cut short or never let start: the job shows it done with `run`, but it
  // is no result, so it stays out of the history (and of the time since the last run).
  void cancel(const std::string& id, ProbeRun run) CORVANE_EXCLUDES(mu_);

  std::optional<probeJob> job(const std::string& id) const CORVANE_EXCLUDES(mu_);
  // The newest `n` runs, newest first.
  std::vector<ProbeRun> history(size_t n) const CORVANE_EXCLUDES(mu_);
  // Time since the last run finished (at start: since the newest stored run began); 365 days without any.
  Clock::duration idleSince() const CORVANE_EXCLUDES(mu_);
  int64_t nextSeq() CORVANE_EXCLUDES(mu_);
  bool busy() const CORVANE_EXCLUDES(mu_);

  probeStore(std::filesystem::path path, Now now) : path_(std::move(path)), now_(std::move(now)) {}

 private:
  const std::filesystem::path path_;
  const Now now_;
  Mutex save_mu_;  // taken before mu_
  mutable Mutex mu_;
  std::map<std::string, probeJob> jobs_ CORVANE_GUARDED_BY(mu_);
  std::vector<ProbeRun> hist_ CORVANE_GUARDED_BY(mu_);  // oldest first
  bool busy_ CORVANE_GUARDED_BY(mu_) = false;
  std::optional<Clock::time_point> last_ CORVANE_GUARDED_BY(mu_);
  int64_t seq_ CORVANE_GUARDED_BY(mu_) = 0;
};

}  // namespace corvane::verify
