#pragma once
// Finds the top-level "model" and "stream" of a request body without decoding it: the top-level object is walked
// member by member and every nested value is skipped at memory speed (strings sixteen bytes at a time), while the
// whole body is still checked against the JSON grammar exactly as the full parse in body_facts.cpp checks it:
// any byte but a control character inside strings (invalid UTF-8 is carried, not refused), any \uXXXX escape (lone
// surrogates included), at most 10000 nested containers, only blanks after the object.

#include <string_view>

namespace corvane::verify {
class PromptCounter;
}

namespace corvane::relay {

struct TopLevelScan {
  enum class Verdict {
    Object,     // one valid JSON object: `model` and `stream` are its facts
    NotObject,  // anything else
    // Valid so far, but the facts need decoding (an escape in a top-level key or in the model, or in any key while
    // counting the prompt) or the number rules of the full parse (an exponent near overflow): the caller parses
    // fully.
    Undecided,
  };
  Verdict verdict = Verdict::NotObject;
  std::string_view model;  // the raw bytes between the quotes of the last top-level "model" string, untrimmed
  bool stream = false;
  // What tells one conversation from another, as raw JSON text of the last top-level member of each name (empty
  // when absent): the client's own cache key ("prompt_cache_key"), its "metadata", the instructions ("system" or
  // "instructions"), and the first turn: the elements of "messages" or "input" up to the first that is not a
  // "system" or "developer" message, or "input" itself when it is not an array.
  std::string_view cache_key, metadata, system, first_turn;
};

// With `prompt`, every container, key, string and scalar is also reported to it, strings raw with what their
// escapes add, so that it counts the prompt in the same walk; a key spelled with escapes anywhere then leaves the
// verdict undecided, since the counter reads key names.
TopLevelScan scanTopLevel(std::string_view body, verify::PromptCounter* prompt = nullptr);

}  // namespace corvane::relay
