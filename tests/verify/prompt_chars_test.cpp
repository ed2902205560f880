#include "verify/prompt_chars.hpp"

#include <string>

#include <gtest/gtest.h>

namespace corvane::verify {
namespace {

TEST(CountPromptChars, CountsPromptTextsOfEachStyle) {
  struct Case {
    const char* name;
    std::string body;
    int64_t want;
  } const cases[] = {
      {"chat text content", R"({"model":"m","messages":[{"role":"user","content":"hello"}]})", 5},
      {"chat content parts", R"({"messages":[{"content":[{"type":"text","text":"abc"},{"type":"image_url"}]}]})", 3},
      {"code points, not bytes", R"({"messages":[{"content":"你好"}]})", 2},
      {"system text and blocks", R"({"system":"ab","messages":[{"content":[{"text":"c"}]}]})", 3},
      {"system blocks", R"({"system":[{"type":"text","text":"abcd"}]})", 4},
      {"responses instructions and text input", R"({"instructions":"ab","input":"cde"})", 5},
      {"responses message input", R"({"input":[{"role":"user","content":"abcd"}]})", 4},
      {"tool call input texts", R"({"messages":[{"content":[{"type":"tool_use","input":{"query":"xyz"}}]}]})", 3},
      {"tool definitions left out",
       R"({"tools":[{"name":"t","description":"long words","input_schema":{}}],"messages":[{"content":"a"}]})", 1},
      {"model name left out", R"({"model":"abcdef"})", 0},
      {"not JSON", "content: hello", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(countPromptChars(c.body), c.want) << c.name;
}

TEST(CountPromptChars, StopsAtTheCap) {
  const std::string big(kMaxPromptChars, 'x');
  const std::string body = R"({"messages":[{"content":")" + big + R"("},{"content":"more"}]})";
  EXPECT_EQ(countPromptChars(body), kMaxPromptChars);
}

}  // namespace
}  // namespace corvane::verify
