/*
 * Tests two JSON5 readers: readJSON5, which turns any JSON5 text into a json::value and can report
 * through a JSON5Syntax which non-JSON forms it met, and parseJSON5, whose result converts to
 * json::value and which fails on anything but a top-level object. Most tests are tables of cases
 * whose wanted value is written as plain JSON and parsed by the JSON parser. The helper expected()
 * rewrites that parsed value's numbers as doubles, so both sides compare by value. Failing inputs
 * must give a message that starts with a line-and-column prefix, and nesting depth is bounded.
 */
#include "toolcfg/json5.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "toolcfg/generators.hpp"

namespace corvane::toolcfg {
namespace {

// `json` (plain JSON) as the reader gives it: every number a double.
json::value expected(std::string_view json) {
  auto v = json::parse(json);
  EXPECT_TRUE(v) << json;
  // If the wanted JSON itself fails to parse, the EXPECT above already reports it, and a default
  // value is returned so the caller's comparison fails instead of dereferencing an empty result.
  json::value out = v ? *v : json::value();
  // Called for its effect on out, so that an integer literal such as 1 in the wanted text equals
  // the double 1.0 the JSON5 reader produces.
  numbersAsDoubles(out);
  return out;
}

TEST(ParseJSON5, CommentsAndTrailingCommas) {
  struct Case {
    std::string_view name, in, want;
  };
  // Comment markers and commas count only outside strings, single- or double-quoted. A comment may
  // come first or last in the text, and a trailing comma may be followed by CR, LF, tab or a
  // comment before the closing bracket.
  const Case cases[] = {
      {"line_comment", "{\"a\": 1, // note\n\"b\": 2}", R"({"a": 1, "b": 2})"},
      {"line_comment_at_end", "{} // bye", "{}"},
      {"block_comment", "{/* x\n y */\"a\": 1}", R"({"a": 1})"},
      {"comment_before_everything", "// OpenClaw\n/**/{\"a\": 1}", R"({"a": 1})"},
      {"url_in_string_kept", R"({"u": "http://h/*x*/"})", R"({"u": "http://h/*x*/"})"},
      {"single_quoted_string_kept", R"({'u': '//x', "v": 1})", R"({"u": "//x", "v": 1})"},
      {"escaped_quote_in_string", R"({"a": "q\"//"} // c)", R"({"a": "q\"//"})"},
      {"trailing_comma_object", "{\"a\": [1, 2,\r\n\t],\n}", R"({"a": [1, 2]})"},
      {"comma_then_comment_then_brace", "{\"a\": 1, // last\n}", R"({"a": 1})"},
      // A comma inside a string is text, also before a closing bracket (the old comma pass ate it).
      {"comma_in_string_before_brace", "{a: \"x,}\", b: 'y, ]',}", R"({"a": "x,}", "b": "y, ]"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = parseJSON5(c.in);
    ASSERT_TRUE(doc) << doc.error().message;
    // The document is converted to json::value so it compares against the plain-JSON form.
    EXPECT_EQ(json::value(*doc), expected(c.want));
  }
}

// Every form of the JSON5 grammar, with the values the json5 package gives for it.
TEST(ReadJSON5, EveryFormOfTheGrammar) {
  struct Case {
    std::string_view name, in, want;
  };
  const Case cases[] = {
      {"unquoted_keys",
       "{unquoted: 1, $dollar: 2, _under: 3, a1$_: 4, \u00fcn\u00efc\u00f6d\u00e9: 5, \u4e2d\u6587: 6}",
       R"({"unquoted": 1, "$dollar": 2, "_under": 3, "a1$_": 4, "ünïcödé": 5, "中文": 6})"},
      {"escaped_identifier_characters", R"({\u0061b: 1, a\u0063: 2, \u0024: 3, x\u200d: 4})",
       "{\"ab\": 1, \"ac\": 2, \"$\": 3, \"x\u200d\": 4}"},
      {"repeated_key_takes_the_last", "{a: 1, 'a': 2, \"a\": 3}", R"({"a": 3})"},
      {"proto_is_a_key", "{__proto__: 1, constructor: 2}", R"({"__proto__": 1, "constructor": 2})"},
      {"single_quotes", R"({'single': 'it\'s "q"', "double": "it's \"q\""})",
       R"({"single": "it's \"q\"", "double": "it's \"q\""})"},
      {"line_continuations", "{a: 'one \\\ntwo \\\r\nthree \\\u2028four'}", R"({"a": "one two three four"})"},
      {"escapes", R"({a: '\x41\u00e9\0\v\b\f\n\r\t\/\a\q\''})", R"({"a": "Aé\u0000\u000b\b\f\n\r\t/aq'"})"},
      {"surrogate_pair_escape", R"({a: '\uD83D\uDE00'})", "{\"a\": \"\U0001F600\"}"},
      {"raw_controls_and_separators_in_strings", "{a: 'tab\there', b: 'ls\u2028ps\u2029'}",
       "{\"a\": \"tab\\there\", \"b\": \"ls\u2028ps\u2029\"}"},
      {"numbers", "[0xFF, 0Xab, -0x10, +1, .5, 5., -.5e1, 1E3, 0, -0.0e0, 0.25, 1e-2, 0x0]",
       "[255, 171, -16, 1, 0.5, 5, -5, 1000, 0, 0, 0.25, 0.01, 0]"},
      {"big_hex_rounds_as_javascript", "[0x1FFFFFFFFFFFFF1, 0xFFFFFFFFFFFFFFFFFFFF]",
       "[144115188075855860, 1.2089258196146292e24]"},
      {"white_space", "\u00a0\ufeff\u2028\u2029\v\f{\u3000a\u1680:\u20001,\u205f}", R"({"a": 1})"},
      {"nested_trailing_commas", "[1, [2,], {a: [], b: {},},]", R"([1, [2], {"a": [], "b": {}}])"},
      {"literals", "[true, false, null]", "[true, false, null]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = readJSON5(c.in);
    ASSERT_TRUE(v) << v.error().message;
    // Serializing what was read shows the actual value when it differs from the wanted one.
    EXPECT_EQ(*v, expected(c.want)) << json::serialize(*v);
  }
  // A lone surrogate escape stays in its 3-byte form, as the JSON parser keeps it, and is written back as the escape.
  auto lone = readJSON5(R"(['\uD800', '\uDC00x', '\uD83D\u0041'])");
  ASSERT_TRUE(lone);
  EXPECT_EQ(json::serialize(*lone), R"(["\ud800","\udc00x","\ud83dA"])");
}

TEST(ReadJSON5, InfinityNaNAndNumbersBeyondDoubles) {
  auto v = readJSON5("{a: Infinity, b: -Infinity, c: NaN, d: +NaN, e: 1e400, f: -1e400, g: 1e-400, h: 0x1p3}");
  // Every other member is valid, so the hex-float member alone makes the whole read fail.
  ASSERT_FALSE(v);  // 0x1p3 is no JSON5 number
  // The hex float is replaced by a decimal that underflows, and the +NaN by -NaN.
  v = readJSON5("{a: Infinity, b: -Infinity, c: NaN, d: -NaN, e: 1e400, f: -1e400, g: 1e-400, h: 123456789e-400}");
  ASSERT_TRUE(v) << v.error().message;
  const json::object& o = v->as_object();
  EXPECT_EQ(o.at("a").as_double(), INFINITY);
  EXPECT_EQ(o.at("b").as_double(), -INFINITY);
  EXPECT_TRUE(std::isnan(o.at("c").as_double()));
  EXPECT_TRUE(std::isnan(o.at("d").as_double()));
  // Decimals out of double range saturate: 1e400 gives infinity, and both 1e-400 and
  // 123456789e-400 give 0.0 instead of an error.
  EXPECT_EQ(o.at("e").as_double(), INFINITY);
  EXPECT_EQ(o.at("f").as_double(), -INFINITY);
  EXPECT_EQ(o.at("g").as_double(), 0.0);
  EXPECT_EQ(o.at("h").as_double(), 0.0);
}

TEST(ReadJSON5, RefusesWhatTheJson5PackageRefuses) {
  // Rejected forms include empty input, doubled or lone commas, leading zeros, a sign or point
  // with no digits, a space after a sign, two signs, digit escapes, a raw line break in a string,
  // keys that start with a digit or hold a hyphen (also when written as an escape), unknown words,
  // and trailing text. The explicit length keeps the trailing NUL byte in that case.
  const std::string_view bad[] = {
      "",
      "{",
      "{a:1,,}",
      "{,}",
      "[,]",
      "[1,,2]",
      "{a 1}",
      "{a:01}",
      "01",
      "{a:0x}",
      "{a:.}",
      "{a:1.e}",
      "{a:-}",
      "{a: - 1}",
      "{a: +.}",
      "{a: +-1}",
      "{a: '\\1'}",
      "{a: '\\01'}",
      "{a: 'x\ny'}",
      "{a: \"x\ry\"}",
      "{1a: 1}",
      "{a-b: 1}",
      R"({\u0030: 1})",
      R"({a\u002db: 1})",
      R"({\x41: 1})",
      R"({\uD83D\uDE00: 1})",
      "/ {}",
      "{} /* open",
      "{a:1} x",
      "nul",
      "Infinit",
      "{'a':1",
      "{\"a\": 'b\"}",
      "{a:1}}",
      "{a: [1 2]}",
      R"({a: "\x4"})",
      R"({a: "\u12"})",
      "{a: undefined}",
      std::string_view("{\"a\":1}\0", 8),
      "{a: 'unterminated\\",
  };
  for (auto text : bad) {
    auto v = readJSON5(text);
    ASSERT_FALSE(v) << text;
    // rfind with position 0 only matches at the start, so this checks that the message begins with
    // the location prefix.
    EXPECT_EQ(v.error().message.rfind("JSON5 第 ", 0), 0u) << v.error().message;
  }
  auto v = readJSON5("{\n  a: 1,\n  b: @\n}");
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message, "JSON5 第 3 行第 6 列: 意外的字符 \"@\"");
  v = readJSON5("{a: 1,");
  ASSERT_FALSE(v);
  // Running out of input is reported one column past the last character: the text is 6 characters
  // long, so the column is 7.
  EXPECT_EQ(v.error().message, "JSON5 第 1 行第 7 列: 意外的结尾");
}

TEST(ReadJSON5, NestingHasALimit) {
  // 400 levels must be accepted and 100000 refused; the exact limit lies somewhere between and is
  // not pinned here.
  EXPECT_TRUE(readJSON5(std::string(400, '[') + std::string(400, ']')));
  EXPECT_FALSE(readJSON5(std::string(100000, '[') + std::string(100000, ']')));
}

TEST(ReadJSON5, TellsWhatItUsedBeyondJSON) {
  struct Case {
    std::string_view in;
    bool comments, trailing_commas, other;
  };
  // Plain JSON, exponents included, sets no flag. Each other case sets exactly one: comments,
  // trailing commas, or other for bare keys, single quotes, hex, a leading point, \x escapes and
  // non-JSON white space such as the no-break space.
  const Case cases[] = {
      {R"({"a": [1, 2.5e3, "x"]})", false, false, false},
      {"{\"a\": 1 /* c */}", true, false, false},
      {"{\"a\": [1,],}", false, true, false},
      {"{a: 1}", false, false, true},
      {"{\"a\": 'x'}", false, false, true},
      {"{\"a\": 0x1}", false, false, true},
      {"{\"a\": .5}", false, false, true},
      {"{\"a\": \"\\x41\"}", false, false, true},
      {"{\"a\":\u00a01}", false, false, true},
  };
  for (const auto& c : cases) {
    JSON5Syntax used;
    ASSERT_TRUE(readJSON5(c.in, &used)) << c.in;
    EXPECT_EQ(used.comments, c.comments) << c.in;
    EXPECT_EQ(used.trailing_commas, c.trailing_commas) << c.in;
    EXPECT_EQ(used.other, c.other) << c.in;
  }
}

// A settings file with a leading line comment, a block comment, trailing commas at several depths
// and a string holding "//" that must not start a comment.
constexpr std::string_view kOpenClaw = R"(// OpenClaw settings
{
  /* providers the user added */
  "models": {
    "providers": {
      "ollama": {"baseUrl": "http://localhost:11434/v1", "models": [{"id": "qwen3",},],},
    },
  },
  "agents": {"defaults": {"model": {"primary": "ollama/qwen3", "fallbacks": ["x/y",]}}},
}
)";

TEST(ParseJSON5, CommentsAndTrailingCommasParse) {
  auto doc = parseJSON5(kOpenClaw);
  ASSERT_TRUE(doc) << doc.error().message;
  EXPECT_EQ(doc->at("models").at("providers").at("ollama").at("baseUrl"), "http://localhost:11434/v1");
  // The trailing comma after "x/y" adds no element, so one fallback remains.
  EXPECT_EQ(doc->at("agents").at("defaults").at("model").at("fallbacks").as_array().size(), 1u);
}

TEST(ParseJSON5, PlainJSONIsTakenAsItIs) {
  auto doc = parseJSON5(R"({"a": "x,}", "n": 9007199254740993})");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->at("a"), "x,}");
  // 9007199254740993 is 2^53 + 1, which no double holds, so this shows that parseJSON5 passes
  // plain JSON to the JSON parser unchanged instead of reading every number as a double.
  EXPECT_EQ(doc->at("n"), 9007199254740993);  // the JSON parser's exact integer; generators round it later
}

