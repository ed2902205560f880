/*
 * Checks two things. First, injectPrivacyHint adds the privacy hint once to a request body's
 * system text, and the path it is given decides where. Second, interceptStore counts recorded
 * values and drops the oldest ones. The hinted helper parses the injected body so that tests
 * compare JSON values, not bytes. Where injection declines, the tests call injectPrivacyHint
 * directly and check has_value.
 */
#include "privacy/hint.hpp"

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "privacy/intercepts.hpp"

namespace corvane::privacy {
namespace {

// Held as a std::string so that expected texts can be built with + and compared with as_string
// results.
const std::string H(kPrivacyHint);

json::value hinted(const std::string& body, std::string_view path) {
  auto out = injectPrivacyHint(body, path);
  EXPECT_TRUE(out.has_value()) << body;
  // A declined injection gives a null value instead of dereferencing an empty optional, so the
  // EXPECT_TRUE failure above is what gets reported.
  return out ? *json::parse(*out) : json::value();
}

TEST(PrivacyHint, MessagesSystem) {
  EXPECT_EQ(hinted(R"({"messages":[]})", "messages").at("system").as_string(), H);
  auto with_text = hinted(R"({"system":"be brief"})", "messages");
  EXPECT_EQ(with_text.at("system").as_string(), "be brief\n\n" + H);
  EXPECT_FALSE(injectPrivacyHint(json::serialize(with_text), "messages").has_value());  // only once
  auto blocks = hinted(R"({"system":[{"type":"text","text":"a"}]})", "messages");
  // A system block array gains a second text block rather than having the first block's text
  // extended.
  EXPECT_EQ(blocks.at("system").as_array().size(), 2u);
  EXPECT_EQ(blocks.at("system").as_array()[1].at("text").as_string(), H);
}

TEST(PrivacyHint, ChatAndResponses) {
  // With no system message, one is put first. Comparing the serialized objects checks the whole
  // message, not just its content.
  auto user_first = hinted(R"({"messages":[{"role":"user","content":"hi"}]})", "chat/completions");
  EXPECT_EQ(json::serialize(user_first.at("messages").as_array()[0]),
            json::serialize(json::object{{"content", H}, {"role", "system"}}));
  auto system_first = hinted(R"({"messages":[{"role":"system","content":"x"}]})", "chat/completions");
  EXPECT_EQ(system_first.at("messages").as_array()[0].at("content").as_string(), "x\n\n" + H);
  // A responses body without instructions is left alone, unlike a messages body without system,
  // which gains one.
  EXPECT_FALSE(injectPrivacyHint(R"({"input":"hello"})", "responses").has_value());
  EXPECT_EQ(hinted(R"({"instructions":"x","input":"hi"})", "responses").at("instructions").as_string(), "x\n\n" + H);
  // Bodies that are not JSON, or whose messages member is not an array, yield no value instead of
  // a rewritten body.
  EXPECT_FALSE(injectPrivacyHint("not json", "chat/completions").has_value());
  EXPECT_FALSE(injectPrivacyHint(R"({"messages":"text"})", "chat/completions").has_value());
}

TEST(InterceptStore, CountsPerValueAndEvictsTheOldest) {
  interceptStore s;
  // Recording the same value three times gives one entry with count 3, so entries are keyed by
  // value, not by call.
  for (int i = 0; i < 3; ++i) s.record({{"10.0.0.1", "203.0.113.138", "ipv4"}});
  auto v = s.view();
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].count, 3);
  EXPECT_EQ(v[0].kind, "ipv4");
  // After 501 distinct values the view holds 500, and the first value recorded is the one missing.
  for (int i = 0; i < 500; ++i) s.record({{"v" + std::to_string(i), "r", "list"}});
  v = s.view();
  EXPECT_EQ(v.size(), 500u);
  const bool first_gone = std::none_of(v.begin(), v.end(), [](const auto& x) { return x.value == "10.0.0.1"; });
  EXPECT_TRUE(first_gone);
  s.clear();
  EXPECT_TRUE(s.view().empty());
}

}  // namespace
}  // namespace corvane::privacy
