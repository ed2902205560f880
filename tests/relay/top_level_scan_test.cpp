#include "relay/top_level_scan.hpp"

#include <string>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "core/strings.hpp"
#include "relay/body_facts.hpp"
#include "verify/prompt_counter.hpp"

namespace corvane::relay {
namespace {

using Verdict = TopLevelScan::Verdict;

// Whatever the walk decides must be what the full parse says; where it leaves the facts undecided, inspectBody
// still answers from the full parse. With the prompt count too.
void expectAgrees(std::string_view body) {
  const TopLevelScan scan = scanTopLevel(body);
  const auto full = parseBodyFacts(body, false);
  if (scan.verdict != Verdict::Undecided) {
    ASSERT_EQ(scan.verdict == Verdict::Object, full.has_value()) << body;
    if (full) {
      EXPECT_EQ(core::trimmed(scan.model), full->model) << body;
      EXPECT_EQ(scan.stream, full->stream) << body;
    }
  }
  for (const bool count : {false, true}) {
    const BodyFacts facts = inspectBody(body, count);
    const BodyFacts want = parseBodyFacts(body, count).value_or(BodyFacts{});
    EXPECT_EQ(facts.model, want.model) << body;
    EXPECT_EQ(facts.stream, want.stream) << body;
    EXPECT_EQ(facts.prompt_chars, want.prompt_chars) << count << " " << body;
    // What the redaction takes on trust instead of parsing the body again.
    const auto parsed = json::parse(body, {.allow_invalid_utf8 = true});
    EXPECT_EQ(facts.object, parsed.ok() && parsed->is_object()) << body;
  }
}

TEST(TopLevelScan, Table) {
  struct Case {
    std::string body;
    Verdict verdict;
    std::string_view model;  // raw, as the walk reports it
    bool stream;
  };
  const Case cases[] = {
      // Escapes inside nested strings are checked and skipped; nested "model" and "stream" keys are not the body's.
      {R"({"messages":[{"content":"a \"b\" \\ \/ \b\f\n\r\t \u00e9\uD83D\uDE00"}],"model":"m"})", Verdict::Object, "m",
       false},
      {R"({"n":{"model":"x","stream":true},"tools":[{"model":"y"}],"model":"m"})", Verdict::Object, "m", false},
      {R"({"model":" gpt-4o ","stream":true})", Verdict::Object, " gpt-4o ", true},
      // Repeated keys: the last string names the model, a later number or null clears it, a later object or array
      // leaves it; only the value true streams.
      {R"({"model":"a","model":"b"})", Verdict::Object, "b", false},
      {R"({"model":"a","model":1})", Verdict::Object, "", false},
      {R"({"model":"a","model":null})", Verdict::Object, "", false},
      {R"({"model":"a","model":{"x":1}})", Verdict::Object, "a", false},
      {R"({"stream":true,"stream":[]})", Verdict::Object, "", true},
      {R"({"stream":true,"stream":"true"})", Verdict::Object, "", false},
      {R"({"stream":true,"stream":false})", Verdict::Object, "", false},
      {R"({"stream":true,"stream":0})", Verdict::Object, "", false},
      // Blanks are space, tab, CR and LF only.
      {" \t\r\n{ \"model\" :\n\"m\" , \"stream\" : true , \"a\" : [ 1 , { } , [ ] ] } \r\n", Verdict::Object, "m",
       true},
      {"\f{}", Verdict::NotObject, "", false},
      {"{}\f", Verdict::NotObject, "", false},
      {"\xEF\xBB\xBF{}", Verdict::NotObject, "", false},  // a byte order mark
      // Not one object.
      {"", Verdict::NotObject, "", false},
      {"  ", Verdict::NotObject, "", false},
      {R"([{"model":"m"}])", Verdict::NotObject, "", false},
      {R"("model")", Verdict::NotObject, "", false},
      {"null", Verdict::NotObject, "", false},
      {"{} {}", Verdict::NotObject, "", false},
      {R"({"model":"m"} x)", Verdict::NotObject, "", false},
      // Grammar faults anywhere, also deep inside a value no one reads.
      {R"({"a":[1,]})", Verdict::NotObject, "", false},
      {R"({"a":1,})", Verdict::NotObject, "", false},
      {R"({"a" 1})", Verdict::NotObject, "", false},
      {R"({"a":1 "b":2})", Verdict::NotObject, "", false},
      {R"({/* c */"a":1})", Verdict::NotObject, "", false},
      {R"({'a':1})", Verdict::NotObject, "", false},
      {R"({"a":[{"b":"\x"}]})", Verdict::NotObject, "", false},
      {R"({"a":"\u12G4"})", Verdict::NotObject, "", false},
      {R"({"a":"\u12"})", Verdict::NotObject, "", false},
      {"{\"a\":\"tab\there\"}", Verdict::NotObject, "", false},  // a raw control character
      {std::string("{\"a\":\"nul\0\"}", 12), Verdict::NotObject, "", false},
      {"{\"a\":\"\x7F\"}", Verdict::Object, "", false},  // DEL is no control character in JSON
      {R"({"a":[tru]})", Verdict::NotObject, "", false},
      {R"({"a":truex})", Verdict::NotObject, "", false},
      {R"({"a":nul})", Verdict::NotObject, "", false},
      {R"({"a":True})", Verdict::NotObject, "", false},
      {R"({"a":01})", Verdict::NotObject, "", false},
      {R"({"a":-})", Verdict::NotObject, "", false},
      {R"({"a":1.})", Verdict::NotObject, "", false},
      {R"({"a":.5})", Verdict::NotObject, "", false},
      {R"({"a":+1})", Verdict::NotObject, "", false},
      {R"({"a":1e})", Verdict::NotObject, "", false},
      {R"({"a":1e+})", Verdict::NotObject, "", false},
      {R"({"a":[-0,0.5,-1.25e-3,1E+2,12345678901234567890123,1e400]})", Verdict::Object, "", false},
      // An exponent near the full parse's overflow rule is left to it.
      {R"({"a":1e2147483648})", Verdict::Undecided, "", false},
      // Truncated.
      {R"({"model":"m")", Verdict::NotObject, "", false},
      {R"({"model":"m)", Verdict::NotObject, "", false},
      {R"({"model":"m\)", Verdict::NotObject, "", false},
      {R"({"model":"m\u00)", Verdict::NotObject, "", false},
      {R"({"a":[1,2)", Verdict::NotObject, "", false},
      {R"({"a":)", Verdict::NotObject, "", false},
      {R"({"a":[{"b":1}]]})", Verdict::NotObject, "", false},
      {R"({"a":[{"b":1]})", Verdict::NotObject, "", false},
      // Invalid UTF-8 is carried as it is, like the full parse with allow_invalid_utf8.
      {"{\"model\":\"\xFF\xFE-m\",\"x\":\"\xC3\"}", Verdict::Object, "\xFF\xFE-m", false},
      // Lone surrogate escapes are valid JSON; in a skipped value they cost nothing, in the model the full parse
      // decodes them.
      {R"({"model":"gpt-4o","messages":[{"content":"cut \ud83d"}],"stream":true})", Verdict::Object, "gpt-4o", true},
      {R"({"x":"\udc00\ud800\ud800\udc00","model":"m"})", Verdict::Object, "m", false},
      {R"({"model":"a\ud83d"})", Verdict::Undecided, "", false},
      {R"({"model":"a\u0040b"})", Verdict::Undecided, "", false},
      // A key spelled with escapes is decoded by the full parse.
      {R"({"mod\u0065l":"m"})", Verdict::Undecided, "", false},
      {R"({"a":{"mod\u0065l":"x"},"model":"m"})", Verdict::Object, "m", false},
  };
  for (const auto& c : cases) {
    const TopLevelScan scan = scanTopLevel(c.body);
    EXPECT_EQ(scan.verdict, c.verdict) << c.body;
    if (c.verdict == Verdict::Object) {
      EXPECT_EQ(scan.model, c.model) << c.body;
      EXPECT_EQ(scan.stream, c.stream) << c.body;
    }
    expectAgrees(c.body);
  }
}

