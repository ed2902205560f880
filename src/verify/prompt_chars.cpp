#include "verify/prompt_chars.hpp"

#include "relay/body_facts.hpp"

namespace corvane::verify {

int64_t countPromptChars(std::string_view body) {
  return relay::inspectBody(body, /*count_prompt=*/true).prompt_chars;
}

}  // namespace corvane::verify
