#include "privacy/filter.hpp"

#include <random>

#include <gtest/gtest.h>

#include "privacy/redactor.hpp"

namespace corvane::privacy {
namespace {

using Pairs = std::map<std::string, std::string>;

std::string runAll(Filter& f, const std::vector<std::string>& pieces) {
  std::string out;
  for (const auto& p : pieces) out += f.Write(p);
  return out + f.Flush();
}

TEST(LiteralFilter, HoldsBackOnlyWhatMayStillBeAPseudonym) {
  literalFilter f(Pairs{{"203.0.113.5", "10.0.0.1"}});
  EXPECT_EQ(f.Write("ip 203.0."), "");
  EXPECT_EQ(f.Write("113.5 ok"), "ip 10.0.0.1");
  EXPECT_EQ(f.Flush(), " ok");
  EXPECT_EQ(f.Write("end 203.0.113.5"), "end ");  // at the very end: held whole
  EXPECT_EQ(f.Flush(), "10.0.0.1");

  // A complete pseudonym waits while a longer one, or one starting earlier, may still be arriving around it.
  literalFilter g(Pairs{{"h3k.example:443", "DB"}, {"h3k.example", "db"}, {"example", "E"}});
  EXPECT_EQ(runAll(g, {"at h3k.example:", "443 h3k.example:8"}), "at DB db:8");
  EXPECT_EQ(runAll(g, {"at h3k.", "example:", "44", "3."}), "at DB.");
}

TEST(LiteralFilter, WordCharactersAndPrefixes) {
  struct Case {
    std::string in, want;
  };
  literalFilter f(Pairs{{"203.0.113.5", "A"}, {"203.0.113.55", "B"}, {"hx.example", "C"}, {"hx.example:80", "D"}});
  const Case cases[] = {
      {"x203.0.113.5 ", "x203.0.113.5 "},                          // glued to the word before
      {"203.0.113.55", "B"},                                       // the longer pseudonym
      {"203.0.113.5x then 203.0.113.5!", "203.0.113.5x then A!"},  // only the glued occurrence stays
      {"at hx.example:80.", "at D."},
      {"(203.0.113.5)", "(A)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(runAll(f, {c.in}), c.want) << c.in;
  }
}

TEST(LiteralFilter, TruncatedTailBecomesTheRealValuesBeginning) {
  literalFilter f(Pairs{{"203.0.113.5", "10.0.0.1"}});
  EXPECT_EQ(runAll(f, {"answer 203.0.11"}), "answer 10.0.0.1");
  EXPECT_EQ(runAll(f, {"answer 203.0.1"}), "answer 203.0.1");  // 7 bytes: left as is
  EXPECT_EQ(trimBrokenTail(R"(caf\u00)"), "caf");
  EXPECT_EQ(trimBrokenTail(R"(a\\u00)"), R"(a\\u00)");  // an escaped backslash, not an escape
  EXPECT_EQ(trimBrokenTail("ab\\"), "ab");
  EXPECT_EQ(trimBrokenTail("x\xe4\xbd"), "x");
}

TEST(ResponseFilterJSON, WritesRealValuesJSONEncoded) {
  auto r = Redactor::New({{"say \"hi\"", "Q1xyz"}}, std::nullopt);
  ASSERT_TRUE(r.ok());
  (void)(*r)->RedactJSON(R"({"a":"say \"hi\""})");
  auto f = (*r)->ResponseFilterJSON();
  EXPECT_EQ(runAll(*f, {R"({"text":"Q1x)", R"(yz!"})"}), R"({"text":"say \"hi\"!"})");
  // A chosen replacement with a quote appears escaped in the answer's JSON, and is found there.
  auto q = Redactor::New({{"hunter2", "PW\"1"}}, std::nullopt);
  ASSERT_TRUE(q.ok());
  EXPECT_EQ((*q)->RedactJSON(R"({"a":"use hunter2"})").replaced, R"({"a":"use PW\"1"})");
  auto fq = (*q)->ResponseFilterJSON();
  EXPECT_EQ(runAll(*fq, {R"({"text":"PW\)", R"("1 ok"})"}), R"({"text":"hunter2 ok"})");
  EXPECT_EQ(dynamic_cast<FilterPairs&>(*fq).Pairs().at("PW\"1"), "hunter2");  // the plain pair, for stream fields
  nopFilter nop;
  EXPECT_EQ(runAll(nop, {"a", "b"}), "ab");
}

TEST(RuneFilter, NeverSplitsACharacter) {
  runeFilter f(std::make_unique<nopFilter>());
  EXPECT_EQ(f.Write("a\xe4\xbd"), "a");
  EXPECT_EQ(f.Write("\xa0z"), "\xe4\xbd\xa0z");
  EXPECT_EQ(f.Write("\xff"), "\xff");  // never valid: passed on at once
  EXPECT_EQ(f.Write("\xf0\x9f"), "");
  EXPECT_EQ(f.Flush(), "\xf0\x9f");
  // A lone surrogate carried from its escape (ED A0..BF xx) is held together too, or it could not be written back.
  EXPECT_EQ(f.Write("b\xed\xa0"), "b");
  EXPECT_EQ(f.Write("\xbd"), "\xed\xa0\xbd");
}

// However an answer is cut, the pieces' results and the flush add up to the one-shot restoration.
TEST(LiteralFilter, AnySplitGivesTheSameRestoration) {
  const std::map<std::string, std::string> pairs = {
      {"203.0.113.138", "10.0.0.1"}, {"u1x@d2.example", "bob@corp.io"}, {"h3k.example:443", "db.internal:443"}};
  std::mt19937 rng(11);
  const std::vector<std::string> words = {
      "203.0.113.138", "u1x@d2.example", "h3k.example:443", " ", "x", "。", "203.0.113", ".", "\n", "h3k.example"};
  for (int round = 0; round < 200; ++round) {
    std::string text;
    for (int w = 0; w < 12; ++w) text += words[rng() % words.size()];
    literalFilter once(pairs);
    const std::string want = runAll(once, {text});
    for (size_t i = 0; i <= text.size(); ++i) {
      literalFilter split(pairs);
      ASSERT_EQ(runAll(split, {text.substr(0, i), text.substr(i)}), want) << text << " @" << i;
    }
    literalFilter bytes(pairs);
    std::vector<std::string> one_by_one;
    for (char c : text) one_by_one.emplace_back(1, c);
    ASSERT_EQ(runAll(bytes, one_by_one), want) << text;
  }
}

}  // namespace
}  // namespace corvane::privacy