// The prompt is counted from the raw strings: each escape is the one character it stands for, a surrogate pair
// one character, a lone surrogate one too; escaped names of keys anywhere leave the count to the full parse.
TEST(TopLevelScan, CountsThePromptFromRawStrings) {
  const std::string body =
      R"({"messages":[{"role":"user","content":"a\nb\u00e9\ud83d\ude00\ud83d"},)"
      R"({"role":"user","content":[{"type":"text","text":"\"é\""}]}],"tools":[{"description":"not counted"}],)"
      R"("model":"m"})";
  EXPECT_EQ(inspectBody(body, true).prompt_chars, 6 + 3);
  expectAgrees(body);
  verify::PromptCounter prompt;
  EXPECT_EQ(scanTopLevel(R"({"messages":[{"c\u006fntent":"abc"}]})", &prompt).verdict, Verdict::Undecided);
  expectAgrees(R"({"messages":[{"c\u006fntent":"abc"}]})");
}

// Escapes, quotes and control characters at every offset around the sixteen-byte blocks the walk reads.
TEST(TopLevelScan, EveryOffsetAroundBlocks) {
  for (const std::string_view piece : {R"(\")", R"(\\)", R"(\u00e9)", R"(\ud83d)", "\x01", R"(\q)", R"(")", R"(\)"}) {
    for (size_t at = 0; at < 40; ++at) {
      std::string body = R"({"a":")" + std::string(at, 'x') + std::string(piece) + std::string(40, 'y') +
                         R"(","model":"m","stream":true})";
      expectAgrees(body);
      body.resize(body.size() - 30);  // cut inside the tail
      expectAgrees(body);
    }
  }
}