TEST(ParseJSON5, OpenClawsOwnStyleReads) {
  // Unquoted keys and single quotes, as OpenClaw's documentation writes its examples.
  auto doc = parseJSON5(R"({
  agents: { defaults: { workspace: '~/.openclaw/workspace', model: { primary: 'anthropic/claude-opus-4-6' } } },
  channels: { whatsapp: { allowFrom: ['+15555550123'], groups: { '*': { requireMention: true } } } },
})");
  // Bare keys, single-quoted strings and a quoted key '*' all read in the same document.
  ASSERT_TRUE(doc) << doc.error().message;
  EXPECT_EQ(doc->at("agents").at("defaults").at("workspace"), "~/.openclaw/workspace");
  EXPECT_EQ(doc->at("channels").at("whatsapp").at("groups").at("*").at("requireMention"), true);
}

TEST(ParseJSON5, FailsWhatIsNotAnObject) {
  const std::string_view bad[] = {
      "[1, 2]",                               // valid JSON, not an object
      "'text'", "\"text\"", "", "{\"a\": 1",  // unclosed
  };
  for (auto text : bad) {
    auto doc = parseJSON5(text);
    EXPECT_FALSE(doc) << text;
    // error() is only read when parsing failed.
    if (!doc) {
      EXPECT_FALSE(doc.error().message.empty());
    }
  }
}

}  // namespace
}  // namespace corvane::toolcfg
