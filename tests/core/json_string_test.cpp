#include "core/json.hpp"

#include <string>

#include <gtest/gtest.h>

namespace corvane::json {
namespace {

// Whatever the document parser makes of a literal, the decoder makes too.
TEST(DecodeStringLiteral, AgreesWithTheParser) {
  const std::string_view literals[] = {
      "",
      "plain text",
      R"(line\nnext\ttab \"quoted\" back\\slash \/ \b\f\r)",
      R"(\u0041\u00e9\u4e2d\u0000)",
      R"(pair \ud83d\ude00 end)",
      R"(lone high \ud83d then text)",
      R"(lone low \ude00)",
      R"(high then non-low \ud83d\u0041)",
      R"(two highs \ud83d\ud83d\ude00)",
      "raw \xff\xfe invalid UTF-8 and 中文",
  };
  for (std::string_view inner : literals) {
    SCOPED_TRACE(inner);
    const auto doc = parse("\"" + std::string(inner) + "\"", {.allow_invalid_utf8 = true});
    ASSERT_TRUE(doc.ok() && doc->is_string());
    std::string got = "stale";
    ASSERT_TRUE(decodeStringLiteral(inner, got));
    EXPECT_EQ(got, std::string_view(doc->get_string()));
  }
}

TEST(DecodeStringLiteral, RefusesMalformedEscapes) {
  for (std::string_view inner : {R"(\x)", R"(end\)", R"(\u12)", R"(\u12g4)"}) {
    std::string out;
    EXPECT_FALSE(decodeStringLiteral(inner, out)) << inner;
  }
}

}  // namespace
}  // namespace corvane::json