// Every prefix of a body that reaches all the states is not an object, as the full parse says.
TEST(TopLevelScan, EveryPrefixOfABody) {
  const std::string body =
      R"( {"messages":[{"role":"user","content":"a\n\"b\" \u00e9"}],"n":[1,-2.5e+3,true,false,null,{}],)"
      R"("stream":true,"model":"m"} )";
  for (size_t len = 0; len < body.size(); ++len) expectAgrees(body.substr(0, len));
  EXPECT_EQ(scanTopLevel(body).verdict, Verdict::Object);
}

// What tells conversations apart, as raw text: the client's cache key, its metadata, the instructions and the
// first turn, found in the same walk and never inside nested values.
TEST(TopLevelScan, ConversationSpans) {
  struct Case {
    std::string body;
    std::string_view cache_key, metadata, system, first_turn;
  };
  const Case cases[] = {
      {R"({"model":"m","system":"be brief","messages":[{"role":"user","content":"hi"},{"role":"assistant","content":"yo"}]})",
       "", "", R"("be brief")", R"({"role":"user","content":"hi"})"},
      {R"({"model":"m","messages":[ "x" , {"a":1}],"metadata":{"user_id":"u_1"}})", "", R"({"user_id":"u_1"})", "",
       R"("x")"},
      {R"({"prompt_cache_key":"019a-c0de","instructions":"sys","input":[{"type":"message"}],"model":"m"})",
       R"("019a-c0de")", "", R"("sys")", R"({"type":"message"})"},
      {R"({"input":"just one turn","model":"m"})", "", "", "", R"("just one turn")"},
      {R"({"messages":[],"model":"m"})", "", "", "", ""},
      {R"({"tools":[{"messages":[1],"metadata":{}}],"n":{"system":"no"},"model":"m"})", "", "", "", ""},
      {R"({"messages":[1],"messages":[[2,3],4],"model":"m"})", "", "", "", "[2,3]"},
      // Instructions in the turns belong to the first turn, which ends with the first message of another role.
      {R"({"messages":[{"role":"system","content":"sys"}, {"role" : "user","content":"a \"role\":\"system\""},3]})", "",
       "", "", R"({"role":"system","content":"sys"}, {"role" : "user","content":"a \"role\":\"system\""})"},
      {R"({"input":[{"type":"message","role":"developer"},{"role":"system"},{"role":"user"}],"model":"m"})", "", "", "",
       R"({"type":"message","role":"developer"},{"role":"system"},{"role":"user"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const TopLevelScan s = scanTopLevel(c.body);
    ASSERT_EQ(s.verdict, Verdict::Object);
    EXPECT_EQ(s.cache_key, c.cache_key);
    EXPECT_EQ(s.metadata, c.metadata);
    EXPECT_EQ(s.system, c.system);
    EXPECT_EQ(s.first_turn, c.first_turn);
  }
}

// The full parse allows 10000 open containers, the top-level object among them, and no more. It recurses for each,
// which overflows the stack under AddressSanitizer at that depth: the walk is checked against it at a smaller one.
TEST(TopLevelScan, NestingLimit) {
  const auto nested = [](size_t inner) {
    return R"({"model":"m","a":)" + std::string(inner, '[') + std::string(inner, ']') + "}";
  };
  EXPECT_EQ(scanTopLevel(nested(9999)).verdict, Verdict::Object);
  EXPECT_EQ(inspectBody(nested(9999), true).model, "m");
  EXPECT_EQ(scanTopLevel(nested(10000)).verdict, Verdict::NotObject);
  EXPECT_EQ(inspectBody(nested(10000), true).model, "");
  expectAgrees(nested(500));
}

}  // namespace
}  // namespace corvane::relay
