/*
 * Exercises Redactor: the pair rules checked at construction, literal matching in text, raw and
 * JSON modes, and the detectors chosen by AutoOptions. It also covers the count, hits and new
 * automatic pairs each redaction reports. Results are read through count, hits, the optional
 * replaced body and text(input), which is passed the original input. Two seeded random tests check
 * that JSON output still parses and that ResponseFilterJSON undoes RedactJSON.
 */
#include "privacy/redactor.hpp"

#include <random>

#include <gtest/gtest.h>

#include "core/json.hpp"

namespace corvane::privacy {
namespace {

// Records a construction failure with its message and returns null, so the later dereference fails
// the test instead of hiding why.
std::unique_ptr<Redactor> make(std::vector<Pair> pairs, std::optional<AutoOptions> a = std::nullopt) {
  auto r = Redactor::New(pairs, a);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
  return r.ok() ? std::move(*r) : nullptr;
}

// Seven trues, one for each of the seven flags the tests below name one by one, so every detector
// runs.
AutoOptions all() {
  return {true, true, true, true, true, true, true};
}

TEST(RedactorNew, PairRules) {
  // Each failing rule has its own message: a pair mapping a value to itself, one real value with
  // two replacements, and one replacement for two real values.
  EXPECT_EQ(Redactor::New({{"a", "a"}}, {}).error().message, "替换值不能与真实值相同");
  EXPECT_EQ(Redactor::New({{"a", "x"}, {"a", "y"}}, {}).error().message, "真实值重复登记且替换值不同");
  EXPECT_EQ(Redactor::New({{"a", "x"}, {"b", "x"}}, {}).error().message, "替换值冲突:x 已用于其他真实值");
  // Exact duplicate pairs are accepted. So are a whitespace-only real value and an empty
  // replacement.
  EXPECT_TRUE(Redactor::New({{"a", "x"}, {"a", "x"}, {" ", "y"}, {"b", ""}}, {}).ok());
  // With no pairs and no detectors the redactor reports itself disabled, counts nothing and makes
  // no copy.
  auto off = make({});
  EXPECT_FALSE(off->Enabled());
  auto r = off->RedactJSON(R"({"a":"10.0.0.1"})");
  EXPECT_EQ(r.count, 0);
  EXPECT_FALSE(r.replaced.has_value());
}

TEST(RedactorText, LongerWinsAndBoundaries) {
  auto r = make({{"abc", "P1"}, {"abcdef", "P2"}, {"10.0.0.1", "IP"}, {"alice", "U1"}});
  EXPECT_EQ(r->RedactText("xabcdefx").text("xabcdefx"), "xabcdefx");  // inside a word: not a match
  EXPECT_EQ(r->Redact("xabcdefx").text("xabcdefx"), "xP2x");          // raw mode has no boundaries
  // Overlapping values: the one starting later wins only when longer and ending later.
  auto o = make({{"ab-1234", "Q1"}, {"1234-wxyz", "Q2"}, {"b-12", "Q3"}});
  // ab-1234 and 1234-wxyz overlap on 1234. 1234-wxyz starts later but is longer and ends later, so
  // it wins and ab- stays. b-12 lies inside ab-1234 and loses. The second ab-1234 has no rival and
  // becomes Q1.
  EXPECT_EQ(o->Redact("ab-1234-wxyz ab-1234").text("ab-1234-wxyz ab-1234"), "ab-Q2 Q1");
  struct Case {
    std::string_view in, want;
  };
  // Matches need a non-word character, or the text's edge, on both sides. Digits and a dot
  // followed by a digit continue an address, so the four altered addresses stay as they are. An
  // underscore joins a word (alice_b), while a sentence-ending dot does not (alice.).
  const Case cases[] = {
      {"ip=10.0.0.1,", "ip=IP,"},   {"110.0.0.1", "110.0.0.1"},   {"10.0.0.12", "10.0.0.12"},
      {"3.10.0.0.1", "3.10.0.0.1"}, {"10.0.0.1.5", "10.0.0.1.5"}, {"malice alice_b alice.", "malice alice_b U1."},
  };
  for (const auto& c : cases) EXPECT_EQ(r->RedactText(c.in).text(c.in), c.want) << c.in;
}

TEST(RedactorRaw, BackslashRule) {
  auto r = make({{"nodeA", "N1"}});
  // A single backslash is read as escaping the next character, so nodeA does not start a word. A
  // doubled backslash is an escaped backslash, and the match goes ahead.
  EXPECT_EQ(r->Redact(R"(x\nodeA)").count, 0);
  EXPECT_EQ(r->Redact(R"(x\\nodeA)").text(R"(x\\nodeA)"), R"(x\\N1)");
}

TEST(RedactorJSON, DetectorsSkipMediaKeysAndDataURLs) {
  auto detect = make({}, all());
  const std::string body =
      R"({"data":"10.1.2.3","text":"10.1.2.3","url":"data:image/png;base64,10.1.2.3","x":"data:"})";
  // The value under the key data and a data: URL under url are both skipped, and so is the bare
  // "data:", so only text is replaced and count is 1.
  auto r = detect->RedactJSON(body);
  EXPECT_EQ(r.count, 1);
  EXPECT_EQ(r.text(body), R"({"data":"10.1.2.3","text":")" + pseudoIPv4("10.1.2.3") +
                              R"(","url":"data:image/png;base64,10.1.2.3","x":"data:"})");
  auto listed = make({{"10.1.2.3", "HOST"}, {"secret", "S<&>"}});
  const std::string keyed = "{ \"secret\" : [\"10.1.2.3\"],\n  \"data\": \"10.1.2.3\" }";
  auto k = listed->RedactJSON(keyed);
  // Unlike the detectors, listed pairs reach the data member too, and the spacing and line break
  // between members are kept byte for byte.
  EXPECT_EQ(k.text(keyed), "{ \"S<&>\" : [\"HOST\"],\n  \"data\": \"HOST\" }");  // keys too; no HTML escaping
  // hits counts distinct pairs, not occurrences: three replacements here, two hits.
  EXPECT_EQ(k.hits.size(), 2u);
  const std::string untouched = "{ \"a\" : [1, 2.50, true, null, \"plain\"] }";
  auto u = listed->RedactJSON(untouched);
  // Numbers such as 2.50, booleans and null are never rewritten.
  EXPECT_EQ(u.count, 0);
  EXPECT_FALSE(u.replaced.has_value());  // the caller's bytes, no copy
}

