#pragma once
// The console's "test" button: one small call to one channel, outside the relay (no breaker, no failover, no
// redaction, no statistics, no history), bounded by an overall time limit and by the client staying.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/records.hpp"
#include "upstream/relay_request.hpp"

namespace corvane::api {

struct CheckResult {
  std::optional<std::string> error;  // set when no answer came (transport failure, time limit, client gone)
  int status = 0;
  int64_t dur_ms = 0;
  std::string reply;  // at most the answer's first kCheckReadMax bytes
};

// Enough for the whole answer to a short test prompt, so that its text can be read out of it.
inline constexpr size_t kCheckReadMax = 64 * 1024;

// The model a test asks for: the given one, else the channel's first model; empty when the channel lists none,
// since any name made up here may be one the channel does not serve.
std::string checkModel(const config::Channel& ch, std::string_view requested);
// What a person reads of a test's answer: the reply's text in either protocol, else the error message an error
// body carries, else empty (a cut or unknown body).
std::string answerText(std::string_view body);

// One test call with the pool's key number `key`.
CheckResult checkChannel(upstream::Relayer& relayer, const config::Channel& ch, size_t key, std::string_view model,
                         std::string_view prompt, std::chrono::milliseconds limit,
                         const std::atomic<bool>* client_gone);

// The first `max` bytes of `s` followed by "…" when longer; the cut moves back to a character boundary so that
// the text stays valid UTF-8.
std::string cutReply(std::string_view s, size_t max);

}  // namespace corvane::api
