#pragma once
// Channel selection for one model call: candidates in priority order (suspect ones last, the conversation's last
// channel first, new conversations spread over equals), each tried at most once with its keys in turn, failing over
// on transport errors, 429, 5xx and answers that fail before their first output, with the circuit breaker taking
// repeatedly failing channels out of rotation.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/records.hpp"
#include "http/headers.hpp"
#include "translate/client_tools.hpp"
#include "upstream/affinity.hpp"
#include "upstream/breaker.hpp"
#include "upstream/client.hpp"
#include "upstream/hop.hpp"
#include "upstream/key_pool.hpp"
#include "upstream/spread.hpp"

namespace corvane::upstream {

// Anthropic's token counting: only Anthropic channels serve it; for a model that only other channels serve, the
// relay answers with its own estimate.
inline constexpr std::string_view kCountTokens = "messages/count_tokens";

// The status of a call that its client abandoned before any channel answered (nginx's "client closed request").
inline constexpr int kClientClosed = 499;

// A relay that found no usable answer.
struct RelayError {
  int Status = 502;  // 404: no channel for the model or an unusable pin; 400: no candidate's protocol can express
                     // the call; 502: every candidate failed;
                     // kClientClosed: the client went away while a channel was still thinking
  std::string Kind;  // "openai", "anthropic" or "gemini": the form of the error answer
  std::string Model;
  std::optional<std::string> Cause;
  std::string Channel;  // the last channel considered
  std::vector<std::string> Tried;

  std::string text() const;
};

// A channel's answer that the client gets.
struct Outcome {
  std::unique_ptr<Response> response;  // closing it releases the exchange's time limit
  config::Channel channel;
  // How the call crossed protocols: "a2o" (an Anthropic call to an OpenAI-style channel), "o2a" (chat completions
  // to an Anthropic channel), "r2a" (Responses to an Anthropic channel), "r2c" (Responses to a channel that only
  // offers chat completions), "g2c" / "g2a" (a Gemini call to an OpenAI-style / Anthropic channel), "c2g" / "r2g" /
  // "a2g" (chat completions / Responses / Messages to a Gemini channel); empty when it did not.
  std::string translation;
  bool stream_usage = false;  // for a translated chat stream: the client asked for the usage chunk
  // The body sent when a translation or rewrite changed it. Held on the heap: the exchange reads it in place
  // until the response is closed, so its address must not change when the Outcome moves.
  std::unique_ptr<const std::string> sent_body;
  std::string reasoning_note;
  translate::ClientTools client_tools{};  // for the answer's writer: see translate::Translated
  std::string omitted{};                  // what the translation left out, in the client's words
  size_t key = 0;                         // which of the channel's keys served the call
  bool affinity = false;                  // the channel was chosen for having served the conversation's previous turn
  // The channels whose answers began with a success status and then failed before saying anything, with why; the
  // client never saw them.
  struct HeldFailure {
    std::string channel;
    std::string why;
  };
  std::vector<HeldFailure> failed_before_output{};
};

// The headers that belong to one connection and never cross the relay, lower-cased.
bool isHopByHop(std::string_view lower_name);

// The channel's key in the header its protocol takes: "Authorization: Bearer", Anthropic's "x-api-key" or Gemini's
// "x-goog-api-key"; a channel's own auth mode goes before its kind's.
void setCredential(http::Headers& h, const config::Channel& ch, std::string_view key);

std::vector<const config::Channel*> candidates(const config::Config& cfg, std::string_view model,
                                               std::string_view pinned_id);

class Relayer {
 public:
  // `instance`: this program's identity in the hop header (hop.hpp); a fresh random one when empty.
  Relayer(Client& client, breaker& breaker, std::string instance = {})
      : client_(client), breaker_(breaker), instance_(instance.empty() ? newInstanceID() : std::move(instance)) {}

  const std::string& instanceID() const { return instance_; }

  struct Call {
    std::string_view kind;  // "openai", "anthropic" or "gemini"
    // "chat/completions", "responses", "embeddings", "messages", kCountTokens, or a Gemini action (gemini_path.hpp)
    std::string_view endpoint;
    std::string_view model;
    std::string_view pinned_id;
    std::string_view body;  // REQUIRES: outlives the Outcome
    bool stream = false;    // the client asked for a stream (a Gemini call says so in its endpoint)
    // The conversation the call continues (empty: unknown): it goes first to the channel of the last turn.
    std::string_view conversation;
    const http::Headers* client_headers = nullptr;
    const std::atomic<bool>* cancelled = nullptr;
    // Whether verification holds the channel's answers for `model` suspect; such channels go behind the others.
    // Empty: nothing is demoted.
    // (Given the model rather than holding it, so that the callable fits in std::function without an allocation.)
    std::function<bool(const config::Channel&, std::string_view model)> suspect{};
  };
  std::variant<Outcome, RelayError> relayRequest(const config::Config& cfg, const Call& call);

  // One exchange with one channel: its address, its credential (the pool's key number `key`), its time limit, and
  // the hop header that marks the request as this instance's. A channel that leads back to this instance is
  // refused there (508); that answer comes back as an error naming the channel.
  Result<std::unique_ptr<Response>> doOne(const config::Channel& ch, std::string_view endpoint, std::string_view body,
                                          const http::Headers& client_headers, const std::atomic<bool>* cancelled,
                                          size_t key = 0);

  KeyPool& keys() { return keys_; }

 private:
  // Suspect channels behind the others (each change of a pair's standing is logged once); returns how many lead
  // the list unsuspected (all of it when none or every one is suspect).
  size_t demoteSuspects(std::vector<const config::Channel*>& list, const Call& call) CORVANE_EXCLUDES(demoted_mu_);

  Client& client_;
  breaker& breaker_;
  const std::string instance_;
  Affinity affinity_;
  KeyPool keys_;
  Spread spread_;
  Mutex demoted_mu_;
  std::set<std::string, std::less<>> demoted_ CORVANE_GUARDED_BY(demoted_mu_);  // "channel id|model" pairs
};

}  // namespace corvane::upstream
