// The conversation-to-channel memory: hits, updates, idle expiry, the bound, forgetting a channel.

#include "upstream/affinity.hpp"

#include <gtest/gtest.h>

namespace corvane::upstream {
namespace {

using namespace std::chrono_literals;

std::string channelOf(const std::optional<Affinity::Served>& s) {
  return s ? s->channel_id : "(none)";
}
const Affinity::Clock::time_point t0{};

TEST(Affinity, RemembersTheLastChannelUntilIdleTooLong) {
  Affinity a(10, 1h);
  EXPECT_EQ(a.find("conv", t0), std::nullopt);
  a.remember("conv", {"ch-a"}, t0);
  EXPECT_EQ(channelOf(a.find("conv", t0 + 30min)), "ch-a");
  a.remember("conv", {"ch-b"}, t0 + 40min);                  // the turn went elsewhere: the next follows it
  EXPECT_EQ(channelOf(a.find("conv", t0 + 90min)), "ch-b");  // idle counts from the last use, not the first
  EXPECT_EQ(a.find("conv", t0 + 90min + 1h + 1s), std::nullopt);
  EXPECT_EQ(a.size(), 0u);
}

TEST(Affinity, TheLeastRecentlyUsedGoesFirstAtTheBound) {
  Affinity a(2, 1h);
  a.remember("one", {"ch-a"}, t0);
  a.remember("two", {"ch-a"}, t0 + 1s);
  EXPECT_EQ(channelOf(a.find("one", t0 + 2s)), "ch-a");  // now "two" is the least recently used
  a.remember("three", {"ch-b"}, t0 + 3s);
  EXPECT_EQ(a.size(), 2u);
  EXPECT_EQ(a.find("two", t0 + 4s), std::nullopt);
  EXPECT_EQ(channelOf(a.find("one", t0 + 4s)), "ch-a");
  EXPECT_EQ(channelOf(a.find("three", t0 + 4s)), "ch-b");
}

TEST(Affinity, ForgettingAChannelForgetsItsConversations) {
  Affinity a;
  a.remember("one", {"ch-a"}, t0);
  a.remember("two", {"ch-b"}, t0);
  a.remember("three", {"ch-a"}, t0);
  a.forgetChannel("ch-a");
  EXPECT_EQ(a.size(), 1u);
  EXPECT_EQ(channelOf(a.find("two", t0)), "ch-b");
  a.remember("", {"ch-a"}, t0);  // a call without a conversation leaves nothing
  EXPECT_EQ(a.size(), 1u);
}

}  // namespace
}  // namespace corvane::upstream
