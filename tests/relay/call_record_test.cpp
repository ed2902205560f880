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

// The recorder takes the texts out of the record instead of copying them; the detail must be the one buildDetail
// gives, in each way the bodies and answers can relate, and the record keeps what the log line and history need.
TEST(CallRecord, TakingTheDetailGivesTheBuiltOneAndKeepsTheEntry) {
  const std::string big = body(kMiB);
  struct Case {
    std::string_view name;
    std::string request;
    std::optional<std::string> sent;
    bool success;
    std::string client, channel;
    bool shrink;
  };
  const Case kCases[] = {
      {"small_same_answer", R"({"model":"a"})", std::nullopt, true, "ok", "ok", false},
      {"sent_rewritten_answer_translated", R"({"model":"a@c"})", R"({"model":"a"})", true, "chat", "msgs", false},
      {"sent_equal_to_request", "same", "same", true, "x", "x", false},
      {"big_unshrunk_cut_and_repaired", big, big + "\xff", true, big.substr(1), "\xe4\xb8", false},
      {"big_shrunk", big, std::nullopt, true, "a", "a", true},
      {"failed_call_keeps_no_answer", "{\"x\":\"\xE4\xB8\"}", std::nullopt, false, "partial", "partial", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    CallRecord rec;
    rec.entry.id = "id1";
    rec.entry.route = "fast";
    rec.error = "stream cut";
    rec.log_note = "note";
    rec.success = c.success;
    rec.request_body = c.request;
    rec.sent_body = c.sent;
    rec.client_capture = c.client;
    rec.channel_capture = c.channel;
    rec.resp_size = 9;
    rec.replacements = {{"sk-1", "[KEY_1]", "api_key"}};
    if (c.shrink) rec.shrinkForQueue();
    const std::string want = detailOf(rec);
    EXPECT_EQ(json::serialize(history::toJSON(takeDetail(rec))), want);
    EXPECT_EQ(rec.entry.id, "id1");
    EXPECT_EQ(rec.entry.route, "fast");
    EXPECT_EQ(rec.log_note, "note");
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
