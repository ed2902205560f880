// Folding fetched model names into a channel's list.

#include "api/model_fetch.hpp"

#include <gtest/gtest.h>

namespace corvane::api {
namespace {

using Names = std::vector<std::string>;

TEST(MergeModelsTest, FetchedFirstThenExistingWithoutRepeats) {
  struct Case {
    const char* what;
    Names existing, fetched, want;
  } cases[] = {
      {"new names lead", {"A", "B"}, {"B", "C"}, {"B", "C", "A"}},
      {"first spelling wins", {"gpt-4o"}, {"GPT-4o", "gpt-4O"}, {"GPT-4o"}},
      {"trimmed, empty dropped", {" x ", ""}, {"  ", " y"}, {"y", "x"}},
      {"nothing fetched keeps the list", {"a", "b"}, {}, {"a", "b"}},
      {"repeats inside the old list go", {"a", "A"}, {}, {"a"}},
      {"non-ASCII case folds", {"Ärger"}, {"ärger"}, {"ärger"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mergeModels(c.existing, c.fetched), c.want) << c.what;
  }
}

TEST(ModelsEqualTest, SameNamesIgnoringCaseAndOrder) {
  struct Case {
    Names a, b;
    bool want;
  } cases[] = {
      {{"A", "b"}, {"B", "a"}, true},
      {{}, {}, true},
      {{"a"}, {"a", "b"}, false},   // lengths differ
      {{"a", "c"}, {"a", "b"}, false},
      {{"a", "a"}, {"a", "b"}, true},  // only a's names are looked up in b
  };
  for (const auto& c : cases) {
    EXPECT_EQ(modelsEqual(c.a, c.b), c.want) << ::testing::PrintToString(c.a) << " vs " << ::testing::PrintToString(c.b);
  }
}

}  // namespace
}  // namespace corvane::api
