#include "store/shard_store.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace corvane::store {
namespace {

using corvane::testing::readText;
using corvane::testing::TempDir;
using corvane::testing::writeText;

struct Rec {
  std::string id;
  int64_t n = 0;
};
json::value toJSON(const Rec& r) { return json::object{{"id", r.id}, {"n", r.n}}; }
Status fromJSON(const json::value& v, Rec& r) {
  if (!v.is_object() || !v.as_object().contains("n")) return Error("not a record");
  if (auto* id = v.as_object().if_contains("id"); id && id->is_string()) r.id = std::string(id->get_string());
  r.n = v.as_object().at("n").to_number<int64_t>();
  return Ok();
}

using Store = shardStore<Rec>;
Store::KeyOf byId = [](const Rec& r) { return r.id; };

std::string ids(const std::vector<Rec>& v) {
  std::string s;
  for (const auto& r : v) s += r.id + ",";
  return s;
}

void fill(Store& s, int from, int to) {
  for (int i = from; i <= to; ++i) ASSERT_TRUE(s.append({"k" + std::to_string(i), i}).ok());
}

TEST(ShardStore, WritesFullShardsAndNumbersAcrossRestarts) {
  TempDir dir;
  {
    Store s(dir.path(), "calls", 100, byId);
    fill(s, 1, 99);
    EXPECT_FALSE(std::filesystem::exists(dir / "calls-000001.json"));
    fill(s, 100, 100);
    ASSERT_TRUE(std::filesystem::exists(dir / "calls-000001.json"));
    fill(s, 101, 103);
    ASSERT_TRUE(s.flush().ok());
    EXPECT_EQ(s.shardCount(), 2);
    EXPECT_EQ(s.count(), 103);
    EXPECT_EQ(json::parse(readText(dir / "calls-000002.json"))->as_array().size(), 3u);
  }
  std::filesystem::rename(dir / "calls-000002.json", dir / "calls-000007.json");
  writeText(dir / "calls-abc.json", "[]");
  writeText(dir / "calls-000003.json.tmp", "[]");
  std::filesystem::create_directories(dir / "calls-000004.json");
  writeText(dir / "calls-000005.json", "[{\"broken\": ");  // corrupt: listed with no records
  writeText(dir / "details-000009.json", R"([{"id":"d","n":1}])");  // another store's file
  Store s(dir.path(), "calls", 100, byId);
  EXPECT_EQ(s.count(), 103);
  EXPECT_EQ(s.shardCount(), 3);
  EXPECT_TRUE(s.hasKey("k102"));
  fill(s, 104, 104);
  ASSERT_TRUE(s.flush().ok());
  EXPECT_TRUE(std::filesystem::exists(dir / "calls-000008.json"));
}

// A failed write keeps its records pending; the next attempt waits for another shard's worth instead of coming
// with every append, and then writes the whole backlog at once.
TEST(ShardStore, AfterAFailedWriteTheNextAttemptWaitsForAFullShard) {
  TempDir tmp;
  const auto dir = tmp.path() / "shards";
  {
    Store s(dir, "calls", 3, byId);
    fill(s, 1, 2);
    std::filesystem::remove_all(dir);
    EXPECT_FALSE(s.append({"k3", 3}).ok());
    std::filesystem::create_directories(dir);
    fill(s, 4, 5);
    EXPECT_EQ(s.shardCount(), 0);
    fill(s, 6, 6);
    EXPECT_EQ(s.shardCount(), 1);
    EXPECT_EQ(s.count(), 6);
  }
  Store again(dir, "calls", 3, byId);
  EXPECT_EQ(ids(again.tail(0)), "k6,k5,k4,k3,k2,k1,");
}

TEST(ShardStore, KeysAreUniqueAndEmptyKeysAlwaysAppend) {
  TempDir dir;
  Store s(dir.path(), "calls", 2, byId);
  ASSERT_TRUE(s.append({"a", 1}).ok());
  ASSERT_TRUE(s.append({"a", 2}).ok());  // pending duplicate
  ASSERT_TRUE(s.append({"b", 3}).ok());  // fills the shard
  ASSERT_TRUE(s.append({"a", 4}).ok());  // stored duplicate
  ASSERT_TRUE(s.append({"", 5}).ok());
  ASSERT_TRUE(s.append({"", 6}).ok());
  EXPECT_EQ(s.count(), 4);
  EXPECT_EQ(s.findByKey("a")->n, 1);
}

TEST(ShardStore, TailIsNewestFirstAcrossPendingAndShards) {
  TempDir dir;
  Store s(dir.path(), "calls", 4, byId);
  fill(s, 1, 11);  // shards 1-4, 5-8; pending 9-11
  EXPECT_EQ(ids(s.tail(5)), "k11,k10,k9,k8,k7,");
  EXPECT_EQ(s.tail(0).size(), 11u);
  EXPECT_EQ(ids(s.tail(-1)).substr(0, 8), "k11,k10,");
}

TEST(ShardStore, KeepRecordsDropsWholeOldestShards) {
  TempDir dir;
  Store s(dir.path(), "calls", 100, byId);
  fill(s, 1, 160);
  ASSERT_TRUE(s.flush().ok());  // shards of 100 and 60
  s.keepRecords(150);
  EXPECT_EQ(s.count(), 60);
  EXPECT_EQ(s.shardCount(), 1);
  EXPECT_FALSE(std::filesystem::exists(dir / "calls-000001.json"));
  EXPECT_FALSE(s.hasKey("k5"));
  ASSERT_TRUE(s.findByKey("k150").has_value());  // the index moved with the shards
  EXPECT_EQ(s.findByKey("k150")->n, 150);
  fill(s, 161, 165);
  s.keepRecords(1);  // pending records are never removed
  EXPECT_EQ(s.count(), 5);
}

// The index knows which keys each shard holds: pruning forgets exactly those, without reading the shard again
// (its file is emptied here after the start), and a key repeated in a later shard stays with that shard.
TEST(ShardStore, KeepRecordsForgetsTheKeysOfRemovedShardsWithoutReadingThem) {
  TempDir dir;
  writeText(dir / "calls-000001.json", R"([{"id":"a","n":1},{"id":"b","n":2}])");
  writeText(dir / "calls-000002.json", R"([{"id":"c","n":3}])");
  writeText(dir / "calls-000003.json", R"([{"id":"a","n":4},{"id":"d","n":5}])");
  Store s(dir.path(), "calls", 100, byId);
  ASSERT_EQ(s.count(), 5);
  writeText(dir / "calls-000001.json", "[]");

  s.keepRecords(3);
  EXPECT_EQ(s.shardCount(), 2);
  EXPECT_FALSE(s.hasKey("b"));
  EXPECT_TRUE(s.hasKey("a"));
  EXPECT_EQ(s.findByKey("a")->n, 4);  // the later shard's copy
  EXPECT_EQ(s.findByKey("c")->n, 3);

  fill(s, 6, 7);  // pending: never pruned, and found by key while pending and once written
  s.keepRecords(4);
  EXPECT_FALSE(s.hasKey("c"));
  EXPECT_EQ(s.findByKey("k7")->n, 7);
  ASSERT_TRUE(s.flush().ok());
  EXPECT_EQ(s.findByKey("d")->n, 5);
  EXPECT_EQ(s.findByKey("k6")->n, 6);
  s.keepRecords(2);
  EXPECT_EQ(ids(s.tail(0)), "k7,k6,");
  EXPECT_FALSE(s.hasKey("a"));
  EXPECT_FALSE(s.hasKey("d"));
  EXPECT_FALSE(std::filesystem::exists(dir / "calls-000003.json"));
}

TEST(ShardStore, SearchStopsEarlyAndSearchCappedCountsAll) {
  TempDir dir;
  Store s(dir.path(), "calls", 3, byId);
  fill(s, 1, 10);
  auto even = [](const Rec& r) { return r.n % 2 == 0; };
  auto page = s.search(2, even);
  EXPECT_EQ(ids(page.records), "k10,k8,");
  EXPECT_TRUE(page.more);
  auto exact = s.search(2, [](const Rec& r) { return r.n == 2 || r.n == 9; });
  EXPECT_EQ(ids(exact.records), "k9,k2,");
  EXPECT_FALSE(exact.more);
  EXPECT_TRUE(s.search(0, even).records.empty());
  auto capped = s.searchCapped(2, even);
  EXPECT_EQ(ids(capped.records), "k10,k8,");
  EXPECT_EQ(capped.matches, 5);
  EXPECT_EQ(s.searchCapped(0, even).records.size(), 1u);
}

TEST(ShardStore, FindByKeyPendingIndexedAndMissing) {
  TempDir dir;
  Store s(dir.path(), "calls", 3, byId);
  fill(s, 1, 4);
  EXPECT_EQ(s.findByKey("k4")->n, 4);  // pending
  EXPECT_EQ(s.findByKey("k2")->n, 2);  // in shard 1
  EXPECT_FALSE(s.findByKey("nope").has_value());
  EXPECT_FALSE(s.findByKey("").has_value());
  EXPECT_EQ(s.find([](const Rec& r) { return r.n == 1; })->id, "k1");
}

TEST(ShardStore, ClearKeepsTheNumbering) {
  TempDir dir;
  Store s(dir.path(), "calls", 2, byId);
  fill(s, 1, 5);
  EXPECT_GT(s.diskBytes(), 0);
  s.clear();
  EXPECT_EQ(s.count(), 0);
  EXPECT_EQ(s.diskBytes(), 0);
  EXPECT_FALSE(s.hasKey("k1"));
  fill(s, 6, 7);
  EXPECT_TRUE(std::filesystem::exists(dir / "calls-000003.json"));
}

TEST(ShardStore, WithoutADirectoryNothingIsKept) {
  Store s("", "calls", 2, byId);
  fill(s, 1, 5);
  EXPECT_EQ(s.count(), 0);
  EXPECT_TRUE(s.flush().ok());
}

TEST(ShardStore, LegacyFileMigratesOnceIntoAnEmptyStore) {
  TempDir dir;
  writeText(dir / "call_history.json", R"([{"id":"a","n":1},{"id":"b","n":2}])");
  auto extract = [](std::string_view text) {
    std::vector<Rec> out;
    auto doc = json::parse(text);
    if (!doc.ok() || !doc->is_array()) return out;
    for (const auto& v : doc->as_array()) {
      Rec r;
      if (fromJSON(v, r).ok()) out.push_back(r);
    }
    return out;
  };
  Store s(dir / "logs", "calls", 100, byId);
  EXPECT_EQ(migrateLegacyFile<Rec>(&s, dir / "call_history.json", extract), 2);
  EXPECT_TRUE(std::filesystem::exists(dir / "call_history.json.migrated"));
  EXPECT_EQ(s.count(), 2);
  EXPECT_EQ(s.shardCount(), 1);
  writeText(dir / "call_history.json", R"([{"id":"c","n":3}])");
  EXPECT_EQ(migrateLegacyFile<Rec>(&s, dir / "call_history.json", extract), 0);  // the store is not empty
}

TEST(ShardStore, ConcurrentAppendsWhileReading) {
  TempDir dir;
  Store s(dir.path(), "calls", 50, byId);
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) {
      (void)s.tail(20);
      (void)s.searchCapped(5, [](const Rec& r) { return r.n % 7 == 0; });
      (void)s.count();
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) (void)s.append({"t" + std::to_string(t) + "-" + std::to_string(i), i});
      (void)s.flush();
    });
  }
  for (auto& w : writers) w.join();
  done = true;
  reader.join();
  EXPECT_EQ(s.count(), 1200);
  EXPECT_EQ(static_cast<int64_t>(s.tail(0).size()), 1200);
  EXPECT_TRUE(s.findByKey("t3-299").has_value());
}

}  // namespace
}  // namespace corvane::store
