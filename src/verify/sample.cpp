#include "verify/sample.hpp"

#include "core/time.hpp"

namespace corvane::verify {

json::value toJSON(const VerifySample& s) {
  return json::object{{"ID", s.ID},
                      {"Ts", core::formatRFC3339Nano(s.Ts)},
                      {"ChannelID", s.ChannelID},
                      {"Channel", s.Channel},
                      {"Model", s.Model},
                      {"Kind", s.Kind},
                      {"Upstream", s.Upstream},
                      {"FP", s.FP},
                      {"PromptTok", s.PromptTok},
                      {"CacheTok", s.CacheTok},
                      {"CompTok", s.CompTok},
                      {"PromptChars", s.PromptChars},
                      {"CompChars", s.CompChars},
                      {"Reasoning", s.Reasoning},
                      {"DurMS", s.DurMS},
                      {"FirstMS", s.FirstMS},
                      {"PromptHash", s.PromptHash}};
}

}  // namespace corvane::verify
