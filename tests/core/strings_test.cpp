#include "core/strings.hpp"

#include <gtest/gtest.h>

namespace corvane::core {
namespace {

TEST(Strings, TrimSpaceRemovesUnicodeWhiteSpace) {
  struct Case {
    std::string_view in, want;
  };
  const Case cases[] = {
      {"  a b \t\n", "a b"},
      {"\u3000名称\u3000", "名称"},        // ideographic space, common in Chinese input
      {"\u00a0key\u00a0", "key"},          // no-break space from a web page
      {"\u2003x\u200a", "x"},
      {"中文", "中文"},                    // multi-byte text that ends in a continuation byte
      {"   ", ""},
      {"", ""},
      {"a\xff ", "a\xff"},                // invalid bytes are not white space
  };
  for (const auto& c : cases) EXPECT_EQ(trimSpace(c.in), c.want) << c.in;
}

TEST(Strings, LowerAndFold) {
  EXPECT_EQ(toLowerUnicode("GPT-4o ÄÖ Ω"), "gpt-4o äö ω");
  EXPECT_EQ(toLowerUnicode("a\xffZ"), "a\xffz");
  EXPECT_TRUE(equalFold("Backup", "backup"));
  EXPECT_TRUE(equalFold("ÄRGER", "ärger"));
  EXPECT_FALSE(equalFold("backup", "backups"));
}

TEST(Strings, QuoteEscapesLikeGoQ) {
  EXPECT_EQ(quote("web · 密码"), "\"web · 密码\"");
  EXPECT_EQ(quote("a\"b\\\n"), R"("a\"b\\\n")");
  EXPECT_EQ(quote(std::string_view("\x01\xff", 2)), R"("\x01\xff")");
}

}  // namespace
}  // namespace corvane::core