// A lone surrogate escape keeps the body JSON: values written escaped are still found, media is still skipped,
// and the escape goes out as it came.
TEST(RedactorJSON, LoneSurrogateKeepsTheBodyJSON) {
  auto r = make({{"hunter2", "PW_1"}}, all());
  const std::string image = "data:image/png;base64,da39a3ee5e6b4b0d3255bfef95601890afd80709";
  const std::string body = R"({"messages":[{"content":"cut \ud83d"},{"content":"\ud83d pw hunter\u0032"},)"
                           R"({"image_url":{"url":")" +
                           image + R"("}}]})";
  auto out = r->RedactJSON(body);
  EXPECT_EQ(out.count, 1);
  EXPECT_EQ(out.text(body), R"({"messages":[{"content":"cut \ud83d"},{"content":"\ud83d pw PW_1"},)"
                            R"({"image_url":{"url":")" +
                                image + R"("}}]})");
}

TEST(RedactorJSON, CountsHitsAndNewValues) {
  auto r = make({}, all());
  const std::string body = R"({"a":"mail bob@corp.io","b":["bob@corp.io","bob@corp.io"]})";
  auto first = r->RedactJSON(body);
  EXPECT_EQ(first.count, 3);
  EXPECT_EQ(first.newAuto, 1);
  ASSERT_EQ(first.hits.size(), 1u);
  EXPECT_EQ(first.hits[0].Kind, "email");
  EXPECT_EQ(r->RedactJSON(body).newAuto, 0);  // already known
  // snapshotPairs maps each replacement back to its real value; here there are no listed pairs, so
  // Reset leaves it empty.
  EXPECT_EQ(r->snapshotPairs().at(first.hits[0].Replace), "bob@corp.io");
  r->Reset();
  EXPECT_TRUE(r->snapshotPairs().empty());
}

