#include <atomic>
#include <limits>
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

TEST(RepairUTF8, InvalidBytesAnywhereInLongTexts) {
  const std::string ascii(19, 'a');
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"valid_mixed", ascii + "中文 é 😀" + ascii, ascii + "中文 é 😀" + ascii},
      {"bad_byte_in_the_first_word", "abc\xff" + ascii, "abc\xEF\xBF\xBD" + ascii},
      {"bad_byte_right_after_a_word", ascii.substr(0, 8) + "\x80" + ascii, ascii.substr(0, 8) + "\xEF\xBF\xBD" + ascii},
      {"bad_run_across_a_word_edge", ascii.substr(0, 6) + "\xff\xfe\xfd\xfc" + ascii,
       ascii.substr(0, 6) + "\xEF\xBF\xBD" + ascii},
      {"two_runs_apart", ascii + "\xc0" + ascii + "\xf5\xf5", ascii + "\xEF\xBF\xBD" + ascii + "\xEF\xBF\xBD"},
      {"cut_character_at_the_end", ascii + "\xe4\xb8", ascii + "\xEF\xBF\xBD"},
      {"surrogate_form", ascii + "\xed\xa0\xbd" + "z", ascii + "\xEF\xBF\xBD" + "z"},
      {"bad_then_valid_character", "\xff中", "\xEF\xBF\xBD中"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(repairUTF8(c.in), c.want);
    std::string in_place = c.in;
    EXPECT_EQ(repairUTF8InPlace(in_place), c.in != c.want);
    EXPECT_EQ(in_place, c.want);
  }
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

// Shards are written with appendJSON, without the value tree; what they hold must stay exactly what serializing
// toJSON gave, or older readers and the API's answers would disagree with the files.
TEST(LogEntryJSON, ShardTextIsTheSerializedValueByteForByte) {
  const std::string nasty = std::string("q\"b\\s/\n\r\t\b\f", 11) + std::string("\0\x01\x1f\x7f", 4) +
                            "<a href='x'>&amp;</a> \u2028\u2029 中文 😀 \xef\xbf\xbd bad:\xff\xfe cut:\xe4\xb8 "
                            "lone:\xed\xa0\xbd low:\xed\xbf\xbf overlong:\xc0\xaf";
  LogEntry bare;  // every optional field empty: only what is always written
  LogEntry full = entry(7);
  full.ts += std::chrono::nanoseconds(123456789);
  full.route = nasty;
  full.channel = nasty;
  full.dur_ms = -3;
  full.bytes = std::numeric_limits<int64_t>::max();
  full.tokens_in = 1;
  full.tokens_out = std::numeric_limits<int64_t>::min();
  full.cache_read = 2;
  full.cache_write = 3;
  full.client = "claude-cli";
  full.masked = 4;
  full.reasoning = "high";
  full.note = nasty;
  full.err = nasty;
  full.verify = LogVerify{
      .upstream = nasty, .fp = "fp", .prompt_cpt = 1e-7, .reasoning = true, .flags = {"a", nasty, ""}, .status = "ok"};
  full.probe = true;
  LogEntry empty_verify = entry(8);
  empty_verify.verify = LogVerify{};  // written as {}
  empty_verify.verify->prompt_cpt = 2.5;
  const LogEntry entries[] = {bare, entry(1), full, empty_verify};
  for (const auto& e : entries) {
    SCOPED_TRACE(e.id);
    std::string text = "[";  // appended after other text, as in a shard
    appendJSON(text, e);
    EXPECT_EQ(text, "[" + json::serialize(toJSON(e)));
  }

  LogDetail small;
  small.meta = entry(2);
  LogDetail big;
  big.meta = full;
  big.request_text = nasty + std::string(5000, 'x') + nasty;
  big.req_to_channel = nasty;
  big.resp_from_channel = std::string(3, '\0');
  big.response_text = nasty;
  big.req_size = 1 << 20;
  big.resp_size = 7;
  big.req_truncated = true;
  big.resp_truncated = true;
  big.replacements = {{"sk-secret", "[KEY_1]", "api_key"}, {nasty, "", ""}};
  LogDetail no_id;  // an empty id is still written for a detail
  no_id.replacements = {{"", "", ""}};
  for (const LogDetail* d : {&small, &big, &no_id}) {
    SCOPED_TRACE(d->meta.id);
    std::string text;
    appendJSON(text, *d);
    EXPECT_EQ(text, json::serialize(toJSON(*d)));
  }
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

// Large details: with persistence on, memory holds about kMemoryBytes of them and the rest of the newest 60 come
// back from the shards; whenever the shards may not hold them (persistence off, or a keep too small to cover the
// newest 60), memory keeps all 60 whatever their size.
TEST(DetailStore, LargeDetailsAreCappedInMemoryOnlyWhereTheShardsHoldThem) {
  constexpr size_t kText = 1 << 20;
  auto large = [](int i) {
    LogDetail x;
    x.meta = entry(i);
    x.request_text = std::string(kText, static_cast<char>('a' + i % 26));
    x.response_text = "answer" + std::to_string(i);
    return x;
  };
  struct Case {
    const char* name;
    bool persist;
    int64_t keep;
    bool capped;
  };
  const Case cases[] = {
      {"persisted_default_keep", true, 100, true},
      {"persisted_keep_covers_memory", true, 80, true},
      {"persisted_keep_too_small", true, 30, false},
      {"memory_only", false, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    detailStore d(detailStore::kMemory, c.persist ? dir / "logs" : std::filesystem::path(), c.keep);
    for (int i = 1; i <= 70; ++i) {
      d.put(large(i));
      if (i % 7 == 0) {
        ASSERT_TRUE(d.save().ok());  // some pending, some in shards, some pruned
      }
    }
    if (c.capped) {
      EXPECT_LE(d.memoryBytes(), detailStore::kMemoryBytes + kText);
    } else {
      EXPECT_EQ(d.memoryBytes(), 60 * (kText + 8));
    }
    for (int i = 11; i <= 70; ++i) {  // the newest 60
      auto got = d.get("id" + std::to_string(i));
      ASSERT_TRUE(got.has_value()) << i;
      EXPECT_EQ(got->response_text, "answer" + std::to_string(i));
      EXPECT_EQ(got->request_text.size(), kText);
    }
    auto all = d.inMemory();  // what a replacement store would take over: all 60, oldest first
    ASSERT_EQ(all.size(), 60u);
    EXPECT_EQ(all.front().meta.id, "id11");
    EXPECT_EQ(all.back().meta.id, "id70");
    EXPECT_EQ(all[30].request_text, large(41).request_text);
  }
}

}  // namespace
}  // namespace corvane::history
