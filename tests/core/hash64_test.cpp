#include "core/hash64.hpp"

#include <string>

#include <gtest/gtest.h>

namespace corvane::core {
namespace {

// Published XXH64 values, so that every path (short input, the four lanes, each kind of tail) is the real function.
TEST(Hash64, MatchesTheReferenceValues) {
  const struct {
    std::string text;
    uint64_t seed;
    uint64_t want;
  } cases[] = {
      {"", 0, 0xEF46DB3751D8E999ull},
      {"a", 0, 0xD24EC4F1A98C6E5Bull},
      {"abc", 0, 0x44BC2CF5AD770999ull},
      {"Nobody inspects the spammish repetition", 0, 0xFBCEA83C8A378BF1ull},
      {"The quick brown fox jumps over the lazy dog", 0, 0x0B242D361FDA71BCull},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(hash64(c.text, c.seed), c.want);
  }
}

}  // namespace
}  // namespace corvane::core
