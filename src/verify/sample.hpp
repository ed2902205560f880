#pragma once
// One observed call, as the relay hands it to the verification engine. Kept only in memory.

#include <chrono>
#include <cstdint>
#include <string>

#include "core/json.hpp"

namespace corvane::verify {

struct VerifySample {
  std::string ID;
  std::chrono::system_clock::time_point Ts;  // start of the call
  std::string ChannelID;
  std::string Channel;
  std::string Model;     // as sent to the channel
  std::string Kind;      // "openai" or "anthropic"
  std::string Upstream;  // the model name the answer echoed; may be empty
  std::string FP;        // system_fingerprint
  int64_t PromptTok = 0;
  int64_t CacheTok = 0;
  int64_t CompTok = 0;
  int64_t PromptChars = 0;
  int64_t CompChars = 0;
  bool Reasoning = false;
  int64_t DurMS = 0;
  int64_t FirstMS = 0;
  uint64_t PromptHash = 0;  // of the relayed body
};

// The field names are the JSON keys, in this order.
json::value toJSON(const VerifySample& s);

}  // namespace corvane::verify
