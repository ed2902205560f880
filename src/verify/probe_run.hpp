#pragma once
// The records of a probe run: one ProbeItem per question, the ProbeRun around them. Kept in probe_history.json
// and shown by the API in the field order below.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/time.hpp"

namespace corvane::verify {

using Clock = std::chrono::system_clock;

inline constexpr size_t kProbeReplyMax = 400;  // bytes of a reply kept in its item

struct ProbeItem {
  std::string q;
  std::vector<std::string> expected;
  std::string reply;  // at most kProbeReplyMax bytes and "…"
  bool pass = false;
  std::string note;
  std::string err;  // why the question got no answer
  int64_t prompt_tokens = 0;
};

struct ProbeRun {
  std::string id;  // "p" (by hand) or "pa" (automatic), Unix seconds, "-", sequence number
  Clock::time_point ts;
  std::string channel_id;
  std::string channel;
  std::string model;
  std::string kind;
  std::string upstream;  // from the first answer that reported one
  std::string fp;
  int64_t prompt_tokens = 0;
  int64_t completion_tokens = 0;
  int64_t dur_ms = 0;
  int64_t total = 0;
  int64_t passed = 0;
  int64_t errors = 0;
  double score = 0;
  std::vector<ProbeItem> items;
  std::string err;  // why the run counts as failed
};

json::value toJSON(const ProbeItem& item);
json::value toJSON(const ProbeRun& run);
Status fromJSON(const json::value& v, ProbeRun& out);

}  // namespace corvane::verify