TEST(RedactorAuto, TakenPseudonymsMoveToTheNextCandidate) {
  auto r = make({{"other", pseudoIPv4("10.0.0.1")}}, AutoOptions{.IPv4 = true});
  auto out = r->RedactText("to 10.0.0.1");
  EXPECT_EQ(out.text("to 10.0.0.1"), "to " + pseudoIPv4("10.0.0.1", 1));
}

TEST(Detectors, WhatIsFoundAndWhatIsLeftAlone) {
  struct Case {
    const char* name;
    AutoOptions o;
    std::string in;
    int64_t count;
  };
  const AutoOptions v4{.IPv4 = true}, v6{.IPv6 = true, .MAC = true}, mail{.Email = true}, phone{.Phone = true},
      key{.Key = true}, hp{.IPv4 = true, .HostPort = true};
  // Loopback, link-local, documentation, 198.18 benchmark, multicast and 0.x addresses are exempt.
  // A leading zero, an octet over 255 or a glued letter means no address. A time is not IPv6, and
  // a MAC counts once, not also as IPv6. Example domains are exempt. A phone number inside a
  // longer digit run is not counted, and a generated pseudo phone is not found again. Only a mixed
  // hex digest or a vendor-prefixed token is a key. Loopback with a port counts under HostPort.
  const Case cases[] = {
      {"exempt_ipv4", v4, "127.0.0.1 169.254.1.1 192.0.2.5 198.51.100.7 203.0.113.9 198.18.0.1 224.0.0.1 0.1.2.3", 0},
      {"private_ipv4", v4, "10.1.2.3 172.16.0.1 192.168.1.1", 3},
      {"not_addresses", v4, "1.2.3.04 256.1.1.1 x1.2.3.4", 0},
      {"five_groups", v4, "1.2.3.4.5", 1},
      {"time_is_not_ipv6", v6, "12:30:45", 0},
      {"mac_not_ipv6", v6, "00:1a:2b:3c:4d:5e", 1},
      {"exempt_ipv6", v6, "fe80:0:0:0:0:0:0:1 ::1", 0},
      {"ipv6", v6, "2400:cb00:2048:1:0:0:0:1", 1},
      {"example_mail", mail, "a@example.com b@mail.example.org", 0},
      {"mail", mail, "a@corp.cn", 1},
      {"phone_in_digits", phone, "913800138000 13800138000", 1},
      {"pseudo_phone", phone, pseudoPhone("13800138000"), 0},
      {"hex_digest", key, "da39a3ee5e6b4b0d3255bfef95601890afd80709", 1},
      {"token_with_dash", key, "da39a3ee5e6b4b0d-255bfef95601890afd80709", 0},
      {"digits_only", key, "12345678901234567890123456789012", 0},
      {"vendor_key", key, "sk-abcdefghijklmnop1234", 1},
      {"loopback_with_port", hp, "127.0.0.1:8080", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh redactor per case, so values learned in one case cannot change another case's count.
    auto r = make({}, c.o);
    EXPECT_EQ(r->RedactText(c.in).count, c.count);
  }
}

TEST(Detectors, HostPortIsOneSpanAndTheHostIsKnownAlone) {
  auto r = make({}, AutoOptions{.IPv4 = true, .HostPort = true});
  const std::string in = "at 10.0.0.1:8080 and 10.0.0.1";
  auto out = r->RedactText(in);
  // The host with its port is replaced as one span that keeps the port. The same host alone later
  // gets the same pseudonym.
  EXPECT_EQ(out.text(in), "at 203.0.113.138:8080 and 203.0.113.138");
  // The bare host is recorded on its own, so a response naming just the host can be restored.
  EXPECT_EQ(r->snapshotPairs().at("203.0.113.138"), "10.0.0.1");
  auto raw = make({}, AutoOptions{.IPv4 = true});
  // The backslash rule applies to detectors in raw mode as well.
  EXPECT_EQ(raw->Redact(R"(\10.0.0.1)").count, 0);
  EXPECT_EQ(raw->Redact(R"(\\10.0.0.1)").count, 1);
}

// Whatever is replaced, valid JSON stays valid JSON.
TEST(RedactorJSON, OutputStaysValidJSON) {
  // Replacements holding a quote, a backslash and a newline, plus a non-ASCII real value, test
  // escaping. The words include an already escaped quote.
  auto r = make({{"alpha", "A\"\\\n"}, {"β", "b"}}, all());
  std::mt19937 rng(7);
  const std::vector<std::string> words = {"alpha", "β", "10.0.0.1", "x@corp.io", "\\\"", "\n", "text", "8.8.8.8:53"};
  for (int round = 0; round < 300; ++round) {
    json::object o;
    for (int k = 0; k < 4; ++k) {
      std::string s;
      for (int w = 0; w < 5; ++w) s += words[rng() % words.size()] + " ";
      // Words also go into keys, since listed pairs apply to keys.
      o[words[rng() % words.size()] + std::to_string(k)] = s;
    }
    const std::string body = json::serialize(o);
    auto out = r->RedactJSON(body);
    // Only parsing is checked here; that restoring gives back the original is checked by the next
    // test.
    EXPECT_TRUE(json::parse(out.text(body)).ok()) << out.text(body);
  }
}

// What the channel is sent comes back whole: the redacted body, restored as an answer would be, is the original.
TEST(RedactorJSON, RestoringTheRedactedBodyGivesTheOriginal) {
  // Each round builds three user turns out of listed values, values the detectors find, and text
  // that needs escaping, joined by random separators.
  auto r = make({{"hunter2-prod", "PWD_1"}, {"数据库主机", "DBHOST"}}, all());
  std::mt19937 rng(5);
  const std::vector<std::string> words = {"hunter2-prod", "数据库主机",  "10.3.4.5", "ops@corp.io", "db.corp.net:5432",
                                          "say \"hi\"",   "line\nbreak", "β",        "plain",       "13812345678",
                                          "(10.9.8.7)"};
  for (int round = 0; round < 200; ++round) {
    json::array turns;
    for (int k = 0; k < 3; ++k) {
      std::string s;
      for (int w = 0; w < 6; ++w) s += words[rng() % words.size()] + (rng() % 2 ? " " : ", ");
      turns.push_back(json::object{{"role", "user"}, {"content", s}});
    }
    const std::string body = json::serialize(json::object{{"messages", std::move(turns)}});
    const auto out = r->RedactJSON(body);
    ASSERT_TRUE(out.replaced) << body;
    // db.corp.net is checked without its port, since it was sent with one.
    for (const char* secret : {"hunter2-prod", "数据库主机", "10.3.4.5", "ops@corp.io", "db.corp.net"}) {
      EXPECT_EQ(out.replaced->find(secret), std::string::npos) << *out.replaced;
    }
    // A fresh filter per round, so text held back at the end of one round cannot leak into the
    // next.
    auto f = r->ResponseFilterJSON();
    // Parsed values are compared rather than bytes, so equal content with different escaping still
    // passes.
    EXPECT_EQ(json::parse(restoreWhole(*f, *out.replaced)).value(), json::parse(body).value()) << *out.replaced;
  }
}

}  // namespace
}  // namespace corvane::privacy
