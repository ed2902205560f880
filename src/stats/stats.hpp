#pragma once
// Daily usage counters by channel, model and client tool, kept for today and the 30 days before, saved to
// "stats.json", and the usage view with cost estimates. Thread-safe.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "config/records.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "core/thread_annotations.hpp"
#include "stats/filter.hpp"

namespace corvane::stats {

struct StatCell {
  int64_t requests = 0, errors = 0, tokens_in = 0, tokens_out = 0, bytes = 0, cache_read = 0, cache_write = 0;
  void add(const StatCell& o);
};

struct ClientDim {
  std::map<std::string, StatCell> channel, model;
};

struct dayStat {
  std::string day;
  std::map<std::string, StatCell> by_channel, by_model, by_client;
  std::map<std::string, ClientDim> by_client_dim;
  StatCell probe;
  // Token-counting calls (count_tokens): calls, but no requests of a model, so outside every other counter.
  StatCell count_tokens;
};

inline constexpr std::string_view kNoChannel = "未指定渠道";

// "YYYY-MM-DD" of an existing date, or `def` for blank text; "日期格式应为 YYYY-MM-DD: %q" otherwise.
Result<std::string> normDate(std::string_view text, const std::string& def);

std::filesystem::path statsFilePath(const std::filesystem::path& cfg_path);

class Stats {
 public:
  using Now = std::function<std::chrono::system_clock::time_point()>;

  explicit Stats(Now now = std::chrono::system_clock::now) : now_(std::move(now)) {}

  // Never fails: a missing or damaged file gives an empty store.
  static std::unique_ptr<Stats> LoadStats(const std::filesystem::path& path, Now now = std::chrono::system_clock::now);
  // Encodes under the lock, writes after releasing it.
  Status Save(const std::filesystem::path& path) CORVANE_EXCLUDES(mu_);

  void Record(const std::string& day, const std::string& channel, const std::string& model, const std::string& client,
              const StatCell& counts, bool failed) CORVANE_EXCLUDES(mu_);
  void RecordProbe(const std::string& day, const std::string& channel, const std::string& model, bool failed,
                   const StatCell& counts) CORVANE_EXCLUDES(mu_);
  // A token-counting call: its bytes and whether it failed, apart from the requests (the view leaves it out).
  void RecordTokenCount(const std::string& day, int64_t bytes, bool failed) CORVANE_EXCLUDES(mu_);
  void SetPricing(std::optional<config::Pricing> p) CORVANE_EXCLUDES(mu_);

  // The usage view (its JSON form), or the date errors.
  Result<json::value> ViewFiltered(Filter f) CORVANE_EXCLUDES(mu_);

  std::string today() const;

 private:
  void pruneLocked() CORVANE_REQUIRES(mu_);
  dayStat& dayLocked(const std::string& day) CORVANE_REQUIRES(mu_);

  const Now now_;
  Mutex mu_;
  std::map<std::string, dayStat> days_ CORVANE_GUARDED_BY(mu_);
  // The recording day old days were last pruned for: the window moves only when the day does, and pruning costs a
  // mktime, which re-reads the time zone on every call.
  std::string pruned_for_ CORVANE_GUARDED_BY(mu_);
  std::optional<config::Pricing> pricing_ CORVANE_GUARDED_BY(mu_);
};

// The cost of a cell at a model's price, when one is known.
std::optional<double> cellCost(const config::Pricing* pricing, std::string_view model, const StatCell& c);

}  // namespace corvane::stats
