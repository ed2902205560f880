#pragma once
// Channel selection for one model call: candidates in priority order, each tried at most once, failing over on
// transport errors, 429 and 5xx, with the circuit breaker taking repeatedly failing channels out of rotation.

#include <atomic>
#include <memory>
#include <optional>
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
  std::string Kind;  // "openai" or "anthropic": the form of the error answer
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
  // offers chat completions); empty when it did not.
  std::string translation;
  bool stream_usage = false;  // for a translated chat stream: the client asked for the usage chunk
  // The body sent when a translation or rewrite changed it. Held on the heap: the exchange reads it in place
  // until the response is closed, so its address must not change when the Outcome moves.
  std::unique_ptr<const std::string> sent_body;
  std::string reasoning_note;
  translate::ClientTools client_tools{};  // for the answer's writer: see translate::Translated
  std::string omitted{};                  // what the translation left out, in the client's words
  // The channels whose answers began with a success status and then failed before saying anything, each with
  // why; the client never saw them.
  std::vector<std::string> failed_before_output{};
};

// The headers that belong to one connection and never cross the relay, lower-cased.
bool isHopByHop(std::string_view lower_name);

std::vector<const config::Channel*> candidates(const config::Config& cfg, std::string_view model,
                                               std::string_view pinned_id);

class Relayer {
 public:
  // `instance`: this program's identity in the hop header (hop.hpp); a fresh random one when empty.
  Relayer(Client& client, breaker& breaker, std::string instance = {})
      : client_(client), breaker_(breaker), instance_(instance.empty() ? newInstanceID() : std::move(instance)) {}

  const std::string& instanceID() const { return instance_; }

  struct Call {
    std::string_view kind;      // "openai" or "anthropic"
    std::string_view endpoint;  // "chat/completions", "responses", "embeddings", "messages", kCountTokens
    std::string_view model;
    std::string_view pinned_id;
    std::string_view body;  // REQUIRES: outlives the Outcome
    // The conversation the call continues (empty: unknown): it goes first to the channel of the last turn.
    std::string_view conversation;
    const http::Headers* client_headers = nullptr;
    const std::atomic<bool>* cancelled = nullptr;
  };
  std::variant<Outcome, RelayError> relayRequest(const config::Config& cfg, const Call& call);

  // One exchange with one channel: its address, its credential, its time limit, and the hop header that marks the
  // request as this instance's. A channel that leads back to this instance is refused there (508); that answer
  // comes back as an error naming the channel.
  Result<std::unique_ptr<Response>> doOne(const config::Channel& ch, std::string_view endpoint, std::string_view body,
                                          const http::Headers& client_headers, const std::atomic<bool>* cancelled);

 private:
  Client& client_;
  breaker& breaker_;
  const std::string instance_;
  Affinity affinity_;
};

}  // namespace corvane::upstream
