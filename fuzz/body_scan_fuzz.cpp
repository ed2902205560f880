// The skipping walk that finds a request body's model and stream must agree with the full parse on every input:
// the same answer to "is this one JSON object", and the same model, stream and prompt characters whenever the walk
// decides alone.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json.hpp"
#include "core/strings.hpp"
#include "relay/body_facts.hpp"
#include "relay/top_level_scan.hpp"
#include "verify/prompt_counter.hpp"

namespace {

void compare(std::string_view body, bool count_prompt) {
  using corvane::relay::TopLevelScan;
  corvane::verify::PromptCounter prompt;
  const TopLevelScan scan = corvane::relay::scanTopLevel(body, count_prompt ? &prompt : nullptr);
  if (scan.verdict == TopLevelScan::Verdict::Undecided) return;  // the full parse decides those
  const auto full = corvane::relay::parseBodyFacts(body, count_prompt);
  if ((scan.verdict == TopLevelScan::Verdict::Object) != full.has_value()) std::abort();
  // The redaction trusts this verdict instead of parsing the body again.
  if (full && !corvane::json::parse(body, {.allow_invalid_utf8 = true}).ok()) std::abort();
  if (!full) return;
  if (corvane::core::trimmed(scan.model) != full->model || scan.stream != full->stream) std::abort();
  if (prompt.total() != full->prompt_chars) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  // The full parse recurses per container and overflows the stack of an instrumented build long before its
  // limit of 10000; the walk's own limit is covered by the unit tests.
  size_t opens = 0;
  for (char c : body) opens += c == '[' || c == '{';
  if (opens > 1000) return 0;
  compare(body, false);
  compare(body, true);
  return 0;
}
