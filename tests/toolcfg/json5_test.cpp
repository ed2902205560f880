#include "toolcfg/json5.hpp"

#include <gtest/gtest.h>

namespace corvane::toolcfg {
namespace {

TEST(StripJSON5, CommentsAndTrailingCommas) {
  struct Case {
    std::string_view name, in, want;
  };
  const Case cases[] = {
      {"line_comment", "{\"a\": 1, // note\n\"b\": 2}", "{\"a\": 1, \n\"b\": 2}"},
      {"line_comment_at_end", "{} // bye", "{} \n"},
      {"block_comment", "{/* x\n y */\"a\": 1}", "{\"a\": 1}"},
      {"unclosed_block_drops_rest", "{\"a\": 1} /* open", "{\"a\": 1} "},
      {"url_in_string_kept", R"({"u": "http://h/*x*/"})", R"({"u": "http://h/*x*/"})"},
      {"single_quoted_string_kept", R"({'u': '//x', "v": 1})", R"({'u': '//x', "v": 1})"},
      {"escaped_quote_in_string", R"({"a": "q\"//"} // c)", "{\"a\": \"q\\\"//\"} \n"},
      {"trailing_comma_object", "{\"a\": [1, 2,\r\n\t],\n}", "{\"a\": [1, 2\r\n\t]\n}"},
      {"comma_then_comment_then_brace", "{\"a\": 1, // last\n}", "{\"a\": 1 \n}"},
      {"comma_in_string_before_brace_dropped", R"({"a": "x,}"})", R"({"a": "x}"})"},  // the pass ignores strings
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(stripJSON5(c.in), c.want);
  }
}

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
  EXPECT_EQ(doc->at("agents").at("defaults").at("model").at("fallbacks").as_array().size(), 1u);
}

TEST(ParseJSON5, PlainJSONIsTakenAsItIs) {
  // Parsed before stripping: the comma pass would otherwise eat the comma inside the string.
  auto doc = parseJSON5(R"({"a": "x,}"})");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->at("a"), "x,}");
}

TEST(ParseJSON5, FailsWhatIsNotAnObjectAfterStripping) {
  const std::string_view bad[] = {
      "{models: {}}",     // unquoted key
      "{'models': {}}",   // single-quoted key
      "{\"a\": 'text'}",  // single-quoted value
      "[1, 2]",           // valid JSON, not an object
      "\"text\"",        "",
      "{\"a\": 1",  // unclosed
  };
  for (auto text : bad) {
    auto doc = parseJSON5(text);
    EXPECT_FALSE(doc) << text;
    if (!doc) {
      EXPECT_FALSE(doc.error().message.empty());
    }
  }
}

}  // namespace
}  // namespace corvane::toolcfg
