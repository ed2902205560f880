#pragma once
// The redaction engine: replaces sensitive values in a model call's body by pseudonyms before it leaves the
// machine, and remembers every pair so that the answer can be restored. One Redactor serves one call: RedactJSON
// once, then the response filter takes snapshotPairs(), then Reset(). Operations run on the call's thread; the
// mutex guards the pair maps, which the detectors also reach.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/thread_annotations.hpp"
#include "privacy/filter.hpp"
#include "privacy/pseudonyms.hpp"

namespace corvane::privacy {

struct Pair {
  std::string Value;
  std::string Replace;
};

struct AutoOptions {
  bool IPv4 = false, IPv6 = false, Email = false, Phone = false, MAC = false, Key = false, HostPort = false;
  bool anyOn() const { return IPv4 || IPv6 || Email || Phone || MAC || Key || HostPort; }
};

struct Hit {
  std::string Value;
  std::string Replace;
  std::string Kind;  // "list" for a configured pair, else the detector's kind
};

// One occurrence found in a text: [s, e). `value` views the text being redacted, `kind` a literal.
struct span {
  size_t s = 0, e = 0;
  std::string_view value;
  std::string rep;
  std::string_view kind;
};

struct Redaction {
  std::optional<std::string> replaced;  // the new text; absent when nothing was replaced (no copy is made)
  int64_t count = 0;
  int64_t newAuto = 0;
  std::vector<Hit> hits;

  // The result for `input`: the replaced text, or the input itself.
  std::string_view text(std::string_view input) const { return replaced ? std::string_view(*replaced) : input; }
};

class Redactor {
 public:
  // Fails with "替换值不能与真实值相同", "真实值重复登记且替换值不同" or "替换值冲突:<r> 已用于其他真实值".
  static Result<std::unique_ptr<Redactor>> New(const std::vector<Pair>& pairs, std::optional<AutoOptions> auto_opts);

  bool Enabled() const { return !values_.empty() || (auto_ && auto_->anyOn()); }

  Redaction Redact(std::string_view bytes);     // raw text: the backslash rule, no word boundaries
  Redaction RedactText(std::string_view text);  // decoded text: word boundaries
  // JSON-aware: string literals only, the detector skip set. A body that is not valid JSON is redacted as raw text;
  // `known_valid` says the caller has checked it already (the relay's scan does), which spares a full parse.
  Redaction RedactJSON(std::string_view body, bool known_valid = false);

  void Reset() CORVANE_EXCLUDES(mu_);
  std::map<std::string, std::string> snapshotPairs() const CORVANE_EXCLUDES(mu_);
  // The response filter for raw JSON bytes: real values written JSON-encoded (without quotes).
  std::unique_ptr<Filter> ResponseFilterJSON() const;

  // Registers an automatically detected value: its known pseudonym, else the first free of the generator's
  // candidates (then the fallback numbering); nullopt when none is free.
  std::optional<std::string> ensureAutoReplace(std::string_view value, Generator gen) CORVANE_EXCLUDES(mu_);
  bool knows(std::string_view value) const CORVANE_EXCLUDES(mu_);

 private:
  Redactor() = default;
  Redaction finish(std::string_view text, std::vector<span> spans);
  Redaction redactTextWith(std::string_view text, bool detectors);
  // Every occurrence of every configured value that `accept` (value, offset) lets through.
  std::vector<span> configuredSpans(std::string_view t, const std::function<bool(std::string_view, size_t)>& accept);
  std::string registerLocked(std::string_view value, std::string candidate) CORVANE_REQUIRES(mu_);

  // Configured values, longest first, with their pseudonyms. Values of four bytes or more are found by their first
  // four bytes: one pass over the text tests each position against a bit table of those grams, however many
  // values there are; shorter values are searched for one by one.
  std::vector<std::string> values_;
  std::vector<std::string> reps_;
  std::vector<uint64_t> gramBits_;
  std::vector<std::pair<uint32_t, size_t>> grams_;  // (first four bytes, index in values_), sorted
  std::vector<size_t> shortValues_;
  std::optional<AutoOptions> auto_;
  mutable Mutex mu_;
  std::map<std::string, std::string, std::less<>> replBy_ CORVANE_GUARDED_BY(mu_);  // real -> pseudonym
  std::map<std::string, std::string, std::less<>> pairs_ CORVANE_GUARDED_BY(mu_);   // pseudonym -> real
  uint64_t fallbackSeq_ CORVANE_GUARDED_BY(mu_) = 0;
};

// Overlaps: by start, longer first at equal starts; a later overlapping span wins only when strictly longer and
// ending later.
std::vector<span> resolveOverlaps(std::vector<span> spans);

// The detector pass over `text`: appends a span per accepted match and returns how many values were new.
int64_t collectAuto(Redactor& r, const AutoOptions& o, std::string_view text, std::vector<span>& spans,
                    bool escape_aware);

// JSON string literal without HTML escaping (re-encoding a body for a channel).
std::string encodeJSONString(std::string_view s);

}  // namespace corvane::privacy
