#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "core/time.hpp"
#include "history/call_history.hpp"
#include "history/detail_store.hpp"
#include "history/log_ring.hpp"
#include "history/texts.hpp"
#include "support/temp_dir.hpp"

namespace corvane::history {
namespace {

using corvane::testing::TempDir;
using corvane::testing::writeText;

LogEntry entry(int i) {
  LogEntry e;
  e.id = "id" + std::to_string(i);
  e.ts = core::Clock::from_time_t(1700000000 + i);
  e.method = "POST";
  e.path = "/v1/chat/completions";
  e.model = "m" + std::to_string(i % 3);
  e.status = 200;
  return e;
}

TEST(CapBytes, CutsAtCharacterBoundariesWithTheMarker) {
  std::string s;
  for (int i = 0; i < 200; ++i) s += "好";  // 600 bytes of three-byte characters
  for (size_t max : {size_t{100}, size_t{101}, size_t{150}}) {
    auto c = capBytes(s, max);
    EXPECT_TRUE(c.shortened);
    EXPECT_LE(c.text.size(), max);
    EXPECT_NE(c.text.find("…(中间省略 " + std::to_string(s.size() - max) + " 字节)…"), std::string::npos);
    EXPECT_EQ(repairUTF8(c.text), c.text) << max;  // no character was split
  }
  EXPECT_EQ(capBytes("short", 10).text, "short");
  EXPECT_FALSE(capBytes("short", 10).shortened);
  auto tiny = capBytes(s, 10);  // below the marker's size: plain first bytes
  EXPECT_EQ(tiny.text, s.substr(0, 10));
}

TEST(RepairUTF8, OneReplacementPerBadRun) {
  EXPECT_EQ(repairUTF8("a\xff\xfe" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(repairUTF8("ok \xEF\xBF\xBD"), "ok \xEF\xBF\xBD");
  EXPECT_EQ(repairUTF8("\xe5\xa5"), "\xEF\xBF\xBD");
}

TEST(LogEntryJSON, RoundTripsWithFractionalTimesAndOmissions) {
  LogEntry e = entry(1);
  e.ts += std::chrono::microseconds(123450);
  e.route = "fast";
  e.tokens_in = 5;
  e.verify = LogVerify{.upstream = "gpt", .prompt_cpt = 3.25, .flags = {"suspect"}, .status = "ok"};
  const std::string text = json::serialize(toJSON(e));
  EXPECT_NE(text.find(".12345"), std::string::npos) << text;
  EXPECT_EQ(text.find("tokens_out"), std::string::npos);  // zero: left out
  EXPECT_EQ(text.find("probe"), std::string::npos);
  LogEntry back;
  ASSERT_TRUE(fromJSON(*json::parse(text), back).ok());
  EXPECT_EQ(back.ts, e.ts);
  EXPECT_EQ(json::serialize(toJSON(back)), text);
  EXPECT_EQ(*core::parseRFC3339("2026-12-16T15:04:05Z"), core::Clock::from_time_t(1797433445));
  EXPECT_EQ(*core::parseRFC3339("2026-12-16T23:04:05+08:00"), core::Clock::from_time_t(1797433445));
  EXPECT_FALSE(core::parseRFC3339("2026-12-16 15:04:05").has_value());
}

TEST(LogRing, KeepsTheNewest500NewestFirst) {
  LogRing ring;
  for (int i = 1; i <= 503; ++i) ring.Push(entry(i));
  EXPECT_EQ(ring.Count(), 500);
  auto two = ring.List(2);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].id, "id503");
  EXPECT_EQ(ring.List(0).back().id, "id4");
  ring.Clear();
  EXPECT_EQ(ring.Count(), 0);
}

TEST(CallHistory, PagesFromMemoryAndFromDiskAcrossRestarts) {
  TempDir dir;
  {
    callHistory h(dir / "logs");
    for (int i = 1; i <= 1200; ++i) h.push(entry(i));
    ASSERT_TRUE(h.save().ok());
    EXPECT_EQ(h.count(), 1200);
    EXPECT_EQ(h.list(100, 0).front().id, "id1200");
  }
  callHistory h(dir / "logs");
  EXPECT_EQ(h.count(), 1200);
  auto deep = h.list(100, 1150);  // beyond the 1000 in memory: read from the shards
  ASSERT_EQ(deep.size(), 50u);
  EXPECT_EQ(deep.front().id, "id50");
  EXPECT_EQ(deep.back().id, "id1");
  EXPECT_TRUE(h.list(10, 5000).empty());
  h.setKeep(1000);
  EXPECT_LE(h.count(), 1100);  // whole shards of 100 go
  EXPECT_GE(h.count(), 1000);
}

TEST(CallHistory, PushesFromManyThreadsWhileSavingAndListing) {
  TempDir dir;
  callHistory h(dir / "logs");
  std::atomic<bool> done{false};
  std::thread other([&] {
    while (!done) {
      (void)h.list(50, 0);
      (void)h.list(50, 900);
      (void)h.save();
      (void)h.searchCapped(10, [](const LogEntry& e) { return e.model == "m1"; });
    }
  });
  std::vector<std::thread> pushers;
  for (int t = 0; t < 4; ++t) {
    pushers.emplace_back([&, t] {
      for (int i = 0; i < 400; ++i) h.push(entry(t * 1000 + i));
    });
  }
  for (auto& p : pushers) p.join();
  done = true;
  other.join();
  ASSERT_TRUE(h.save().ok());
  EXPECT_EQ(h.count(), 1600);
  EXPECT_EQ(h.list(2000, 0).size(), 1600u);  // beyond the newest 1000 in memory the page comes from disk
}

TEST(CallHistory, MigratesTheLegacyFile) {
  TempDir dir;
  writeText(dir / "call_history.json",
            R"({"calls":[{"id":"a","ts":"2025-01-01T00:00:00Z","method":"POST","path":"/v1/x","model":"m","channel":"c","status":200,"dur_ms":1,"bytes":2}]})");
  callHistory h(dir / "logs");
  EXPECT_EQ(h.count(), 1);
  EXPECT_TRUE(std::filesystem::exists(dir / "call_history.json.migrated"));
}

TEST(DetailStore, MemoryCapAndPersistedLookups) {
  TempDir dir;
  {
    detailStore d(60, dir / "logs", 100);
    for (int i = 1; i <= 70; ++i) {
      LogDetail x;
      x.meta = entry(i);
      x.request_text = "req" + std::to_string(i);
      d.put(x);
    }
    EXPECT_EQ(d.inMemory().size(), 60u);
    EXPECT_EQ(d.get("id3")->request_text, "req3");  // gone from memory, found on disk
    ASSERT_TRUE(d.save().ok());
  }
  detailStore again(60, dir / "logs", 100);
  EXPECT_TRUE(again.has("id1"));
  EXPECT_EQ(again.get("id70")->request_text, "req70");
  detailStore off(60, "", 0);  // persistence off
  LogDetail x;
  x.meta = entry(1);
  off.put(x);
  EXPECT_TRUE(off.has("id1"));
  EXPECT_FALSE(off.has("id2"));
  EXPECT_EQ(off.storedCount(), 0);
}

}  // namespace
}  // namespace corvane::history
