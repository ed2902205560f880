#include "upstream/key_pool.hpp"

#include <gtest/gtest.h>

namespace corvane::upstream {
namespace {

using namespace std::chrono_literals;

config::Channel pool(std::vector<std::string> keys) {
  config::Channel ch{.id = "c", .api_key = keys.front(), .api_keys = std::move(keys)};
  return ch;
}

// The keys a run of calls would take first, one per call.
std::string leads(KeyPool& p, const config::Channel& ch, KeyPool::Clock::time_point now, int calls) {
  std::string out;
  for (int i = 0; i < calls; ++i) {
    auto order = p.order(ch, now);
    out += order.empty() ? '-' : static_cast<char>('0' + order.front());
  }
  return out;
}

TEST(KeyPool, CallsTakeTheUsableKeysInTurn) {
  KeyPool p;
  const auto ch = pool({"k0", "k1", "k2"});
  const KeyPool::Clock::time_point t0{};
  EXPECT_EQ(leads(p, ch, t0, 6), "012012");
  EXPECT_EQ(p.order(ch, t0).size(), 3u);  // after the lead, the others in case it fails

  p.markBad(ch, 1, "HTTP 401");
  p.rest(ch, 2, t0 + 30s, "HTTP 429");
  EXPECT_EQ(leads(p, ch, t0, 3), "000");
  EXPECT_EQ(p.view(ch, 1, t0).state, "bad");
  EXPECT_EQ(p.view(ch, 2, t0 + 10s).state, "resting");
  EXPECT_EQ(p.view(ch, 2, t0 + 10s).rest_sec, 20);

  // The rest ends by itself; the refusal only when the key works again (a test) or is replaced.
  const std::string after = leads(p, ch, t0 + 31s, 4);
  EXPECT_EQ(after.find('1'), std::string::npos) << after;
  EXPECT_NE(after.find('2'), std::string::npos) << after;
  p.markGood(ch, 1);
  EXPECT_EQ(p.view(ch, 1, t0).state, "ok");
  auto edited = ch;
  edited.api_keys[1] = "k1-new";
  p.markBad(ch, 1, "HTTP 403");
  EXPECT_EQ(p.view(edited, 1, t0).state, "ok");
}

TEST(KeyPool, AChannelWhoseKeysAreAllRefusedStillAnswersForItself) {
  KeyPool p;
  const config::Channel one{.id = "c", .api_key = "only"};
  const KeyPool::Clock::time_point t0{};
  p.markBad(one, 0, "HTTP 401");
  EXPECT_EQ(p.order(one, t0), std::vector<size_t>{0});  // its client hears the channel's own refusal
  p.rest(one, 0, t0 + 5s, "HTTP 429");
  p.markGood(one, 0);
  EXPECT_EQ(p.order(one, t0), std::vector<size_t>{0});

  const auto two = pool({"a", "b"});
  p.rest(two, 0, t0 + 5s, "HTTP 429");
  p.rest(two, 1, t0 + 5s, "HTTP 429");
  EXPECT_TRUE(p.order(two, t0).empty());  // told to wait: not asked again before the time
}

TEST(KeyPool, CallsOfTheDayAreCountedPerKey) {
  KeyPool p;
  const auto ch = pool({"a", "b"});
  for (int i = 0; i < 3; ++i) p.countCall(ch, 0);
  p.countCall(ch, 1);
  EXPECT_EQ(p.view(ch, 0, {}).calls_today, 3);
  EXPECT_EQ(p.view(ch, 1, {}).calls_today, 1);
}

}  // namespace
}  // namespace corvane::upstream
