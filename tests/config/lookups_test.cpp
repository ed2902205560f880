#include <gtest/gtest.h>

#include "config/records.hpp"

namespace corvane::config {
namespace {

Config twoChannels() {
  Config cfg;
  cfg.channels = {{.id = "a1", .name = "Main", .models = {"GPT-4o", "o3"}, .enabled = true, .priority = 10},
                  {.id = "b2", .name = "Backup", .models = {"x"}, .enabled = false}};
  return cfg;
}

TEST(SplitModelChannel, PinsOnlyExistingChannels) {
  Config cfg = twoChannels();
  struct Case {
    std::string_view in, model, channel;
    bool pinned;
  };
  const Case cases[] = {
      {"gpt-4o@backup", "gpt-4o", "b2", true},       // by name, any case; disabled channels match too
      {" gpt-4o @ A1 ", "gpt-4o", "a1", true},       // by id, trimmed
      {"org@model@main", "org@model", "a1", true},   // only the last "@" counts
      {"gpt-4o@", "gpt-4o@", "", false},
      {"@backup", "@backup", "", false},
      {"gpt-4o@nosuch", "gpt-4o@nosuch", "", false},
      {"gpt-4o@ ", "gpt-4o@", "", false},
      {"gpt-4o", "gpt-4o", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto s = cfg.SplitModelChannel(c.in);
    EXPECT_EQ(s.model, c.model);
    EXPECT_EQ(s.channel_id, c.channel);
    EXPECT_EQ(s.pinned, c.pinned);
  }
}

TEST(ResolveRoute, EnabledRoutesByFoldedName) {
  Config cfg;
  cfg.routes = {{.id = "r1", .name = "slow", .enabled = false}, {.id = "r2", .name = "fast", .enabled = true}};
  ASSERT_NE(cfg.ResolveRoute(" Fast "), nullptr);
  EXPECT_EQ(cfg.ResolveRoute(" Fast ")->id, "r2");
  EXPECT_EQ(cfg.ResolveRoute("slow"), nullptr);
  EXPECT_EQ(cfg.ResolveRoute("  "), nullptr);
}

TEST(ChannelByID, TrimmedAndFolded) {
  Config cfg = twoChannels();
  ASSERT_NE(cfg.ChannelByID(" B2 "), nullptr);
  EXPECT_EQ(cfg.ChannelByID(" B2 ")->name, "Backup");
  EXPECT_EQ(cfg.ChannelByID(""), nullptr);
}

TEST(UniqueModels, SortedLowerCaseAndCatchAllByPriority) {
  Config cfg = twoChannels();
  cfg.channels.push_back({.id = "c", .name = "any20", .models = {"ignored"}, .catch_all = true, .enabled = true,
                          .priority = 20});
  cfg.channels.push_back({.id = "d", .name = "any5", .catch_all = true, .enabled = true, .priority = 5});
  cfg.channels.push_back({.id = "e", .name = "dup", .models = {"gpt-4O", "a-model"}, .enabled = true});
  auto m = cfg.UniqueModels();
  EXPECT_EQ(m.names, (std::vector<std::string>{"a-model", "gpt-4o", "o3"}));
  ASSERT_EQ(m.catch_all.size(), 2u);
  EXPECT_EQ(m.catch_all[0]->id, "d");
  EXPECT_EQ(m.catch_all[1]->id, "c");
}

TEST(PriceFor, ExactThenLongestPrefixThenDefault) {
  const ModelPrice A{1, 2, 0, 0}, B{3, 4, 0, 0}, D{0, 9, 0, 0}, Z{};
  struct Case {
    const char* name;
    std::map<std::string, ModelPrice> models;
    ModelPrice def;
    std::string_view model;
    std::optional<ModelPrice> want;
  };
  const Case cases[] = {
      {"longest_prefix", {{"gpt-4", A}, {"gpt-4o", B}}, Z, "gpt-4o-mini", B},
      {"shorter_prefix", {{"gpt-4", A}, {"gpt-4o", B}}, Z, "gpt-4-turbo", A},
      {"zero_entry_skipped", {{"gpt-4", A}, {"gpt-4o", Z}}, Z, "gpt-4o-mini", A},
      {"key_case_ignored", {{"GPT-4o", B}}, Z, "gpt-4o-2024", B},
      {"exact_zero_falls_to_default", {{"gpt-4o", Z}}, D, "gpt-4o", D},
      {"default_with_only_out", {}, D, "other", D},
      {"nothing_known", {{"gpt-4", A}}, Z, "claude", std::nullopt},
      {"empty_name_never_priced", {}, D, "  ", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pricing p{.models = c.models, .default_ = c.def};
    auto got = p.PriceFor(c.model);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(got->in, c.want->in);
      EXPECT_EQ(got->out, c.want->out);
    }
  }
}

TEST(ModelPrice, NaNIsNotZero) {
  EXPECT_TRUE(ModelPrice{}.IsZero());
  EXPECT_FALSE((ModelPrice{std::nan(""), 0, 0, 0}).IsZero());
}

}  // namespace
}  // namespace corvane::config
