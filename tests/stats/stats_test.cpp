#include "stats/stats.hpp"

#include <gtest/gtest.h>

#include "core/time.hpp"
#include "support/temp_dir.hpp"

namespace corvane::stats {
namespace {

using corvane::testing::readText;
using corvane::testing::TempDir;
using corvane::testing::writeText;
using namespace std::chrono_literals;

// A fixed "now" at noon, local time, that tests move by whole days.
class StatsTest : public ::testing::Test {
 protected:
  std::chrono::system_clock::time_point now_ = [] {
    std::tm tm{};
    tm.tm_year = 2026 - 1900;
    tm.tm_mon = 11;
    tm.tm_mday = 16;
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
  }();
  Stats::Now clock() {
    return [this] { return now_; };
  }
  std::string day(int back) { return core::localDate(now_ - std::chrono::hours(24 * back)); }
  json::value view(Stats& s, Filter f = {}) {
    auto v = s.ViewFiltered(std::move(f));
    EXPECT_TRUE(v.ok()) << (v.ok() ? "" : v.error().message);
    return v.ok() ? *v : json::value();
  }
  static StatCell tokens(int64_t in, int64_t out, int64_t bytes = 0) {
    return {.tokens_in = in, .tokens_out = out, .bytes = bytes};
  }
};

TEST_F(StatsTest, CountsByChannelModelAndClient) {
  Stats s(clock());
  s.Record(day(0), "", "GPT-4o", "curl", tokens(10, 2, 100), false);
  s.Record(day(0), "main", "gpt-4o", "", tokens(5, 1, 50), true);
  s.Record(day(0), "main", "", "curl", tokens(1, 1), false);
  auto v = view(s);
  EXPECT_EQ(v.at("today").at("requests").as_int64(), 3);
  EXPECT_EQ(v.at("today").at("errors").as_int64(), 1);
  EXPECT_EQ(v.at("today").at("bytes").as_int64(), 150);
  const auto& channels = v.at("by_channel").as_array();
  ASSERT_EQ(channels.size(), 2u);
  EXPECT_EQ(channels[0].at("name").as_string(), "main");
  EXPECT_EQ(channels[1].at("name").as_string(), "未指定渠道");
  const auto& models = v.at("by_model").as_array();
  ASSERT_EQ(models.size(), 1u);  // case merged; the call without a model is not here
  EXPECT_EQ(models[0].at("total").at("requests").as_int64(), 2);
  EXPECT_EQ(v.at("by_client").as_array()[0].at("total").at("requests").as_int64(), 2);
  // Days30 is the total without bytes.
  EXPECT_EQ(v.at("totals").at("days30").at("requests").as_int64(), 3);
  EXPECT_EQ(v.at("range").at("from").as_string(), day(0));
  EXPECT_EQ(v.at("days").as_array().size(), 1u);
}

TEST_F(StatsTest, KeepsTodayAndThirtyDaysBefore) {
  Stats s(clock());
  s.Record(day(30), "c", "m", "", tokens(1, 1), false);
  s.Record(day(31), "c", "m", "", tokens(1, 1), false);  // pruned by this very record
  auto v = view(s, {.from = day(40), .to = day(0)});
  EXPECT_EQ(v.at("range").at("oldest").as_string(), day(30));
  now_ += 24h;
  v = view(s, {.from = day(40), .to = day(0)});
  EXPECT_TRUE(v.at("days").is_null());
  EXPECT_FALSE(v.at("range").as_object().contains("oldest"));
}

TEST_F(StatsTest, RangeSeriesHoldsFourteenDaysAndTotalsAll) {
  Stats s(clock());
  for (int d = 0; d < 20; ++d) s.Record(day(d), "c", "m", "", tokens(1, 1), false);
  auto v = view(s, {.from = day(19), .to = day(0)});
  ASSERT_EQ(v.at("days").as_array().size(), 14u);
  EXPECT_EQ(v.at("days").as_array()[0].at("day").as_string(), day(0));
  EXPECT_EQ(v.at("totals").at("range").at("requests").as_int64(), 20);
  EXPECT_EQ(v.at("totals").at("days7").at("requests").as_int64(), 7);
}

TEST_F(StatsTest, DateErrors) {
  Stats s(clock());
  auto bad = s.ViewFiltered({.from = "2024-13-01"});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "日期格式应为 YYYY-MM-DD: \"2024-13-01\"");
  EXPECT_FALSE(s.ViewFiltered({.from = "2024-02-30"}).ok());
  auto order = s.ViewFiltered({.from = "2025-03-10", .to = "2025-03-01"});
  ASSERT_FALSE(order.ok());
  EXPECT_EQ(order.error().message, "开始日期不能晚于结束日期: 2025-03-10 > 2025-03-01");
}

TEST_F(StatsTest, FiltersAndQueries) {
  Stats s(clock());
  s.Record(day(0), "alpha", "gpt-4o", "", tokens(10, 1, 99), false);
  s.Record(day(0), "beta", "claude-x", "", tokens(20, 2, 99), false);
  auto by_channel = view(s, {.channel = "ALPHA"});
  EXPECT_EQ(by_channel.at("today").at("bytes").as_int64(), 0);  // a filtered view carries no bytes
  EXPECT_EQ(by_channel.at("by_channel").as_array().size(), 1u);
  auto model_q = view(s, {.q = " GPT "});  // hits a model name: the day's total is the matching models
  EXPECT_EQ(model_q.at("today").at("tokens_in").as_int64(), 10);
  auto channel_q = view(s, {.q = "bet"});  // only in a channel name: every channel and model of the day
  EXPECT_EQ(channel_q.at("today").at("tokens_in").as_int64(), 30);
  EXPECT_EQ(channel_q.at("by_model").as_array().size(), 2u);
  EXPECT_EQ(view(s, {.q = "nothing"}).at("today").at("requests").as_int64(), 0);
}

TEST_F(StatsTest, CostFromPrices) {
  Stats s(clock());
  s.Record(day(0), "c", "gpt-4o-mini", "", {.tokens_in = 1000000, .tokens_out = 500000, .cache_read = 400000}, false);
  config::Pricing p;
  p.models["gpt-4o"] = {2, 8, 0.5, 0};
  s.SetPricing(p);
  auto v = view(s);
  EXPECT_DOUBLE_EQ(v.at("cost").at("total").as_double(), 5.4);
  EXPECT_TRUE(v.at("cost").at("known").as_bool());
  EXPECT_EQ(v.at("cost").at("unit").as_string(), "¥");
  EXPECT_DOUBLE_EQ(v.at("by_model").as_array()[0].at("cost").as_double(), 5.4);
  s.SetPricing(config::Pricing{});
  v = view(s);
  EXPECT_FALSE(v.at("cost").at("known").as_bool());
  EXPECT_FALSE(v.at("by_model").as_array()[0].at("cost_known").as_bool());
}

TEST_F(StatsTest, SavesAndLoadsAndStartsEmptyOnDamage) {
  TempDir dir;
  {
    Stats s(clock());
    s.Record(day(0), "c", "m", "curl", tokens(3, 4), false);
    s.RecordProbe(day(0), "c", "m", true, tokens(1, 1));
    ASSERT_TRUE(s.Save(dir / "stats.json").ok());
  }
  const std::string text = readText(dir / "stats.json");
  EXPECT_NE(text.find("\"probe\": {\n"), std::string::npos);
  auto loaded = Stats::LoadStats(dir / "stats.json", clock());
  auto v = view(*loaded);
  EXPECT_EQ(v.at("today").at("tokens_out").as_int64(), 4);  // probes are in the file, not in the view
  EXPECT_EQ(v.at("today").at("requests").as_int64(), 1);
  for (const char* bad : {"", "{", "[]", R"({"days":5})"}) {
    writeText(dir / "stats.json", bad);
    EXPECT_EQ(view(*Stats::LoadStats(dir / "stats.json", clock())).at("today").at("requests").as_int64(), 0) << bad;
  }
}

TEST_F(StatsTest, TokenCountsAreKeptApartFromTheRequests) {
  TempDir dir;
  {
    Stats s(clock());
    s.Record(day(0), "c", "claude-x", "claude-code", tokens(3, 4, 100), false);
    s.RecordTokenCount(day(0), 20, false);
    s.RecordTokenCount(day(0), 30, true);
    auto v = view(s);
    EXPECT_EQ(v.at("today").at("requests").as_int64(), 1);
    EXPECT_EQ(v.at("today").at("errors").as_int64(), 0);
    EXPECT_EQ(v.at("today").at("bytes").as_int64(), 100);
    EXPECT_EQ(v.at("by_model").at(0).at("total").at("requests").as_int64(), 1);
    ASSERT_TRUE(s.Save(dir / "stats.json").ok());
  }
  auto file = json::parse(readText(dir / "stats.json"));
  ASSERT_TRUE(file.ok());
  const json::value counted = file->at("days").at(day(0)).at("count_tokens");
  EXPECT_EQ(json::serialize(counted),
            R"({"requests":2,"errors":1,"tokens_in":0,"tokens_out":0,"bytes":50,"cache_read":0,"cache_write":0})");
  // Read back, and written again as it was; a day without any has no such entry.
  auto loaded = Stats::LoadStats(dir / "stats.json", clock());
  loaded->Record(day(1), "c", "m", "", tokens(1, 1), false);
  ASSERT_TRUE(loaded->Save(dir / "stats.json").ok());
  file = json::parse(readText(dir / "stats.json"));
  EXPECT_EQ(file->at("days").at(day(0)).at("count_tokens"), counted);
  EXPECT_FALSE(file->at("days").at(day(1)).as_object().contains("count_tokens"));
}

TEST_F(StatsTest, DamagedCountersReadAsZero) {
  TempDir dir;
  struct Case {
    const char* requests;
    int64_t want;
  };
  const Case cases[] = {
      {"9223372036854775808", 0},   // 2^63: to_number<int64_t> threw and aborted the start
      {"18446744073709551615", 0},  // uint64 max
      {"1e300", 0},                 // a cast to int64 is undefined
      {"-1e300", 0},
      {"2.5", 0},  // a counter is never fractional
      {"-7", 0},
      {"9007199254740993", 0},  // beyond 2^53: two days of it would overflow the sum
      {"12.0", 12},             // an integer written as a double is still an integer
      {"41", 41},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.requests);
    writeText(dir / "stats.json", fmt::format(R"({{"days":{{"{}":{{"by_channel":{{"c":{{"requests":{},)"
                                              R"("errors":1e20,"tokens_in":0.5}}}}}}}}}})",
                                              day(0), c.requests));
    auto v = view(*Stats::LoadStats(dir / "stats.json", clock()));
    EXPECT_EQ(v.at("today").at("requests").as_int64(), c.want);
    EXPECT_EQ(v.at("today").at("errors").as_int64(), 0);
    EXPECT_EQ(v.at("today").at("tokens_in").as_int64(), 0);
  }
}

}  // namespace
}  // namespace corvane::stats
