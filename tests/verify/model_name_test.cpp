#include "verify/model_name.hpp"

#include <gtest/gtest.h>

namespace corvane::verify {
namespace {

TEST(CanonModel, DropsPrefixSuffixesAndDates) {
  struct Case {
    const char* in;
    const char* want;
  } const cases[] = {
      {"openai/GPT-4o-2024-08-06", "gpt-4o"},            // prefix, case, dashed date
      {"claude-3-5-sonnet-20241022", "claude-3-5-sonnet"},  // compact date; 3-5 stays
      {"gpt-4-0613", "gpt-4"},                              // four-digit stamp
      {"gpt-4o@abc123", "gpt-4o"},                          // pinning suffix
      {"  gpt-4o-latest ", "gpt-4o"},                       // -latest and white space
      {"2024", "2024"},                                     // the first segment always stays
      {"qwen2.5-72b", "qwen2.5-72b"},
  };
  for (const auto& c : cases) EXPECT_EQ(canonModel(c.in), c.want) << c.in;
}

TEST(IsDowngradeSeg, SizeWordsParameterSizesAndQuantisations) {
  for (const char* yes : {"mini", "haiku", "distilled", "fast", "7b", "1.5b", "350m", "int4", "fp8", "q4", "q4_k",
                          "w4a16", "bf16", "awq", "gguf", "mlx"}) {
    EXPECT_TRUE(isDowngradeSeg(yes)) << yes;
  }
  for (const char* no : {"5", "audio", "pro", "b", "1.b", "int3", "q9", "q4_", "q4_k_m", "w4", "preview", "72"}) {
    EXPECT_FALSE(isDowngradeSeg(no)) << no;
  }
}

TEST(CompareModels, SameAliasOrMismatch) {
  struct Case {
    const char* requested;
    const char* echoed;
    ModelMatch want;
  } const cases[] = {
      {"gpt-4o", "gpt-4o-2024-08-06", ModelMatch::Same},
      {"gpt-4o", "gpt-4o-mini", ModelMatch::Mismatch},
      {"claude-sonnet-4", "claude-sonnet-4-5", ModelMatch::Alias},  // 5 is no downgrade segment
      {"claude-sonnet-4-5", "claude-sonnet-4", ModelMatch::Alias},  // either direction
      {"gpt-4o", "gpt-4o-audio", ModelMatch::Alias},
      {"qwen2.5-72b", "qwen2.5-72b-int4", ModelMatch::Mismatch},    // quantised
      {"gpt-4o", "gpt-4", ModelMatch::Mismatch},                    // no "-" boundary
      {"gpt-4o", "", ModelMatch::Mismatch},
  };
  for (const auto& c : cases) EXPECT_EQ(compareModels(c.requested, c.echoed), c.want) << c.requested << " " << c.echoed;
}

}  // namespace
}  // namespace corvane::verify
