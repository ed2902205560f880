#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "relay/top_level_scan.hpp"

namespace corvane::relay {

// What the relay needs of a request body: the top-level "model" string (trimmed), whether the top-level
// "stream" is true, and on request the prompt characters that passive verification compares with the prompt
// tokens. All stay empty/false/0 when the body is not one valid JSON object.
struct BodyFacts {
  std::string model;
  bool stream = false;
  int64_t prompt_chars = 0;
  bool object = false;  // the body is one valid JSON object
  // Which conversation the call continues (conversationKey); empty when the body does not say.
  std::string conversation;
};

// "k:" and the client's own cache key, else "h:" and a hash of its metadata, else of the instructions and the
// first turn, which every later turn of the conversation repeats; empty when the body has none of them.
std::string conversationKey(const TopLevelScan& scan);

// One validating pass over the bytes without building a document or decoding strings (top_level_scan.hpp): a 1 MiB
// body costs no allocation. The rare body whose facts need decoding gets the full parse below.
BodyFacts inspectBody(std::string_view body, bool count_prompt = false);

// The full streaming parse that decodes every string, where the skipping walk leaves the facts undecided; nullopt
// when the body is not one JSON object.
std::optional<BodyFacts> parseBodyFacts(std::string_view body, bool count_prompt);

}  // namespace corvane::relay
