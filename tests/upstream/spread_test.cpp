#include "upstream/spread.hpp"

#include <gtest/gtest.h>

namespace corvane::upstream {
namespace {

// The ids of a run of calls' first channels.
std::string leads(Spread& s, const std::vector<config::Channel>& channels, int calls) {
  std::string out;
  for (int i = 0; i < calls; ++i) {
    std::vector<const config::Channel*> list;
    for (const auto& c : channels) list.push_back(&c);
    s.apply(list);
    out += list.front()->id;
  }
  return out;
}

TEST(Spread, EqualsTakeTurnsByWeightAndRanksStayApart) {
  struct Case {
    const char* name;
    std::vector<config::Channel> channels;
    std::string want;
  };
  const Case cases[] = {
      {"round robin", {{.id = "a"}, {.id = "b"}, {.id = "c"}}, "abcabc"},
      {"by weight", {{.id = "a", .weight = 2}, {.id = "b"}}, "aabaab"},
      {"a better rank is not shared", {{.id = "a", .priority = 1}, {.id = "b"}, {.id = "c"}}, "aaaaaa"},
      {"listed before catch-all", {{.id = "a"}, {.id = "b", .catch_all = true}}, "aaaaaa"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Spread s;
    EXPECT_EQ(leads(s, c.channels, 6), c.want);
  }
  // The ones behind the lead keep their order: the next candidates after a failure.
  Spread s;
  const config::Channel a{.id = "a"}, b{.id = "b"}, c{.id = "c"}, low{.id = "z", .priority = 20};
  std::vector<const config::Channel*> list{&a, &b, &c, &low};
  s.apply(list);
  list = {&a, &b, &c, &low};
  s.apply(list);
  EXPECT_EQ(list, (std::vector<const config::Channel*>{&b, &a, &c, &low}));
}

}  // namespace
}  // namespace corvane::upstream
