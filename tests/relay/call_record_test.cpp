#include "relay/call_record.hpp"

#include <gtest/gtest.h>

#include "core/json.hpp"

namespace corvane::relay {
namespace {

constexpr size_t kRequestCap = 131072;  // the detail's request limit
constexpr size_t kMiB = 1 << 20;

// A body of `size` bytes of three-byte characters, so that every cut has to find a character boundary.
std::string body(size_t size, std::string_view middle = "") {
  std::string b;
  b.reserve(size);
  while (b.size() + 3 <= size / 2) b += "中";
  b += middle;
  while (b.size() + 3 <= size) b += "文";
  return b;
}

// The detail as the history stores it, to compare whole.
std::string detailOf(const CallRecord& rec) {
  return json::serialize(history::toJSON(buildDetail(rec)));
}

TEST(CallRecord, ShrunkForTheQueueItBuildsTheSameDetail) {
  const std::string big = body(kMiB);
  std::string changed = big;  // differs from `big` in the middle only, so both are equal once capped
  changed.replace(big.size() / 6 * 3, 3, "abc");
  struct Case {
    std::string_view name;
    std::string request;
    std::optional<std::string> sent;
  };
  const Case kCases[] = {
      {"big_body_sent_unchanged", big, big},
      {"big_body_sent_differently_in_the_middle_only", big, changed},
      {"big_body_nothing_sent_apart", big, std::nullopt},
      {"small_body_sent_rewritten", R"({"model":"a@ch"})", R"({"model":"a"})"},
      {"small_body_cut_utf8_repaired", "{\"x\":\"\xE4\xB8\"}", std::nullopt},
      {"body_exactly_at_the_limit", body(kRequestCap), body(kRequestCap, "y")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    CallRecord rec;
    rec.entry.id = "id1";
    rec.success = true;
    rec.request_body = c.request;
    rec.sent_body = c.sent;
    rec.client_capture = "answer";
    rec.channel_capture = "answer";
    const std::string want = detailOf(rec);

    rec.shrinkForQueue();
    EXPECT_LE(rec.request_body.size(), kRequestCap);
    EXPECT_LE(rec.sent_body.value_or("").size(), kRequestCap);
    EXPECT_EQ(detailOf(rec), want);
    rec.shrinkForQueue();
    EXPECT_EQ(detailOf(rec), want);
  }
}

TEST(CallRecord, DroppingTheDetailKeepsTheLogEntry) {
  CallRecord rec;
  rec.entry.id = "id1";
  rec.entry.tokens_in = 7;
  rec.request_body = body(kMiB);
  rec.client_capture = rec.channel_capture = "answer";
  EXPECT_TRUE(rec.dropDetail());
  EXPECT_FALSE(rec.dropDetail());  // nothing left to drop
  EXPECT_TRUE(rec.detail_dropped);
  EXPECT_EQ(rec.request_body.capacity(), std::string().capacity());  // freed, not just emptied
  EXPECT_TRUE(rec.client_capture.empty() && rec.channel_capture.empty());
  EXPECT_EQ(rec.entry.id, "id1");
  EXPECT_EQ(rec.entry.tokens_in, 7);
}

}  // namespace
}  // namespace corvane::relay
